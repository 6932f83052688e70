/*
 * Simulates reading and renaming generic-password items, answering each call with the status a
 * caller would get. Each public call takes one mutex for the whole call. It checks the query
 * dictionary against a table of allowed keys to build a Query, then loads the keychain and lets
 * any faults that match act first. Only then does it deal with a locked keychain, ask for each
 * item's approval, and read or rename the items. Reads build their answer from Element values
 * turned into dictionaries or arrays. Renames are made on a copy and written back only when no two
 * items would share a service and account. Every call is logged with its status, and data values
 * are never shown in the log.
 */
#include <foundation/Json.h>
#include <security/SecItem.h>
#include <simulator/SimulatedMac.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CFObject.h"
#include "KeychainState.h"

namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;
using security::detail::Approval;
using security::detail::Call;
using security::detail::CFObject;
using security::detail::Fault;
using security::detail::Keychain;
using security::detail::MalformedResult;
using security::detail::StoredItem;
using security::detail::UnlockAnswer;

// Queries are compared against the keys and values below with CFEqual, so a caller's own string
// with the same text matches as well as these objects do.
CFStringRef constant(std::string_view text) { return CFStringCreateWithUTF8(text); }

}  // namespace

// The values are this layer's own; the keys also name the query's members in security.log.
const CFStringRef kSecClass = constant("class");
const CFStringRef kSecClassGenericPassword = constant("genericPassword");
const CFStringRef kSecAttrService = constant("service");
const CFStringRef kSecAttrAccount = constant("account");
const CFStringRef kSecAttrLabel = constant("label");
const CFStringRef kSecMatchItemList = constant("matchItemList");
const CFStringRef kSecMatchLimit = constant("matchLimit");
// readConstant turns "one" into Query::all false and "all" into true.
const CFStringRef kSecMatchLimitOne = constant("one");
const CFStringRef kSecMatchLimitAll = constant("all");
const CFStringRef kSecReturnAttributes = constant("returnAttributes");
const CFStringRef kSecReturnRef = constant("returnRef");
const CFStringRef kSecReturnData = constant("returnData");
const CFStringRef kSecUseAuthenticationUI = constant("useAuthenticationUI");
// "allow" and "fail" set Query::interactionAllowed to true and false.
const CFStringRef kSecUseAuthenticationUIAllow = constant("allow");
const CFStringRef kSecUseAuthenticationUIFail = constant("fail");
const CFStringRef kSecValueRef = constant("valueRef");
const CFStringRef kSecValueData = constant("valueData");

namespace {

// A reference names an item by its stable reference in the keychain.
class KeychainItemObject final : public CFObject {
public:
    // Giving the object keychainItemType is what lets SecKeychainItemGetTypeID, readItemList and
    // logged recognise it as an item reference.
    explicit KeychainItemObject(std::string reference)
        : CFObject(security::detail::keychainItemType), reference(std::move(reference)) {}
    // Two references are equal when they hold the same stored reference string, even if they are
    // different objects from different reads.
    bool equals(const CFObject& other) const override {
        return reference == static_cast<const KeychainItemObject&>(other).reference;
    }
    std::string reference;
};

CFRef<CFTypeRef> itemReference(const std::string& reference) {
    // The new object is adopted, not retained, so the returned CFRef holds its only count.
    return CFRef<CFTypeRef>::adopt(security::detail::reference<CFTypeRef>(new KeychainItemObject(reference)));
}

CFRef<CFTypeRef> text(std::string_view value) { return CFRef<CFTypeRef>::adopt(CFStringCreateWithUTF8(value)); }

// One call at a time in this process reads the keychain, changes it and writes it back.
std::mutex keychainMutex;

// What a query asks, once its keys have been checked.
struct Query {
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> label;
    std::optional<std::vector<std::string>> items;  // kSecMatchItemList, by reference
    bool returnAttributes = false;
    bool returnRef = false;
    bool returnData = false;
    // False for a missing limit or kSecMatchLimitOne: only the earliest matching item is approved
    // and returned.
    bool all = false;
    // kSecUseAuthenticationUIFail clears this, so an unlock or approval that would prompt answers
    // errSecInteractionNotAllowed instead.
    bool interactionAllowed = true;
};

// Used both for query values and for dictionary keys in the log; any value that is not a string
// gives nullopt.
std::optional<std::string> stringOf(CFTypeRef value) {
    if (CFStringRef string = CFCastIf<CFStringRef>(value, CFStringGetTypeID())) return CFStringCopyUTF8(string);
    return std::nullopt;
}

std::optional<bool> booleanOf(CFTypeRef value) {
    if (CFBooleanRef boolean = CFCastIf<CFBooleanRef>(value, CFBooleanGetTypeID())) return CFBooleanGetValue(boolean);
    return std::nullopt;
}

// Reads one key's value into the query; false when the value does not fit the key.
using KeyReader = std::function<bool(CFTypeRef value, Query& query)>;

// On a wrong kind this resets the field to nullopt, but queryOf then throws the whole query away.
bool readString(CFTypeRef value, std::optional<std::string>& into) {
    into = stringOf(value);
    return into.has_value();
}

// Leaves the flag as it was when the value is not a boolean.
bool readFlag(CFTypeRef value, bool& into) {
    std::optional<bool> flag = booleanOf(value);
    if (flag) into = *flag;
    return flag.has_value();
}

// An empty array is accepted and matches no item, so the call answers errSecItemNotFound.
bool readItemList(CFTypeRef value, Query& query) {
    CFArrayRef array = CFCastIf<CFArrayRef>(value, CFArrayGetTypeID());
    if (array == nullptr) return false;
    std::vector<std::string> references;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(array, i);
        // The type is checked before the cast, and one element that is not an item rejects the
        // whole list.
        if (CFGetTypeID(element) != SecKeychainItemGetTypeID()) return false;
        references.push_back(security::detail::as<KeychainItemObject>(element, SecKeychainItemGetTypeID()).reference);
    }
    query.items = std::move(references);
    return true;
}

