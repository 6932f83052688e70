/*
 * Runs the migration. Discover reads every legacy and destination account of a profile into a
 * snapshot, and the decision table picks the first row whose situation applies. That row either
 * returns a fixed report or performs one update: the move renames the single legacy item to the
 * destination names, and the repair changes only a destination item's account. Each update is
 * pinned to the item's reference and its label as read, and the keychain is then read again, so
 * migrated and legacy rest on that second reading. Read errors travel as Failure exceptions
 * carrying the reason code, and Migrate turns every exception into a report.
 */
#include <keychain/Migration.h>

#include <initializer_list>
#include <string_view>

namespace tarnel_keychain {

namespace {

// Report statuses: ready means nothing needs doing, migrated that an update was proven by a second
// reading, legacy that a refused move left the legacy item proven untouched, and indeterminate
// anything else.
constexpr const char* ready = "ready";
constexpr const char* migrated = "migrated";
constexpr const char* legacyStatus = "legacy";
constexpr const char* indeterminate = "indeterminate";

// Reason codes used in more than one place: a read result of the wrong shape, and a second reading
// that cannot confirm the outcome.
constexpr const char* invalidMetadata = "invalid-metadata";
constexpr const char* verificationFailed = "verification-failed";

// A row of the status table below; lookup is linear and the first equal status wins.
struct StatusReason {
    OSStatus status;
    const char* reason;
};

// Security's statuses and what each means for the host; any other non-zero status is
// "keychain-error".
constexpr StatusReason statusReasons[] = {
    {errSecInteractionNotAllowed, "access-denied"},
    {errSecAuthFailed, "access-denied"},
    {errSecItemNotFound, "item-changed"},
    {errSecDuplicateItem, "destination-conflict"},
    {errSecUserCanceled, "cancelled"},
};

// Adopts the newly created string, so the reference owns it and releases it once.
CFRef<CFStringRef> text(std::string_view value) { return CFRef<CFStringRef>::adopt(CFStringCreateWithUTF8(value)); }

// Keeps the order of the list, which Discover later uses as the reading order.
std::vector<CFRef<CFStringRef>> texts(std::initializer_list<std::string_view> values) {
    std::vector<CFRef<CFStringRef>> result;
    for (std::string_view value : values) result.push_back(text(value));
    return result;
}

// Exact equality of two strings; an absent string equals nothing.
bool same(const CFRef<CFStringRef>& a, const CFRef<CFStringRef>& b) { return CFEqual(a.get(), b.get()); }

// Linear search using the exact comparison of same, so a label that differs only in case is not
// one of the choices.
bool oneOf(const CFRef<CFStringRef>& value, const std::vector<CFRef<CFStringRef>>& choices) {
    for (const auto& choice : choices) {
        if (same(value, choice)) return true;
    }
    return false;
}

void set(CFMutableDictionaryRef dictionary, CFTypeRef key, CFTypeRef value) {
    CFDictionarySetValue(dictionary, key, value);
}

// The string attribute `key` of a read element: the string, null when absent, and
// false when present but not a string.
bool stringAttribute(CFDictionaryRef element, CFStringRef key, CFRef<CFStringRef>& into) {
    // Absence is not an error here: the caller decides whether a null result is acceptable, as it
    // is for the label.
    CFTypeRef value = CFDictionaryGetValue(element, key);
    if (value == nullptr) return true;
    CFStringRef string = CFCastIf<CFStringRef>(value, CFStringGetTypeID());
    // A value of any other type, for example a boolean, makes the element malformed.
    if (string == nullptr) return false;
    into = CFRef<CFStringRef>::retain(string);
    return true;
}

// Turns one element of a read into an Item. Its service and account must equal the ones the query
// asked for, and its reference must pass IsReference. Anything else throws invalid-metadata, which
// fails the whole read.
Item itemOf(KeychainAccess& access, CFTypeRef value, CFStringRef service, CFStringRef account) {
    CFDictionaryRef element = CFCastIf<CFDictionaryRef>(value, CFDictionaryGetTypeID());
    if (element == nullptr) throw Failure(invalidMetadata);
    Item item;
    // Evaluated left to right and stops at the first failed check. A missing or different service
    // or account makes the element malformed; a missing label only leaves the item's label null.
    bool wellFormed = stringAttribute(element, kSecAttrService, item.service) && CFEqual(item.service.get(), service) &&
                      stringAttribute(element, kSecAttrAccount, item.account) && CFEqual(item.account.get(), account) &&
                      stringAttribute(element, kSecAttrLabel, item.label);
    CFTypeRef reference = CFDictionaryGetValue(element, kSecValueRef);
    if (!wellFormed || !access.IsReference(reference)) throw Failure(invalidMetadata);
    item.reference = CFRef<CFTypeRef>::retain(reference);
    return item;
}

// A destination item needs nothing when its account is the canonical one and its label equals the
// destination service.
bool canonical(const Item& destination, const Profile& profile) {
    return same(destination.account, profile.destination_account) &&
           same(destination.label, profile.destination_service);
}

// The re-read after an update that the keychain accepted. A failure to read proves
// nothing about the item, which may well have been renamed: it is reported as an
// unproven result, never as the reason of a refused update.
template <class Proof>
Report verified(KeychainAccess& access, const Profile& profile, Proof proves) {
    Snapshot after;
    try {
        after = Discover(access, profile);
    } catch (const Failure&) {
        return {indeterminate, verificationFailed};
    }
    // Proof needs an empty legacy list, exactly one destination item, and the caller's check on
    // that item. For example, an accepted move whose legacy item is still readable leaves a legacy
    // finding, so the result is verification-failed.
    if (after.legacy.empty() && after.destination.size() == 1 && proves(after.destination.front())) {
        return {migrated, ""};
    }
    return {indeterminate, verificationFailed};
}

// Renames the single legacy item. The decision rows before it guarantee one labelled legacy item
// and no destination item, so legacy.label is not null here and the query pins the item by
// reference, names and label as read.
Report Move(KeychainAccess& access, const Item& legacy, const Profile& profile) {
    CFRef<CFMutableDictionaryRef> query = IdentityQuery(legacy.service.get(), legacy.account.get(), &legacy);
    set(query.get(), kSecAttrLabel, legacy.label.get());
    auto attributes = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable());
    set(attributes.get(), kSecAttrService, profile.destination_service.get());
    set(attributes.get(), kSecAttrAccount, profile.destination_account.get());
    set(attributes.get(), kSecAttrLabel, profile.destination_service.get());
    // No authentication-UI key: the system may ask the user to allow the change.
    OSStatus status = access.Update(query.get(), attributes.get());
    // A refused update is not reported on its status alone: VerifyLegacy reads the keychain again
    // and returns the status's reason only when the item is proven unchanged.
    if (status != errSecSuccess) return VerifyLegacy(access, legacy, ReasonForStatus(status), profile);
    // The proof requires that the one destination item has the same reference as the legacy item,
    // with the canonical account and the destination service as its label.
    return verified(access, profile, [&](const Item& destination) {
        return access.SameReference(destination.reference.get(), legacy.reference.get()) &&
               same(destination.account, profile.destination_account) &&
               same(destination.label, profile.destination_service);
    });
}

// The outcome of the rows that decide without touching the keychain.
Report fixed(const char* status, const char* reason) { return {status, reason}; }

// One row of the decision: the situation after discovery, and its outcome.
struct Row {
    // Plain function pointers, so the captureless lambdas convert to them and the table can be
    // constexpr.
    bool (*applies)(const Snapshot&, const Profile&);
    Report (*outcome)(KeychainAccess&, const Snapshot&, const Profile&);
};

// The first row whose situation applies decides.
constexpr Row decisions[] = {
    {[](const Snapshot& found, const Profile&) { return found.destination.size() > 1; },
     [](KeychainAccess&, const Snapshot&, const Profile&) { return fixed(indeterminate, "ambiguous-destination"); }},
    {[](const Snapshot& found, const Profile&) { return found.legacy.empty() && found.destination.empty(); },
     [](KeychainAccess&, const Snapshot&, const Profile&) { return fixed(ready, ""); }},
    {[](const Snapshot& found, const Profile& profile) {
         // By this row destination holds at most one item (first row), and with legacy empty it
         // holds exactly one (second row), so front() is valid.
         return found.legacy.empty() && canonical(found.destination.front(), profile);
     },
     [](KeychainAccess&, const Snapshot&, const Profile&) { return fixed(ready, ""); }},
    {[](const Snapshot& found, const Profile&) { return found.legacy.empty(); },
     [](KeychainAccess& access, const Snapshot& found, const Profile& profile) {
         // Legacy is empty and the one destination item is not canonical. The repair decides, and
         // it refuses anything but the noncanonical account carrying the destination label.
         return RepairDestinationAccount(access, found.destination.front(), profile);
     }},
    {[](const Snapshot& found, const Profile&) { return found.legacy.size() > 1; },
     [](KeychainAccess&, const Snapshot&, const Profile&) { return fixed(indeterminate, "ambiguous-legacy"); }},
    {[](const Snapshot& found, const Profile&) { return !found.destination.empty(); },
     [](KeychainAccess&, const Snapshot&, const Profile&) { return fixed(indeterminate, "destination-conflict"); }},
    {[](const Snapshot& found, const Profile&) { return !found.legacy.front().label; },
     [](KeychainAccess&, const Snapshot&, const Profile&) { return fixed(indeterminate, "missing-source-label"); }},
    {[](const Snapshot& found, const Profile& profile) {
         // Exact membership: production accepts an empty label or the legacy service name, so a
         // label that differs only in case is reported as custom-label.
         return !oneOf(found.legacy.front().label, profile.legacy_labels);
     },
     [](KeychainAccess&, const Snapshot&, const Profile&) { return fixed(indeterminate, "custom-label"); }},
    {[](const Snapshot&, const Profile&) { return true; },
     [](KeychainAccess& access, const Snapshot& found, const Profile& profile) {
         // Reached only with exactly one legacy item carrying an accepted label and no destination
         // item.
         return Move(access, found.legacy.front(), profile);
     }},
};

}  // namespace

