// The migration's decisions, updates and proofs against a scripted keychain in memory.

#include <gtest/gtest.h>
#include <keychain/Migration.h>

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel_keychain {

// Lets googletest print a Report as {status, reason} when an expectation fails; it sits in
// Report's namespace so argument-dependent lookup finds it.
void PrintTo(const Report& report, std::ostream* out) { *out << "{" << report.status << ", " << report.reason << "}"; }

namespace {

// The production profile's names as plain strings, so stored items and expectations can be written
// without CoreFoundation calls.
const std::string legacyService = "@ovrelle/desktop Safe Storage";
const std::string legacyAccount = "@ovrelle/desktop";
const std::string legacyKeyAccount = "@ovrelle/desktop Key";
const std::string destinationService = "@tarnel/desktop Safe Storage";
const std::string destinationAccount = "@tarnel/desktop Key";
const std::string noncanonicalAccount = "@tarnel/desktop";

// An item of the scripted keychain. The id stands for the item's identity, and its reference is
// the string item-<id>.
struct StoredItem {
    std::string service;
    std::string account;
    std::optional<std::string> label;
    int id = 1;
};

CFRef<CFStringRef> text(std::string_view value) { return CFRef<CFStringRef>::adopt(CFStringCreateWithUTF8(value)); }

// Returns nothing when the key is absent or its value is not a string, so a query without a label
// compares equal to an unlabelled stored item.
std::optional<std::string> stringIn(CFDictionaryRef dictionary, CFStringRef key) {
    CFStringRef value = CFCastIf<CFStringRef>(CFDictionaryGetValue(dictionary, key), CFStringGetTypeID());
    if (value == nullptr) return std::nullopt;
    return CFStringCopyUTF8(value);
}

// References are strings of the form item-<id>. IsReference accepts them by their prefix, and two
// references are equal exactly when their ids are.
CFRef<CFTypeRef> referenceTo(int id) { return text("item-" + std::to_string(id)); }

// The attributes of a read element, before it becomes a dictionary; a test may spoil one.
struct Element {
    // A null member leaves that key out of the dictionary; tests use this to build elements with
    // missing attributes.
    CFRef<CFTypeRef> service, account, label, reference;
};

CFRef<CFTypeRef> dictionaryOf(const Element& element) {
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable();
    auto owned = CFRef<CFTypeRef>::adopt(dictionary);
    const std::pair<CFStringRef, const CFRef<CFTypeRef>*> members[] = {
        {kSecAttrService, &element.service},
        {kSecAttrAccount, &element.account},
        {kSecAttrLabel, &element.label},
        {kSecValueRef, &element.reference},
    };
    for (const auto& [key, value] : members) {
        if (*value) CFDictionarySetValue(dictionary, key, value->get());
    }
    return owned;
}

// An empty list gives an empty array, which one case uses as a successful read that returns no
// elements.
CFRef<CFTypeRef> arrayOf(const std::vector<CFRef<CFTypeRef>>& values) {
    std::vector<CFTypeRef> raw;
    for (const auto& value : values) raw.push_back(value.get());
    return CFRef<CFTypeRef>::adopt(CFArrayCreate(raw.data(), static_cast<CFIndex>(raw.size())));
}

// A keychain in memory that answers like the real one, unless a script says otherwise.
class ScriptedKeychain final : public KeychainAccess {
public:
    explicit ScriptedKeychain(std::vector<StoredItem> items) : items(std::move(items)) {}

    // The keychain's contents; tests and update scripts change them directly.
    std::vector<StoredItem> items;

    // Answers the reads of one service and account instead of the keychain, once
    // `after` of them have passed.
    struct ReadScript {
        std::string service;
        std::string account;
        // The number of matching reads to let through before answering. A value of 1 lets
        // discovery's reading through and answers the second reading of the same names.
        int after = 0;
        std::function<ReadResult()> answer;
    };
    // Scripts are consulted in order, and a matching script whose count is spent answers every
    // later matching read.
    std::vector<ReadScript> readScripts;
    // Answers the update instead of the keychain (and may change the keychain).
    std::function<OSStatus(ScriptedKeychain&)> updateScript;

    // Counts every read, scripted or not, so a test can tell whether the keychain was read again.
    int reads = 0;
    // Each update's query and attributes, retained so they can be inspected after Migrate returns.
    std::vector<CFRef<CFTypeRef>> updateQueries;
    std::vector<CFRef<CFTypeRef>> updateAttributes;

    ReadResult Read(CFDictionaryRef query) override {
        ++reads;
        // Every read must leave out the secret's data, refuse to prompt and ask for all matches,
        // whatever a script then answers.
        EXPECT_EQ(CFDictionaryGetValue(query, kSecReturnData), nullptr) << "a read asked for the secret";
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(query, kSecUseAuthenticationUI), kSecUseAuthenticationUIFail));
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(query, kSecMatchLimit), kSecMatchLimitAll));
        std::string service = stringIn(query, kSecAttrService).value();
        std::string account = stringIn(query, kSecAttrAccount).value();
        for (ReadScript& script : readScripts) {
            if (script.service != service || script.account != account) continue;
            // A matching script that is still waiting uses up this read, and the next script or
            // the stored items answer it.
            if (script.after > 0) {
                --script.after;
                continue;
            }
            return script.answer();
        }
        // Unscripted reads answer like the keychain: every stored item under both names, or
        // errSecItemNotFound when there is none.
        std::vector<CFRef<CFTypeRef>> found;
        for (const StoredItem& item : items) {
            if (item.service == service && item.account == account) found.push_back(dictionaryOf(elementOf(item)));
        }
        if (found.empty()) return {errSecItemNotFound, nullptr};
        return {errSecSuccess, arrayOf(found)};
    }

    // Records the update before any script runs, so refused and throwing updates are recorded too.
    OSStatus Update(CFDictionaryRef query, CFDictionaryRef attributes) override {
        updateQueries.push_back(CFRef<CFTypeRef>::retain(query));
        updateAttributes.push_back(CFRef<CFTypeRef>::retain(attributes));
        if (updateScript) return updateScript(*this);
        // Without a script, an item changes only when service, account, label and the pinned
        // reference all match the query, the same pinning the migration relies on.
        CFArrayRef pinned = static_cast<CFArrayRef>(CFDictionaryGetValue(query, kSecMatchItemList));
        for (StoredItem& item : items) {
            if (stringIn(query, kSecAttrService) != item.service || stringIn(query, kSecAttrAccount) != item.account ||
                stringIn(query, kSecAttrLabel) != item.label ||
                !CFEqual(CFArrayGetValueAtIndex(pinned, 0), referenceTo(item.id).get())) {
                continue;
            }
            // Attributes the update leaves out keep their field, so a repair that sets only the
            // account keeps the service and label.
            if (auto service = stringIn(attributes, kSecAttrService)) item.service = *service;
            if (auto account = stringIn(attributes, kSecAttrAccount)) item.account = *account;
            if (auto label = stringIn(attributes, kSecAttrLabel)) item.label = *label;
            return errSecSuccess;
        }
        // When no stored item matches, the update is refused as not found.
        return errSecItemNotFound;
    }

    // Accepts only the references made by referenceTo; any other string is not a reference.
    bool IsReference(CFTypeRef value) override {
        CFStringRef string = CFCastIf<CFStringRef>(value, CFStringGetTypeID());
        return string != nullptr && CFStringCopyUTF8(string).starts_with("item-");
    }

    bool SameReference(CFTypeRef a, CFTypeRef b) override { return a != nullptr && b != nullptr && CFEqual(a, b); }

    // An unlabelled item gives an element without a label key.
    static Element elementOf(const StoredItem& item) {
        return {text(item.service), text(item.account), item.label ? CFRef<CFTypeRef>(text(*item.label)) : nullptr,
                referenceTo(item.id)};
    }
};