// Tries the choices in order and stores the meaning of the first one equal to the value; a value
// equal to none rejects the key.
bool readConstant(CFTypeRef value, std::initializer_list<std::pair<CFStringRef, bool>> choices, bool& into) {
    for (const auto& [choice, meaning] : choices) {
        if (CFEqual(value, choice)) {
            into = meaning;
            return true;
        }
    }
    return false;
}

struct QueryKey {
    CFStringRef key;
    bool forUpdate;  // SecItemUpdate's query takes it too (every key is a read's)
    KeyReader read;
};

// Built once, on first use. Keys marked false (the three return flags and the match limit) are
// taken only by SecItemCopyMatching, so an update query that carries kSecReturnData is
// errSecParam.
const std::vector<QueryKey>& queryKeys() {
    static const std::vector<QueryKey> keys = {
        {kSecClass, true, [](CFTypeRef value, Query&) { return CFEqual(value, kSecClassGenericPassword); }},
        {kSecAttrService, true, [](CFTypeRef value, Query& query) { return readString(value, query.service); }},
        {kSecAttrAccount, true, [](CFTypeRef value, Query& query) { return readString(value, query.account); }},
        {kSecAttrLabel, true, [](CFTypeRef value, Query& query) { return readString(value, query.label); }},
        {kSecMatchItemList, true, readItemList},
        {kSecUseAuthenticationUI, true,
         [](CFTypeRef value, Query& query) {
             return readConstant(value, {{kSecUseAuthenticationUIAllow, true}, {kSecUseAuthenticationUIFail, false}},
                                 query.interactionAllowed);
         }},
        {kSecReturnAttributes, false,
         [](CFTypeRef value, Query& query) { return readFlag(value, query.returnAttributes); }},
        {kSecReturnRef, false, [](CFTypeRef value, Query& query) { return readFlag(value, query.returnRef); }},
        {kSecReturnData, false, [](CFTypeRef value, Query& query) { return readFlag(value, query.returnData); }},
        {kSecMatchLimit, false,
         [](CFTypeRef value, Query& query) {
             return readConstant(value, {{kSecMatchLimitOne, false}, {kSecMatchLimitAll, true}}, query.all);
         }},
    };
    return keys;
}

// Pairs keys and values by position, in the dictionary's own order.
std::vector<std::pair<CFTypeRef, CFTypeRef>> membersOf(CFDictionaryRef dictionary) {
    std::vector<CFTypeRef> keys(static_cast<std::size_t>(CFDictionaryGetCount(dictionary)));
    std::vector<CFTypeRef> values(keys.size());
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    std::vector<std::pair<CFTypeRef, CFTypeRef>> members;
    for (std::size_t i = 0; i < keys.size(); ++i) members.emplace_back(keys[i], values[i]);
    return members;
}