// Production names: two legacy accounts and two destination accounts, so each Discover makes four
// reads.
Profile ProductionProfile() {
    return Profile{
        .legacy_service = text("@ovrelle/desktop Safe Storage"),
        .legacy_accounts = texts({"@ovrelle/desktop", "@ovrelle/desktop Key"}),
        .legacy_labels = texts({"", "@ovrelle/desktop Safe Storage"}),
        .destination_service = text("@tarnel/desktop Safe Storage"),
        .destination_account = text("@tarnel/desktop Key"),
        .destination_accounts = texts({"@tarnel/desktop Key", "@tarnel/desktop"}),
        .noncanonical_destination_account = text("@tarnel/desktop"),
    };
}

// Same shape as production, with a third accepted legacy label. None of its services are
// production ones, so it never reads the production item.
Profile DevelopmentProfile() {
    return Profile{
        .legacy_service = text("Ovrelle Dev Safe Storage"),
        .legacy_accounts = texts({"Ovrelle Dev", "Ovrelle Dev Key"}),
        .legacy_labels = texts({"", "Ovrelle Dev Safe Storage", "Tarnel Dev Safe Storage"}),
        .destination_service = text("@tarnel/desktop-dev Safe Storage"),
        .destination_account = text("@tarnel/desktop-dev Key"),
        .destination_accounts = texts({"@tarnel/desktop-dev Key", "@tarnel/desktop-dev"}),
        .noncanonical_destination_account = text("@tarnel/desktop-dev"),
    };
}