// A legacy item under the first legacy account, with id 1 unless a test gives another.
StoredItem legacy(std::optional<std::string> label, const std::string& account = legacyAccount, int id = 1) {
    return {legacyService, account, std::move(label), id};
}

// The default id 2 keeps a destination item distinct from the default legacy item.
StoredItem destination(const std::string& account, std::optional<std::string> label, int id = 2) {
    return {destinationService, account, std::move(label), id};
}

// The default legacy item after a move. It keeps id 1, so holds proves that the item itself was
// renamed, not replaced.
const StoredItem migratedItem = {destinationService, destinationAccount, destinationService, 1};

// Compares every field, the id included.
bool holds(const std::vector<StoredItem>& items, const StoredItem& expected) {
    for (const StoredItem& item : items) {
        if (item.service == expected.service && item.account == expected.account && item.label == expected.label &&
            item.id == expected.id) {
            return true;
        }
    }
    return false;
}

// One situation of the decision table and the report it must give.
struct RowCase {
    const char* name;
    std::vector<StoredItem> items;
    Report report;
    std::optional<StoredItem> afterwards = std::nullopt;  // an item the keychain then holds
};

void PrintTo(const RowCase& row, std::ostream* out) { *out << row.name; }

class Decision : public ::testing::TestWithParam<RowCase> {};