// nullopt for a query the call does not take (errSecParam): an unknown key, a value
// of the wrong kind, or no generic-password class.
std::optional<Query> queryOf(CFDictionaryRef dictionary, Call call) {
    // An argument that is not a dictionary is errSecParam.
    if (CFCastIf<CFDictionaryRef>(dictionary, CFDictionaryGetTypeID()) == nullptr) return std::nullopt;
    // The class is required, because the loop below only checks its value when the key is present.
    if (CFDictionaryGetValue(dictionary, kSecClass) == nullptr) return std::nullopt;
    Query query;
    // Example: {class, service "S", returnData true} sent to update finds no returnData entry with
    // forUpdate set, so the query is nullopt and the call answers errSecParam.
    for (const auto& [key, value] : membersOf(dictionary)) {
        const auto& keys = queryKeys();
        auto known = std::find_if(keys.begin(), keys.end(), [&](const QueryKey& entry) {
            return CFEqual(entry.key, key) && (call == Call::copyMatching || entry.forUpdate);
        });
        // A reader may have filled part of the query before failing; that query is discarded.
        if (known == keys.end() || !known->read(value, query)) return std::nullopt;
    }
    return query;
}

// Fields that are left absent are not changed on the matched items.
struct Changes {
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> label;
};

// nullopt unless the attributes are one or more of service, account and label, as strings.
std::optional<Changes> changesOf(CFDictionaryRef dictionary) {
    if (CFCastIf<CFDictionaryRef>(dictionary, CFDictionaryGetTypeID()) == nullptr) return std::nullopt;
    // An empty attributes dictionary is errSecParam rather than an update that changes nothing.
    if (CFDictionaryGetCount(dictionary) == 0) return std::nullopt;
    Changes changes;
    // The member pointers let one loop fill whichever field the key names.
    const std::pair<CFStringRef, std::optional<std::string> Changes::*> attributes[] = {
        {kSecAttrService, &Changes::service},
        {kSecAttrAccount, &Changes::account},
        {kSecAttrLabel, &Changes::label},
    };
    for (const auto& [key, value] : membersOf(dictionary)) {
        auto known = std::find_if(std::begin(attributes), std::end(attributes),
                                  [&](const auto& attribute) { return CFEqual(attribute.first, key); });
        // A key outside the three, such as kSecValueData, or a value that is not a string, rejects
        // every change.
        if (known == std::end(attributes) || !readString(value, changes.*(known->second))) return std::nullopt;
    }
    return changes;
}

// A value as security.log shows it. Data (the only place a secret could be) is never written.
JsonValue logged(CFTypeRef value) {
    // Checked first because CFGetTypeID throws on null; a null argument is logged as JSON null.
    if (value == nullptr) return nullptr;
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return CFStringCopyUTF8(static_cast<CFStringRef>(value));
    if (type == CFBooleanGetTypeID()) return CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    if (type == CFDataGetTypeID()) return "(data withheld)";
    if (type == SecKeychainItemGetTypeID()) {
        return JsonObject{{"item", security::detail::as<KeychainItemObject>(value, type).reference}};
    }
    if (type == CFArrayGetTypeID()) {
        JsonArray array;
        CFArrayRef values = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(values); ++i)
            array.push_back(logged(CFArrayGetValueAtIndex(values, i)));
        return array;
    }
    if (type == CFDictionaryGetTypeID()) {
        JsonObject object;
        for (const auto& [key, member] : membersOf(static_cast<CFDictionaryRef>(value))) {
            std::optional<std::string> name = stringOf(key);
            // Keys that are not strings still appear in the log, under a placeholder name.
            object.set(name ? *name : "(key of another type)", logged(member));
        }
        return object;
    }
    // Values of any other type are logged as null.
    return nullptr;
}

// Every field the query sets must agree with the item; unset fields match any item.
bool matches(const StoredItem& item, const Query& query) {
    if (query.service && item.service != *query.service) return false;
    if (query.account && item.account != *query.account) return false;
    // This compares optionals, so an item with no label never matches a query that names a label.
    if (query.label && item.label != query.label) return false;
    // The item list narrows the match; it does not replace the other fields, which must all agree
    // as well.
    if (query.items && std::find(query.items->begin(), query.items->end(), item.reference) == query.items->end()) {
        return false;
    }
    return true;
}