// Example: errSecDuplicateItem gives destination-conflict, and a status absent from the table
// gives keychain-error. errSecItemNotFound reaches here only from an update, since ReadItems
// handles it first.
std::string ReasonForStatus(OSStatus status) {
    for (const StatusReason& entry : statusReasons) {
        if (entry.status == status) return entry.reason;
    }
    return "keychain-error";
}

// The identity used by both reads and updates. With an item, the match-item list narrows the query
// to that reference, so an update touches only the item that was read.
CFRef<CFMutableDictionaryRef> IdentityQuery(CFStringRef service, CFStringRef account, const Item* item) {
    auto query = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable());
    set(query.get(), kSecClass, kSecClassGenericPassword);
    set(query.get(), kSecAttrService, service);
    set(query.get(), kSecAttrAccount, account);
    if (item != nullptr) {
        CFTypeRef reference = item->reference.get();
        auto items = CFRef<CFArrayRef>::adopt(CFArrayCreate(&reference, 1));
        set(query.get(), kSecMatchItemList, items.get());
    }
    return query;
}

// Returns every item under one service and account, or none when the keychain reports
// errSecItemNotFound.
std::vector<Item> ReadItems(KeychainAccess& access, CFStringRef service, CFStringRef account) {
    CFRef<CFMutableDictionaryRef> query = IdentityQuery(service, account, nullptr);
    set(query.get(), kSecReturnAttributes, kCFBooleanTrue);
    set(query.get(), kSecReturnRef, kCFBooleanTrue);
    set(query.get(), kSecMatchLimit, kSecMatchLimitAll);
    // Reading never prompts: where the keychain would ask, the read fails instead.
    set(query.get(), kSecUseAuthenticationUI, kSecUseAuthenticationUIFail);
    // The secret's data is never asked for.
    ReadResult read = access.Read(query.get());
    if (read.status == errSecItemNotFound) return {};
    // Any other status ends the read as a Failure carrying the mapped reason, for example
    // access-denied for errSecAuthFailed.
    if (read.status != errSecSuccess) throw Failure(ReasonForStatus(read.status));

    CFArrayRef elements = CFCastIf<CFArrayRef>(read.result.get(), CFArrayGetTypeID());
    // Success with no array, or with an empty one, is treated as malformed rather than as finding
    // nothing.
    if (elements == nullptr || CFArrayGetCount(elements) == 0) throw Failure(invalidMetadata);
    std::vector<Item> items;
    // One malformed element fails the whole read, even after well-formed ones.
    for (CFIndex i = 0; i < CFArrayGetCount(elements); ++i) {
        items.push_back(itemOf(access, CFArrayGetValueAtIndex(elements, i), service, account));
    }
    return items;
}