TEST_P(Decision, TheFirstMatchingSituationDecides) {
    const RowCase& row = GetParam();
    ScriptedKeychain keychain(row.items);

    EXPECT_EQ(Migrate(keychain, ProductionProfile()), row.report);

    // Exactly one update is expected for a migrated outcome, from either the move or the repair,
    // and none for every other outcome.
    bool acted = row.report.status == "migrated";
    EXPECT_EQ(keychain.updateQueries.size(), acted ? 1u : 0u);
    if (row.afterwards) {
        EXPECT_TRUE(holds(keychain.items, *row.afterwards));
    }
    // Without an update there is no second reading, so discovery's four reads are the only ones.
    if (!acted) {
        EXPECT_EQ(keychain.reads, 4) << "one reading of two legacy and two destination accounts";
    }
}

// Listed in the order of the decision rows, each case fitting the first row that applies to it.
// The first case shows a second destination item outranking a legacy item.
const RowCase rows[] = {
    {"TwoDestinationItemsEvenWithALegacyItem",
     {legacy(legacyService), destination(destinationAccount, destinationService, 2),
      destination(noncanonicalAccount, destinationService, 3)},
     {"indeterminate", "ambiguous-destination"}},
    {"EmptyKeychain", {}, {"ready", ""}},
    {"CanonicalDestination", {destination(destinationAccount, destinationService)}, {"ready", ""}},
    {"DestinationUnderTheNoncanonicalAccountIsRepaired",
     {destination(noncanonicalAccount, destinationService)},
     {"migrated", ""},
     StoredItem{destinationService, destinationAccount, destinationService, 2}},
    {"DestinationUnderTheCanonicalAccountWithAnotherLabel",
     {destination(destinationAccount, "Safe Storage")},
     {"indeterminate", "noncanonical-destination"}},
    {"DestinationWithoutALabel",
     {destination(destinationAccount, std::nullopt)},
     {"indeterminate", "noncanonical-destination"}},
    {"DestinationUnderTheNoncanonicalAccountWithAnotherLabel",
     {destination(noncanonicalAccount, legacyService)},
     {"indeterminate", "noncanonical-destination"}},
    {"LegacyItemsUnderBothAccounts",
     {legacy(legacyService, legacyAccount, 1), legacy(legacyService, legacyKeyAccount, 2)},
     {"indeterminate", "ambiguous-legacy"}},
    {"LegacyAndDestinationItems",
     {legacy(legacyService), destination(destinationAccount, destinationService)},
     {"indeterminate", "destination-conflict"}},
    {"LegacyItemWithoutALabel", {legacy(std::nullopt)}, {"indeterminate", "missing-source-label"}},
    {"LegacyItemWithACustomLabel", {legacy("My Safe Storage")}, {"indeterminate", "custom-label"}},
    {"LegacyLabelDifferingOnlyInCase", {legacy("@Ovrelle/desktop Safe Storage")}, {"indeterminate", "custom-label"}},
    {"LegacyItemWithAnEmptyLabelIsMoved", {legacy("")}, {"migrated", ""}, migratedItem},
    {"LegacyItemWithTheServiceLabelUnderTheKeyAccountIsMoved",
     {legacy(legacyService, legacyKeyAccount)},
     {"migrated", ""},
     migratedItem},
};