// Indices come out in stored order, so "the first match" means the earliest stored item.
std::vector<std::size_t> matching(const Keychain& keychain, const Query& query) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < keychain.items.size(); ++i) {
        if (matches(keychain.items[i], query)) found.push_back(i);
    }
    return found;
}

// A fault that names a service compares it with the query's optional, so a query with no service
// never meets a fault for service "S".
bool faultMatches(const Fault& fault, Call call, const Query& query) {
    return fault.call == call && (!fault.service || fault.service == query.service) &&
           (!fault.account || fault.account == query.account);
}

// Counts down the faults that let this call pass, carries out the other processes'
// deletions, and returns the first fault that decides the call's answer. The state is
// written back when a fault changed it.
std::optional<Fault> meetFaults(Keychain& keychain, Call call, const Query& query) {
    std::optional<Fault> deciding;
    bool changed = false;
    for (Fault& fault : keychain.faults) {
        if (!faultMatches(fault, call, query)) continue;
        // Example: after = 2 lets two matching calls through and acts on the third and every call
        // after it. The lowered count is written back.
        if (fault.after > 0) {
            --fault.after;
            changed = true;
            continue;
        }
        // The deletion happens each time the fault acts, and before the call looks at the items,
        // so the call no longer sees the item. Once the item is gone, later deletions change
        // nothing.
        if (fault.removeItem) {
            changed |= std::erase_if(keychain.items,
                                     [&](const StoredItem& item) { return item.reference == *fault.removeItem; }) > 0;
        }
        // Only the first fault that has a status or result decides the answer. Later matching
        // faults still count down and delete items. A fault that only deletes an item never
        // decides.
        if (!deciding && (fault.status || fault.result)) deciding = fault;
    }
    // Writing only on a change keeps calls that meet no fault from rewriting the file.
    if (changed) security::detail::storeKeychain(keychain);
    return deciding;
}

// The user is asked to unlock the keychain, unless the query forbids asking.
OSStatus unlock(Keychain& keychain, const Query& query) {
    // Forbidding interaction wins over the stored answer.
    if (!query.interactionAllowed) return errSecInteractionNotAllowed;
    switch (keychain.unlock) {
    case UnlockAnswer::unlock:
        keychain.locked = false;
        // Saving the unlock means later calls find the keychain open. Wrong password and cancel
        // leave it locked, so each later call asks again.
        security::detail::storeKeychain(keychain);
        return errSecSuccess;
    case UnlockAnswer::wrongPassword:
        return errSecAuthFailed;
    case UnlockAnswer::cancel:
        return errSecUserCanceled;
    }
    return errSecUserCanceled;
}

// The user is asked to approve the call for an item that needs it.
OSStatus approve(const std::optional<Approval>& approval, const Query& query) {
    // An item that needs no approval passes even when interaction is forbidden.
    if (!approval) return errSecSuccess;
    if (!query.interactionAllowed) return errSecInteractionNotAllowed;
    switch (*approval) {
    case Approval::allow:
        return errSecSuccess;
    case Approval::deny:
        return errSecAuthFailed;
    case Approval::cancel:
        return errSecUserCanceled;
    }
    return errSecUserCanceled;
}

// One element of a read's result, before it becomes a dictionary.
struct Element {
    CFRef<CFTypeRef> service;
    CFRef<CFTypeRef> account;
    CFRef<CFTypeRef> label;
    CFRef<CFTypeRef> reference;
    CFRef<CFTypeRef> data;
};

Element elementOf(const StoredItem& item, const Query& query) {
    // The label is null when the item has none. The reference and data are filled only when the
    // query asks for them.
    Element element{text(item.service), text(item.account), item.label ? text(*item.label) : nullptr, nullptr, nullptr};
    if (query.returnRef) element.reference = itemReference(item.reference);
    if (query.returnData) {
        element.data = CFRef<CFTypeRef>::adopt(CFDataCreate(reinterpret_cast<const std::uint8_t*>(item.secret.data()),
                                                            static_cast<CFIndex>(item.secret.size())));
    }
    return element;
}