// Reads the legacy accounts first and the destination accounts second, each in profile order, so
// snapshot order follows reading order. The first failing read propagates and no snapshot is
// returned.
Snapshot Discover(KeychainAccess& access, const Profile& profile) {
    Snapshot snapshot;
    for (const auto& account : profile.legacy_accounts) {
        for (Item& item : ReadItems(access, profile.legacy_service.get(), account.get())) {
            snapshot.legacy.push_back(std::move(item));
        }
    }
    for (const auto& account : profile.destination_accounts) {
        for (Item& item : ReadItems(access, profile.destination_service.get(), account.get())) {
            snapshot.destination.push_back(std::move(item));
        }
    }
    return snapshot;
}

// Proves that a refused update left the legacy item as it was read. The result is legacy with the
// refusal's reason, or verification-failed when the re-read fails or shows anything else.
Report VerifyLegacy(KeychainAccess& access, const Item& legacy, const std::string& reason, const Profile& profile) {
    Snapshot after;
    try {
        after = Discover(access, profile);
    } catch (const Failure&) {
        return {indeterminate, verificationFailed};
    }
    // Requires exactly one legacy item and no destination item, so an item that vanished or was
    // joined by a destination item is not proven unchanged.
    if (after.legacy.size() == 1 && after.destination.empty()) {
        const Item& found = after.legacy.front();
        // Here, and only here, two absent labels count as equal: the item is unchanged.
        bool sameLabel = found.label || legacy.label ? same(found.label, legacy.label) : true;
        // Requires the same reference, service, account and label; for example, a label changed
        // from the service name to empty does not count as unchanged.
        if (access.SameReference(found.reference.get(), legacy.reference.get()) &&
            same(found.service, legacy.service) && same(found.account, legacy.account) && sameLabel) {
            return {legacyStatus, reason};
        }
    }
    return {indeterminate, verificationFailed};
}

// Moves a destination item from the noncanonical account to the canonical one, keeping its service
// and label.
Report RepairDestinationAccount(KeychainAccess& access, const Item& destination, const Profile& profile) {
    // Only the item under the non-canonical account with the destination label is repaired.
    if (!profile.noncanonical_destination_account ||
        !same(destination.account, profile.noncanonical_destination_account) ||
        !same(destination.label, profile.destination_service)) {
        // A profile without a noncanonical account repairs nothing.
        return {indeterminate, "noncanonical-destination"};
    }
    CFRef<CFMutableDictionaryRef> query =
        IdentityQuery(destination.service.get(), destination.account.get(), &destination);
    set(query.get(), kSecAttrLabel, destination.label.get());
    auto attributes = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable());
    set(attributes.get(), kSecAttrAccount, profile.destination_account.get());
    OSStatus status = access.Update(query.get(), attributes.get());
    // A refused repair is reported with its reason at once, without reading the keychain again.
    if (status != errSecSuccess) return {indeterminate, ReasonForStatus(status)};
    // The proof checks that the same reference now has the canonical account, with its service and
    // label unchanged.
    return verified(access, profile, [&](const Item& repaired) {
        return access.SameReference(repaired.reference.get(), destination.reference.get()) &&
               same(repaired.service, destination.service) && same(repaired.account, profile.destination_account) &&
               same(repaired.label, destination.label);
    });
}

// Never throws: a Failure's message becomes the reason, and any other exception, such as an
// allocation failure, becomes internal-error.
Report Migrate(KeychainAccess& access, const Profile& profile) noexcept {
    try {
        Snapshot found = Discover(access, profile);
        // Rows are tried in table order and the first that applies returns its outcome, so order
        // sets precedence; for example, two destination items outrank a legacy item.
        for (const Row& row : decisions) {
            if (row.applies(found, profile)) return row.outcome(access, found, profile);
        }
        return {indeterminate, "internal-error"};
    } catch (const Failure& failure) {
        return {indeterminate, failure.what()};
    } catch (...) {
        return {indeterminate, "internal-error"};
    }
}

}  // namespace tarnel_keychain