// Names each instance after its case, so a failure names the situation.
INSTANTIATE_TEST_SUITE_P(Migration, Decision, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The move query holds exactly five keys: class, service, account, the label as read, and a match
// list holding item 7's reference.
TEST(Migration, TheMoveIsOneUpdatePinnedToTheItemReadWithItsLabel) {
    ScriptedKeychain keychain({legacy(legacyService, legacyKeyAccount, 7)});

    ASSERT_EQ(Migrate(keychain, ProductionProfile()), (Report{"migrated", ""}));

    ASSERT_EQ(keychain.updateQueries.size(), 1u);
    CFDictionaryRef query = static_cast<CFDictionaryRef>(keychain.updateQueries[0].get());
    EXPECT_EQ(CFDictionaryGetCount(query), 5);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(query, kSecClass), kSecClassGenericPassword));
    EXPECT_EQ(stringIn(query, kSecAttrService), legacyService);
    EXPECT_EQ(stringIn(query, kSecAttrAccount), legacyKeyAccount);
    EXPECT_EQ(stringIn(query, kSecAttrLabel), legacyService);
    auto pinned = arrayOf({referenceTo(7)});
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(query, kSecMatchItemList), pinned.get()));
    EXPECT_EQ(CFDictionaryGetValue(query, kSecUseAuthenticationUI), nullptr) << "the user may be asked to allow it";

    // The three attributes are the destination service, the canonical account, and the destination
    // service again as the label.
    CFDictionaryRef attributes = static_cast<CFDictionaryRef>(keychain.updateAttributes[0].get());
    EXPECT_EQ(CFDictionaryGetCount(attributes), 3);
    EXPECT_EQ(stringIn(attributes, kSecAttrService), destinationService);
    EXPECT_EQ(stringIn(attributes, kSecAttrAccount), destinationAccount);
    EXPECT_EQ(stringIn(attributes, kSecAttrLabel), destinationService);
}

// The repair changes only the account: one attribute, while the query pins item 4 by its
// noncanonical account and its label.
TEST(Migration, TheRepairChangesTheAccountAloneOfTheItemRead) {
    ScriptedKeychain keychain({destination(noncanonicalAccount, destinationService, 4)});

    ASSERT_EQ(Migrate(keychain, ProductionProfile()), (Report{"migrated", ""}));

    ASSERT_EQ(keychain.updateQueries.size(), 1u);
    CFDictionaryRef query = static_cast<CFDictionaryRef>(keychain.updateQueries[0].get());
    EXPECT_EQ(stringIn(query, kSecAttrAccount), noncanonicalAccount);
    EXPECT_EQ(stringIn(query, kSecAttrLabel), destinationService);
    auto pinned = arrayOf({referenceTo(4)});
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(query, kSecMatchItemList), pinned.get()));
    CFDictionaryRef attributes = static_cast<CFDictionaryRef>(keychain.updateAttributes[0].get());
    EXPECT_EQ(CFDictionaryGetCount(attributes), 1);
    EXPECT_EQ(stringIn(attributes, kSecAttrAccount), destinationAccount);
}

// One Security status and the reason it must map to.
struct StatusCase {
    const char* name;
    OSStatus status;
    const char* reason;
};

void PrintTo(const StatusCase& status, std::ostream* out) { *out << status.name; }

// Checks ReasonForStatus case by case; the last status is not in the table and must give
// keychain-error.
const StatusCase statuses[] = {
    {"InteractionNotAllowed", errSecInteractionNotAllowed, "access-denied"},
    {"AuthenticationFailed", errSecAuthFailed, "access-denied"},
    {"ItemNotFound", errSecItemNotFound, "item-changed"},
    {"DuplicateItem", errSecDuplicateItem, "destination-conflict"},
    {"UserCancelled", errSecUserCanceled, "cancelled"},
    {"AnyOtherStatus", -34018, "keychain-error"},
};

class RefusedUpdate : public ::testing::TestWithParam<StatusCase> {};