CFRef<CFTypeRef> dictionaryOf(const Element& element) {
    // The result adopts the dictionary at once, and it is filled through the raw pointer.
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable();
    auto result = CFRef<CFTypeRef>::adopt(dictionary);
    CFDictionarySetValue(dictionary, kSecClass, kSecClassGenericPassword);
    const std::pair<CFStringRef, const CFRef<CFTypeRef>*> members[] = {
        {kSecAttrService, &element.service}, {kSecAttrAccount, &element.account}, {kSecAttrLabel, &element.label},
        {kSecValueRef, &element.reference},  {kSecValueData, &element.data},
    };
    for (const auto& [key, value] : members) {
        // Null members are left out; an item with no label gives a dictionary with no label key.
        if (*value) CFDictionarySetValue(dictionary, key, value->get());
    }
    return result;
}

CFRef<CFTypeRef> arrayOf(const std::vector<CFRef<CFTypeRef>>& values) {
    std::vector<CFTypeRef> raw;
    for (const auto& value : values) raw.push_back(value.get());
    // The array gets borrowed pointers and holds its own reference to each; containers keep what
    // they hold after the caller lets go.
    return CFRef<CFTypeRef>::adopt(CFArrayCreate(raw.data(), static_cast<CFIndex>(raw.size())));
}

// The malformed answer a fault names, made from the items the read finds (or, when it
// finds none, from an item with the query's service and account).
CFRef<CFTypeRef> malformed(MalformedResult kind, const Keychain& keychain, const Query& query) {
    Query asked = query;
    // Every malformed element carries a reference even when the query did not ask for one. Data is
    // included only if the query asked for it.
    asked.returnRef = true;
    std::vector<Element> elements;
    for (std::size_t index : matching(keychain, query)) elements.push_back(elementOf(keychain.items[index], asked));
    // Example: a query for service "S" that finds nothing yields one element with service "S",
    // account "" and the item reference "(vanished)".
    if (elements.empty()) {
        elements.push_back(Element{text(query.service.value_or("")), text(query.account.value_or("")), nullptr,
                                   itemReference("(vanished)"), nullptr});
    }
    switch (kind) {
    // These shapes use at most the first element.
    case MalformedResult::noResult:
        return nullptr;
    case MalformedResult::notArray:
        return dictionaryOf(elements.front());
    case MalformedResult::emptyArray:
        return arrayOf({});
    case MalformedResult::elementNotDictionary:
        return arrayOf({elements.front().service});
    default:
        break;
    }
    // Field faults act on every element; otherService turns service "S" into "S (other)".
    for (Element& element : elements) {
        switch (kind) {
        case MalformedResult::otherService:
            element.service = text(stringOf(element.service.get()).value_or("") + " (other)");
            break;
        case MalformedResult::serviceNotString:
            element.service = CFRef<CFTypeRef>::retain(kCFBooleanTrue);
            break;
        case MalformedResult::otherAccount:
            element.account = text(stringOf(element.account.get()).value_or("") + " (other)");
            break;
        case MalformedResult::accountMissing:
            element.account = nullptr;
            break;
        case MalformedResult::labelNotString:
            element.label = CFRef<CFTypeRef>::retain(kCFBooleanTrue);
            break;
        case MalformedResult::referenceMissing:
            element.reference = nullptr;
            break;
        case MalformedResult::referenceNotItem:
            element.reference = text("not an item");
            break;
        default:
            break;
        }
    }
    std::vector<CFRef<CFTypeRef>> dictionaries;
    for (const Element& element : elements) dictionaries.push_back(dictionaryOf(element));
    return arrayOf(dictionaries);
}