// A refused move that leaves the legacy item alone gives legacy with the status's reason.
TEST_P(RefusedUpdate, OfTheMoveIsLegacyWhenTheItemIsProvenUnchanged) {
    ScriptedKeychain keychain({legacy("")});
    keychain.updateScript = [&](ScriptedKeychain&) { return GetParam().status; };

    EXPECT_EQ(Migrate(keychain, ProductionProfile()), (Report{"legacy", GetParam().reason}));
    // Eight reads: four for discovery and four more for the proof in VerifyLegacy.
    EXPECT_EQ(keychain.reads, 8) << "the keychain is read again";
}

// A refused repair is reported at once, so the count stays at discovery's four reads.
TEST_P(RefusedUpdate, OfTheRepairIsIndeterminateWithoutReadingAgain) {
    ScriptedKeychain keychain({destination(noncanonicalAccount, destinationService)});
    keychain.updateScript = [&](ScriptedKeychain&) { return GetParam().status; };

    EXPECT_EQ(Migrate(keychain, ProductionProfile()), (Report{"indeterminate", GetParam().reason}));
    EXPECT_EQ(keychain.reads, 4);
}

INSTANTIATE_TEST_SUITE_P(Migration, RefusedUpdate, ::testing::ValuesIn(statuses),
                         [](const auto& info) { return std::string(info.param.name); });

class FailedRead : public ::testing::TestWithParam<StatusCase> {};

// The fourth discovery read, of the noncanonical destination account, fails, so the migration ends
// with that status's reason and never updates.
TEST_P(FailedRead, EndsTheMigrationWithItsReason) {
    ScriptedKeychain keychain({legacy("")});
    keychain.readScripts.push_back({destinationService, noncanonicalAccount, 0, [&] {
                                        return ReadResult{GetParam().status, nullptr};
                                    }});

    EXPECT_EQ(Migrate(keychain, ProductionProfile()), (Report{"indeterminate", GetParam().reason}));
    EXPECT_TRUE(keychain.updateQueries.empty());
}

// A read that finds nothing is no failure.
std::vector<StatusCase> readFailures() {
    std::vector<StatusCase> failures;
    for (const StatusCase& status : statuses) {
        if (status.status != errSecItemNotFound) failures.push_back(status);
    }
    return failures;
}

INSTANTIATE_TEST_SUITE_P(Migration, FailedRead, ::testing::ValuesIn(readFailures()),
                         [](const auto& info) { return std::string(info.param.name); });

struct AftermathCase {
    const char* name;
    std::vector<StoredItem> items;
    // What the update does to the keychain and answers.
    std::function<OSStatus(ScriptedKeychain&)> update;
    Report report;
};

void PrintTo(const AftermathCase& aftermath, std::ostream* out) { *out << aftermath.name; }

class Aftermath : public ::testing::TestWithParam<AftermathCase> {};

// Each update script changes the keychain as it answers, and the report must follow what the
// second reading shows, not the status.
TEST_P(Aftermath, OnlyAKeychainReadAgainProvesTheOutcome) {
    ScriptedKeychain keychain(GetParam().items);
    keychain.updateScript = GetParam().update;
    EXPECT_EQ(Migrate(keychain, ProductionProfile()), GetParam().report);
}

const AftermathCase aftermaths[] = {
    {"CancelledWithTheItemUntouched",
     {legacy(legacyService)},
     [](ScriptedKeychain&) { return errSecUserCanceled; },
     {"legacy", "cancelled"}},
    {"AnItemWithoutALabelIsRefusedBeforeAnyUpdate",
     {legacy(std::nullopt)},
     [](ScriptedKeychain&) { return errSecUserCanceled; },
     {"indeterminate", "missing-source-label"}},
    {"CancelledWhileTheLabelChanged",
     {legacy(legacyService)},
     [](ScriptedKeychain& keychain) {
         // The update is refused, but the label became empty, so VerifyLegacy sees a different
         // label.
         keychain.items[0].label = "";
         return errSecUserCanceled;
     },
     {"indeterminate", "verification-failed"}},
    {"NotFoundBecauseTheItemVanished",
     {legacy(legacyService)},
     [](ScriptedKeychain& keychain) {
         // No legacy item is found again, so the refusal cannot be proven to have left the item
         // alone.
         keychain.items.clear();
         return errSecItemNotFound;
     },
     {"indeterminate", "verification-failed"}},
    {"DuplicateBecauseADestinationItemAppeared",
     {legacy(legacyService)},
     [](ScriptedKeychain& keychain) {
         // A destination item now exists, so the keychain no longer matches what was read.
         keychain.items.push_back(destination(destinationAccount, destinationService, 9));
         return errSecDuplicateItem;
     },
     {"indeterminate", "verification-failed"}},
    {"RefusedWhileTheItemWasReplacedByAnother",
     {legacy(legacyService)},
     [](ScriptedKeychain& keychain) {
         // The names are the same but the id is new, so the reference differs.
         keychain.items[0].id = 8;
         return errSecAuthFailed;
     },
     {"indeterminate", "verification-failed"}},
    {"AcceptedButTheDestinationIsAnotherItem",
     {legacy(legacyService)},
     [](ScriptedKeychain& keychain) {
         // The destination names are right, but they belong to another item and the legacy item is
         // gone.
         keychain.items[0] = {destinationService, destinationAccount, destinationService, 8};
         return errSecSuccess;
     },
     {"indeterminate", "verification-failed"}},
    {"AcceptedButTheLegacyItemStayed",
     {legacy(legacyService)},
     [](ScriptedKeychain&) { return errSecSuccess; },
     {"indeterminate", "verification-failed"}},
    {"AcceptedButTheLabelWasNotSet",
     {legacy(legacyService)},
     [](ScriptedKeychain& keychain) {
         // Service and account moved, but the label kept the legacy service name.
         keychain.items[0] = {destinationService, destinationAccount, legacyService, 1};
         return errSecSuccess;
     },
     {"indeterminate", "verification-failed"}},
    {"RepairAcceptedButTheDestinationIsAnotherItem",
     {destination(noncanonicalAccount, destinationService)},
     [](ScriptedKeychain& keychain) {
         // The canonical account is now held by a different item.
         keychain.items[0] = {destinationService, destinationAccount, destinationService, 8};
         return errSecSuccess;
     },
     {"indeterminate", "verification-failed"}},
    {"RepairAcceptedButALegacyItemAppeared",
     {destination(noncanonicalAccount, destinationService)},
     [](ScriptedKeychain& keychain) {
         // The repair itself happened, but a legacy item appeared, so the proof fails.
         keychain.items[0].account = destinationAccount;
         keychain.items.push_back(legacy(""));
         return errSecSuccess;
     },
     {"indeterminate", "verification-failed"}},
};

INSTANTIATE_TEST_SUITE_P(Migration, Aftermath, ::testing::ValuesIn(aftermaths),
                         [](const auto& info) { return std::string(info.param.name); });

// The item as the first reading gave it.
Item itemRead(const StoredItem& stored) {
    Item item;
    item.service = text(stored.service);
    item.account = text(stored.account);
    if (stored.label) item.label = text(*stored.label);
    item.reference = referenceTo(stored.id);
    return item;
}

struct UnchangedCase {
    const char* name;
    std::optional<std::string> labelRead;
    std::optional<std::string> labelNow;
    Report report;
};

void PrintTo(const UnchangedCase& unchanged, std::ostream* out) { *out << unchanged.name; }

class ProvenUnchanged : public ::testing::TestWithParam<UnchangedCase> {};

// Proving a refused update left the item alone is the one comparison in which two
// absent labels are equal.
TEST_P(ProvenUnchanged, ComparesTheLabelsOfTheItemReadAndTheItemNow) {
    // The keychain holds the label as it is now, while the item passed in carries the label as
    // first read.
    ScriptedKeychain keychain({legacy(GetParam().labelNow)});
    EXPECT_EQ(VerifyLegacy(keychain, itemRead(legacy(GetParam().labelRead)), "cancelled", ProductionProfile()),
              GetParam().report);
}

// An empty label and an absent label differ: only the same presence and the same value count as
// unchanged.
const UnchangedCase unchangedCases[] = {
    {"BothWithoutALabel", std::nullopt, std::nullopt, {"legacy", "cancelled"}},
    {"TheSameLabel", legacyService, legacyService, {"legacy", "cancelled"}},
    {"BothLabelledEmpty", "", "", {"legacy", "cancelled"}},
    {"TheLabelRemoved", legacyService, std::nullopt, {"indeterminate", "verification-failed"}},
    {"ALabelAdded", std::nullopt, legacyService, {"indeterminate", "verification-failed"}},
    {"AnEmptyLabelRemoved", "", std::nullopt, {"indeterminate", "verification-failed"}},
};