OSStatus copyMatching(CFDictionaryRef dictionary, CFRef<CFTypeRef>& result) {
    std::optional<Query> query = queryOf(dictionary, Call::copyMatching);
    if (!query) return errSecParam;
    Keychain keychain = security::detail::loadKeychain();
    // A deciding fault skips the lock and the approvals entirely. When a fault has both, its
    // status wins over its result.
    if (std::optional<Fault> fault = meetFaults(keychain, Call::copyMatching, *query)) {
        if (fault->status) return *fault->status;
        result = malformed(*fault->result, keychain, *query);
        return errSecSuccess;
    }
    if (keychain.locked) {
        if (OSStatus status = unlock(keychain, *query)) return status;
    }
    std::vector<std::size_t> found = matching(keychain, *query);
    if (found.empty()) return errSecItemNotFound;
    // With the limit at one, only the earliest match is approved and returned.
    if (!query->all) found.resize(1);
    for (std::size_t index : found) {
        // Approvals are all asked for before any result is built, so a single denial or cancel
        // fails the whole read, even one for all items.
        if (OSStatus status = approve(keychain.items[index].readApproval, *query)) return status;
    }
    int kinds = int{query->returnAttributes} + int{query->returnRef} + int{query->returnData};
    // A query that asks for nothing back succeeds with a null result, which makes it a pure
    // existence check.
    if (kinds == 0) return errSecSuccess;
    std::vector<CFRef<CFTypeRef>> values;
    for (std::size_t index : found) {
        Element element = elementOf(keychain.items[index], *query);
        // Example: returnRef with returnData gives a dictionary holding valueRef and valueData,
        // while returnData alone gives the bare data.
        if (query->returnAttributes || kinds > 1) {
            values.push_back(dictionaryOf(element));
        } else {
            values.push_back(query->returnRef ? element.reference : element.data);
        }
    }
    // A read for all items returns an array even when it holds one element.
    result = query->all ? arrayOf(values) : values.front();
    return errSecSuccess;
}

OSStatus update(CFDictionaryRef dictionary, CFDictionaryRef attributes) {
    std::optional<Query> query = queryOf(dictionary, Call::update);
    std::optional<Changes> changes = changesOf(attributes);
    // Both dictionaries are checked before the keychain is loaded.
    if (!query || !changes) return errSecParam;
    Keychain keychain = security::detail::loadKeychain();
    // A deciding update fault answers without touching the lock or the items.
    if (std::optional<Fault> fault = meetFaults(keychain, Call::update, *query)) return *fault->status;
    if (keychain.locked) {
        if (OSStatus status = unlock(keychain, *query)) return status;
    }
    std::vector<std::size_t> found = matching(keychain, *query);
    if (found.empty()) return errSecItemNotFound;
    for (std::size_t index : found) {
        if (OSStatus status = approve(keychain.items[index].changeApproval, *query)) return status;
    }
    // The renames are made on a copy, so a duplicate leaves the stored keychain unchanged.
    std::vector<StoredItem> renamed = keychain.items;
    for (std::size_t index : found) {
        StoredItem& item = renamed[index];
        // Every matched item gets the same new values. Items (A, x) and (B, y) renamed to service
        // S become (S, x) and (S, y), which is allowed. Renaming the account to z as well would
        // give two (S, z) items and fail.
        if (changes->service) item.service = *changes->service;
        if (changes->account) item.account = *changes->account;
        if (changes->label) item.label = *changes->label;
    }
    // A generic password is known by its service and account: no two items may share them.
    for (std::size_t index : found) {
        // Each renamed item is compared with every other item, changed or not.
        for (std::size_t other = 0; other < renamed.size(); ++other) {
            if (other != index && renamed[other].service == renamed[index].service &&
                renamed[other].account == renamed[index].account) {
                return errSecDuplicateItem;
            }
        }
    }
    keychain.items = std::move(renamed);
    // The keychain is written only after every check has passed.
    security::detail::storeKeychain(keychain);
    return errSecSuccess;
}

}  // namespace

// The same ID KeychainItemObject is built with.
CFTypeID SecKeychainItemGetTypeID() { return security::detail::keychainItemType; }

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) {
    // Cleared first so the caller sees null on every failure.
    if (result != nullptr) *result = nullptr;
    // Held across loading, changing, storing and logging, so the log lines come out in the order
    // the calls ran.
    std::lock_guard lock(keychainMutex);
    CFRef<CFTypeRef> answer;
    OSStatus status = copyMatching(query, answer);
    // Logged for every call, errSecParam included.
    simulator::appendLog("security",
                         JsonObject{{"call", "SecItemCopyMatching"}, {"query", logged(query)}, {"status", status}});
    // Ownership passes to the caller. With no place to put it, the answer is released when the
    // call ends.
    if (result != nullptr) *result = answer.release();
    return status;
}

OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate) {
    std::lock_guard lock(keychainMutex);
    OSStatus status = update(query, attributesToUpdate);
    simulator::appendLog("security", JsonObject{{"call", "SecItemUpdate"},
                                                {"query", logged(query)},
                                                {"attributes", logged(attributesToUpdate)},
                                                {"status", status}});
    return status;
}