INSTANTIATE_TEST_SUITE_P(Migration, ProvenUnchanged, ::testing::ValuesIn(unchangedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RereadCase {
    const char* name;
    StoredItem item;
    const char* failingAccount;                         // the destination account whose second reading fails
    std::function<OSStatus(ScriptedKeychain&)> update;  // null: the keychain applies it
};

void PrintTo(const RereadCase& reread, std::ostream* out) { *out << reread.name; }

class FailedReread : public ::testing::TestWithParam<RereadCase> {};

// A read that fails after the keychain accepted the update proves nothing, although the
// item may well carry its new names: never the reason of a refused update.
TEST_P(FailedReread, LeavesTheOutcomeUnproven) {
    // Each status runs on a fresh keychain. The last one is outside the table, and the result must
    // still be verification-failed.
    for (OSStatus status : {errSecInteractionNotAllowed, errSecUserCanceled, OSStatus{-1}}) {
        ScriptedKeychain keychain({GetParam().item});
        keychain.updateScript = GetParam().update;
        // With a count of 1, discovery reads the account normally and only its second reading, the
        // one after the update, fails.
        keychain.readScripts.push_back({destinationService, GetParam().failingAccount, 1, [=] {
                                            return ReadResult{status, nullptr};
                                        }});

        EXPECT_EQ(Migrate(keychain, ProductionProfile()), (Report{"indeterminate", "verification-failed"}))
            << "status " << status;
        // One update only: a failed proof is not followed by a retry.
        EXPECT_EQ(keychain.updateQueries.size(), 1u);
    }
}

// The move's proof fails on the canonical destination account and the repair's on the noncanonical
// one. The refused move's check in VerifyLegacy fails too, instead of reporting access-denied.
const RereadCase rereads[] = {
    {"AfterTheMove", legacy(legacyService), "@tarnel/desktop Key", nullptr},
    {"AfterTheRepair", destination(noncanonicalAccount, destinationService), "@tarnel/desktop", nullptr},
    {"AfterARefusedMove", legacy(legacyService), "@tarnel/desktop", [](ScriptedKeychain&) { return errSecAuthFailed; }},
};

INSTANTIATE_TEST_SUITE_P(Migration, FailedReread, ::testing::ValuesIn(rereads),
                         [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
    const char* name;
    // Produces the whole read result from the stored item, so a case can replace the array itself
    // or one element of it.
    std::function<CFRef<CFTypeRef>(const StoredItem&)> result;
};

void PrintTo(const MalformedCase& malformed, std::ostream* out) { *out << malformed.name; }

// Starts from a well-formed element and lets the case damage one attribute before wrapping it in
// an array.
CFRef<CFTypeRef> spoiled(const StoredItem& item, std::function<void(Element&)> spoil) {
    Element element = ScriptedKeychain::elementOf(item);
    spoil(element);
    return arrayOf({dictionaryOf(element)});
}

class MalformedRead : public ::testing::TestWithParam<MalformedCase> {};

// The script answers the first read of discovery, the first legacy account.
TEST_P(MalformedRead, IsInvalidMetadata) {
    StoredItem item = legacy(legacyService);
    ScriptedKeychain keychain({item});
    keychain.readScripts.push_back({legacyService, legacyAccount, 0, [&] {
                                        return ReadResult{errSecSuccess, GetParam().result(item)};
                                    }});

    EXPECT_EQ(Migrate(keychain, ProductionProfile()), (Report{"indeterminate", "invalid-metadata"}));
    EXPECT_TRUE(keychain.updateQueries.empty());
}

// Each case breaks one rule of ReadItems or itemOf, and every one must end in invalid-metadata
// with no update.
const MalformedCase malformedReads[] = {
    {"NoResult", [](const StoredItem&) { return CFRef<CFTypeRef>(); }},
    {"ADictionaryInsteadOfAnArray",
     [](const StoredItem& item) { return dictionaryOf(ScriptedKeychain::elementOf(item)); }},
    {"AnEmptyArray", [](const StoredItem&) { return arrayOf({}); }},
    {"AnElementThatIsNoDictionary", [](const StoredItem&) { return arrayOf({CFRef<CFTypeRef>(text("item"))}); }},
    {"AnotherService",
     [](const StoredItem& item) { return spoiled(item, [](Element& e) { e.service = text("Safe Storage"); }); }},
    {"NoService", [](const StoredItem& item) { return spoiled(item, [](Element& e) { e.service = nullptr; }); }},
    {"AServiceThatIsNoString",
     [](const StoredItem& item) {
         return spoiled(item, [](Element& e) { e.service = CFRef<CFTypeRef>::retain(kCFBooleanTrue); });
     }},
    {"AnotherAccount",
     [](const StoredItem& item) {
         // A real legacy account name, but not the one the read asked for.
         return spoiled(item, [](Element& e) { e.account = text("@ovrelle/desktop Key"); });
     }},
    {"NoAccount", [](const StoredItem& item) { return spoiled(item, [](Element& e) { e.account = nullptr; }); }},
    {"ALabelThatIsNoString",
     [](const StoredItem& item) {
         return spoiled(item, [](Element& e) { e.label = CFRef<CFTypeRef>::retain(kCFBooleanFalse); });
     }},
    {"NoReference", [](const StoredItem& item) { return spoiled(item, [](Element& e) { e.reference = nullptr; }); }},
    {"AReferenceThatIsNoItem",
     [](const StoredItem& item) { return spoiled(item, [](Element& e) { e.reference = text("a string"); }); }},
    {"AGoodElementThenABadOne",
     [](const StoredItem& item) {
         // A well-formed element followed by one without a reference: the bad element fails the
         // whole read.
         Element bad = ScriptedKeychain::elementOf(item);
         bad.reference = nullptr;
         return arrayOf({dictionaryOf(ScriptedKeychain::elementOf(item)), dictionaryOf(bad)});
     }},
};

INSTANTIATE_TEST_SUITE_P(Migration, MalformedRead, ::testing::ValuesIn(malformedReads),
                         [](const auto& info) { return std::string(info.param.name); });

// Exceptions other than Failure, from a read or from an update, become internal-error instead of
// leaving Migrate.
TEST(Migration, AnyOtherExceptionIsAnInternalError) {
    ScriptedKeychain keychain({legacy(legacyService)});
    // The second discovery read throws, after the first legacy account was read normally.
    keychain.readScripts.push_back({legacyService, legacyKeyAccount, 0, []() -> ReadResult {
                                        throw std::runtime_error("the keychain's state could not be read");
                                    }});
    EXPECT_EQ(Migrate(keychain, ProductionProfile()), (Report{"indeterminate", "internal-error"}));

    ScriptedKeychain updating({legacy(legacyService)});
    // The update throws after it is recorded, so the exception leaves from within Move.
    updating.updateScript = [](ScriptedKeychain&) -> OSStatus { throw std::bad_alloc(); };
    EXPECT_EQ(Migrate(updating, ProductionProfile()), (Report{"indeterminate", "internal-error"}));
}

// Item 5 carries the development profile's third accepted label. Item 6 is a production item under
// names the development profile never reads.
TEST(Migration, TheDevelopmentProfileMovesItsOwnItemAndAcceptsItsThirdLabel) {
    ScriptedKeychain keychain({{"Ovrelle Dev Safe Storage", "Ovrelle Dev Key", "Tarnel Dev Safe Storage", 5},
                               {legacyService, legacyAccount, legacyService, 6}});

    EXPECT_EQ(Migrate(keychain, DevelopmentProfile()), (Report{"migrated", ""}));
    EXPECT_TRUE(holds(keychain.items, {"@tarnel/desktop-dev Safe Storage", "@tarnel/desktop-dev Key",
                                       "@tarnel/desktop-dev Safe Storage", 5}));
    EXPECT_TRUE(holds(keychain.items, {legacyService, legacyAccount, legacyService, 6})) << "the production item stays";
}

}  // namespace
}  // namespace tarnel_keychain
