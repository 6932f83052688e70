// The simulated keychain: reading and renaming generic passwords in security.json,
// the prompts of a locked keychain and of guarded items, faults, and the query log.

#include <foundation/Json.h>
#include <gtest/gtest.h>
#include <harness/ScopedMachine.h>
#include <security/SecItem.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using foundation::JsonValue;

using Member = std::pair<CFTypeRef, CFTypeRef>;

// Every helper here hands the object it has just created to CFRef through adopt, so the returned
// CFRef holds the reference the creation produced.
CFRef<CFTypeRef> text(std::string_view value) { return CFRef<CFTypeRef>::adopt(CFStringCreateWithUTF8(value)); }

// The dictionary is adopted before any member is set. The members are only borrowed CFTypeRefs, so
// callers must keep their values alive until the call returns. This is why readQuery and renameTo
// hold their strings in locals. Setting the same key twice keeps the later value.
CFRef<CFTypeRef> dictionary(std::initializer_list<Member> members) {
    CFMutableDictionaryRef result = CFDictionaryCreateMutable();
    auto owned = CFRef<CFTypeRef>::adopt(result);
    for (const auto& [key, value] : members) CFDictionarySetValue(result, key, value);
    return owned;
}

// Builds an array of the given references in order. The size of the initializer_list is cast to
// the CFIndex count that CFArrayCreate takes.
CFRef<CFTypeRef> list(std::initializer_list<CFTypeRef> values) {
    return CFRef<CFTypeRef>::adopt(CFArrayCreate(values.begin(), static_cast<CFIndex>(values.size())));
}

// An unchecked cast: callers pass only values built by dictionary().
CFDictionaryRef asDictionary(const CFRef<CFTypeRef>& value) { return static_cast<CFDictionaryRef>(value.get()); }

// What the migration's reads ask: every item of a service and account, attributes and
// reference, never a prompt.
CFRef<CFTypeRef> readQuery(std::string_view service, std::string_view account, bool mayAsk = false) {
    // The strings are kept in locals so they stay alive while their raw pointers go into the
    // dictionary. With mayAsk false the query carries kSecUseAuthenticationUIFail. A locked
    // keychain or a read-guarded item then answers errSecInteractionNotAllowed instead of
    // prompting, as the prompt cases below expect.
    auto serviceText = text(service);
    auto accountText = text(account);
    return dictionary({{kSecClass, kSecClassGenericPassword},
                       {kSecAttrService, serviceText.get()},
                       {kSecAttrAccount, accountText.get()},
                       {kSecReturnAttributes, kCFBooleanTrue},
                       {kSecReturnRef, kCFBooleanTrue},
                       {kSecMatchLimit, kSecMatchLimitAll},
                       {kSecUseAuthenticationUI, mayAsk ? kSecUseAuthenticationUIAllow : kSecUseAuthenticationUIFail}});
}

// The status of one SecItemCopyMatching call and the result it wrote, owned by the CFRef.
struct Read {
    OSStatus status;
    CFRef<CFTypeRef> result;
};

// The result starts as nullptr, so a call that writes nothing leaves an empty CFRef.
Read read(const CFRef<CFTypeRef>& query) {
    CFTypeRef result = nullptr;
    OSStatus status = SecItemCopyMatching(asDictionary(query), &result);
    return {status, CFRef<CFTypeRef>::adopt(result)};
}

OSStatus update(const CFRef<CFTypeRef>& query, const CFRef<CFTypeRef>& attributes) {
    return SecItemUpdate(asDictionary(query), asDictionary(attributes));
}

// Gives nullopt both when the key is absent and when its value is not a string. The first test
// relies on this to show that an unlabelled item has no label attribute.
std::optional<std::string> stringAt(CFTypeRef element, CFStringRef key) {
    CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(element), key);
    if (CFStringRef string = CFCastIf<CFStringRef>(value, CFStringGetTypeID())) return CFStringCopyUTF8(string);
    return std::nullopt;
}

// Assumes the read returned an array, as reads with kSecMatchLimitAll do. Callers check the
// status, and where it matters the count, before indexing.
CFTypeRef elementAt(const Read& read, CFIndex index) {
    return CFArrayGetValueAtIndex(static_cast<CFArrayRef>(read.result.get()), index);
}

// The kSecValueRef of one returned element. Two elements' references are compared with CFEqual,
// and pinnedQuery puts this reference in its item list.
CFTypeRef referenceIn(CFTypeRef element) {
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(element), kSecValueRef);
}

// The renaming query of the migration: the item read, pinned by its reference and,
// when given, a label.
CFRef<CFTypeRef> pinnedQuery(CFTypeRef element, std::optional<std::string_view> label = std::nullopt,
                             bool mayAsk = true) {
    // Service and account are copied from the element itself, and the item list holds only that
    // element's reference. The update therefore matches the item read only while its names are
    // unchanged and its reference is the same.
    auto items = list({referenceIn(element)});
    auto query =
        dictionary({{kSecClass, kSecClassGenericPassword},
                    {kSecAttrService, CFDictionaryGetValue(static_cast<CFDictionaryRef>(element), kSecAttrService)},
                    {kSecAttrAccount, CFDictionaryGetValue(static_cast<CFDictionaryRef>(element), kSecAttrAccount)},
                    {kSecMatchItemList, items.get()}});
    // dictionary() made this with CFDictionaryCreateMutable, which is what lets the optional keys
    // be added after it is built.
    CFMutableDictionaryRef mutableQuery = const_cast<CFMutableDictionaryRef>(asDictionary(query));
    // A label pins the item further: when the stored label differs, the update finds nothing. The
    // temporary string lives until the end of this statement.
    if (label) CFDictionarySetValue(mutableQuery, kSecAttrLabel, text(*label).get());
    // Unlike readQuery, this defaults to allowing prompts. It then leaves the key out entirely
    // rather than setting Allow, so the logged query shows useAuthenticationUI only when mayAsk is
    // false.
    if (!mayAsk) CFDictionarySetValue(mutableQuery, kSecUseAuthenticationUI, kSecUseAuthenticationUIFail);
    return query;
}

// The attributes of a rename: service, account and label only. Attributes that include
// kSecValueData, or none at all, are a parameter error.
CFRef<CFTypeRef> renameTo(std::string_view service, std::string_view account, std::string_view label) {
    auto serviceText = text(service);
    auto accountText = text(account);
    auto labelText = text(label);
    return dictionary(
        {{kSecAttrService, serviceText.get()}, {kSecAttrAccount, accountText.get()}, {kSecAttrLabel, labelText.get()}});
}

// One item whose reference and secret later tests check. The renamed item must keep both, and no
// log line may contain the secret.
constexpr const char* legacyItem = R"({"items":[
  {"reference":"safe-storage","service":"Old Safe Storage","account":"Old","label":"Old Safe Storage","secret":"s3cr3t-key"}]})";

// Each helper reads the machine's current state. stored() parses the "security" state, and
// storedItem uses at(), so an index past the end throws. logged() parses every "security" log line
// as JSON, one entry per call.
class SecItem : public ::testing::Test {
protected:
    JsonValue stored() const { return foundation::parseJson(machine.read("security").value()); }
    JsonValue storedItem(std::size_t index) const { return stored().find("items")->asArray().at(index); }
    std::vector<JsonValue> logged() const {
        std::vector<JsonValue> entries;
        for (const std::string& line : machine.log("security")) entries.push_back(foundation::parseJson(line));
        return entries;
    }

    // Each test gets its own machine and writes the keychain state before the first call.
    harness::ScopedMachine machine;
};

TEST_F(SecItem, ReadsAttributesAndReferencesOfEveryMatchingItemInOrder) {
    machine.write("security", R"({"items":[
      {"reference":"a","service":"S","account":"A","label":"first","secret":"one"},
      {"reference":"b","service":"S","account":"B","label":"other account"},
      {"reference":"c","service":"S","account":"A","secret":"two"}]})");

    // Items a and c match S/A and come back in file order. Item b, of another account, is left
    // out.
    Read found = read(readQuery("S", "A"));

    ASSERT_EQ(found.status, errSecSuccess);
    ASSERT_EQ(CFGetTypeID(found.result.get()), CFArrayGetTypeID());
    ASSERT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(found.result.get())), 2);
    EXPECT_EQ(stringAt(elementAt(found, 0), kSecAttrLabel), "first");
    EXPECT_EQ(stringAt(elementAt(found, 1), kSecAttrLabel), std::nullopt)
        << "an item without a label has no label attribute";
    for (CFIndex i = 0; i < 2; ++i) {
        EXPECT_EQ(stringAt(elementAt(found, i), kSecAttrService), "S");
        EXPECT_EQ(stringAt(elementAt(found, i), kSecAttrAccount), "A");
        CFTypeRef reference = referenceIn(elementAt(found, i));
        ASSERT_NE(reference, nullptr);
        EXPECT_EQ(CFGetTypeID(reference), SecKeychainItemGetTypeID());
        // No secret data is returned, because the query asks only for attributes and references.
        EXPECT_EQ(CFDictionaryGetValue(static_cast<CFDictionaryRef>(elementAt(found, i)), kSecValueData), nullptr);
    }
    EXPECT_FALSE(CFEqual(referenceIn(elementAt(found, 0)), referenceIn(elementAt(found, 1))));

    // An account with no items gives errSecItemNotFound rather than success with an empty array.
    EXPECT_EQ(read(readQuery("S", "nobody")).status, errSecItemNotFound);
}

TEST_F(SecItem, AReferenceAloneOrTheSecretIsReturnedOnlyWhenAsked) {
    machine.write("security", legacyItem);
    auto service = text("Old Safe Storage");

    // Without kSecMatchLimit the single match is returned bare, not wrapped in an array.
    Read reference = read(dictionary(
        {{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service.get()}, {kSecReturnRef, kCFBooleanTrue}}));
    ASSERT_EQ(reference.status, errSecSuccess);
    EXPECT_EQ(CFGetTypeID(reference.result.get()), SecKeychainItemGetTypeID()) << "one match, no array";

    Read secret = read(dictionary(
        {{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service.get()}, {kSecReturnData, kCFBooleanTrue}}));
    ASSERT_EQ(secret.status, errSecSuccess);
    CFDataRef data = static_cast<CFDataRef>(secret.result.get());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data)), "s3cr3t-key");

    std::vector<JsonValue> entries = logged();
    ASSERT_EQ(entries.size(), 2u);
    // Entry 1 is the second call, the one with kSecReturnData.
    EXPECT_EQ(*entries[1].find("query")->find("returnData"), JsonValue(true))
        << "the log shows the secret was asked for";
    // The secret was returned by the read, but no log line carries it.
    for (const std::string& line : machine.log("security")) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST_F(SecItem, AnUpdatePinnedToTheItemReadRenamesItInPlaceAndWritesItBack) {
    machine.write("security", legacyItem);
    Read before = read(readQuery("Old Safe Storage", "Old"));
    ASSERT_EQ(before.status, errSecSuccess);
    ASSERT_EQ(update(pinnedQuery(elementAt(before, 0), "Old Safe Storage"),
                     renameTo("New Safe Storage", "New Key", "New Safe Storage")),
              errSecSuccess);

    // The rename changes service, account and label in the stored state but keeps the reference
    // and the secret.
    JsonValue item = storedItem(0);
    EXPECT_EQ(*item.find("reference"), JsonValue("safe-storage"));
    EXPECT_EQ(*item.find("secret"), JsonValue("s3cr3t-key"));
    EXPECT_EQ(*item.find("service"), JsonValue("New Safe Storage"));
    EXPECT_EQ(*item.find("account"), JsonValue("New Key"));
    EXPECT_EQ(*item.find("label"), JsonValue("New Safe Storage"));
    Read after = read(readQuery("New Safe Storage", "New Key"));
    ASSERT_EQ(after.status, errSecSuccess);
    EXPECT_TRUE(CFEqual(referenceIn(elementAt(after, 0)), referenceIn(elementAt(before, 0))))
        << "the renamed item keeps its reference";
    // Once renamed, the old names match nothing.
    EXPECT_EQ(read(readQuery("Old Safe Storage", "Old")).status, errSecItemNotFound);
}

TEST_F(SecItem, AnUpdateFindsNothingWhenThePinnedItemNoLongerMatches) {
    machine.write("security", legacyItem);
    Read before = read(readQuery("Old Safe Storage", "Old"));
    ASSERT_EQ(before.status, errSecSuccess);

    // The stored label is "Old Safe Storage", so a pin on a different label matches nothing.
    EXPECT_EQ(update(pinnedQuery(elementAt(before, 0), "renamed by someone else"), renameTo("New", "New Key", "New")),
              errSecItemNotFound);

    // The state is replaced with an item of the same names but a different reference. The
    // reference read earlier no longer names any stored item.
    machine.write("security", R"({"items":[
      {"reference":"another","service":"Old Safe Storage","account":"Old","label":"Old Safe Storage"}]})");
    EXPECT_EQ(update(pinnedQuery(elementAt(before, 0)), renameTo("New", "New Key", "New")), errSecItemNotFound)
        << "an item with the same names but another reference is not the item read";
    EXPECT_EQ(*storedItem(0).find("service"), JsonValue("Old Safe Storage"));
}

TEST_F(SecItem, AnUpdateOntoTheServiceAndAccountOfAnotherItemIsADuplicate) {
    machine.write("security", R"({"items":[
      {"reference":"old","service":"Old Safe Storage","account":"Old","label":"Old Safe Storage"},
      {"reference":"new","service":"New Safe Storage","account":"New Key"}]})");
    Read before = read(readQuery("Old Safe Storage", "Old"));
    ASSERT_EQ(before.status, errSecSuccess);

    // Service and account would collide with the item "new", so the label "x" does not matter.
    // Item 0 stays as it was.
    EXPECT_EQ(update(pinnedQuery(elementAt(before, 0)), renameTo("New Safe Storage", "New Key", "x")),
              errSecDuplicateItem);
    EXPECT_EQ(*storedItem(0).find("service"), JsonValue("Old Safe Storage"));
}

// One row of the prompt table: the keychain state to write, whether the call is a read or a
// rename, whether it may prompt, and the status expected. The name serves both as the printed
// value and as the test's name.
struct PromptCase {
    const char* name;
    std::string state;
    bool reading;  // else renaming
    bool mayAsk;
    OSStatus status;
};

class Prompts : public SecItem, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(Prompts, TheUsersAnswerOrTheRefusalToAskDecides) {
    const PromptCase& prompt = GetParam();
    machine.write("security", prompt.state);
    OSStatus status;
    if (prompt.reading) {
        status = read(readQuery("S", "A", prompt.mayAsk)).status;
    } else {
        auto service = text("S");
        auto account = text("A");
        auto query = dictionary({{kSecClass, kSecClassGenericPassword},
                                 {kSecAttrService, service.get()},
                                 {kSecAttrAccount, account.get()}});
        // As in pinnedQuery, the key is added only to forbid prompts; allowing them leaves it
        // absent.
        if (!prompt.mayAsk) {
            CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(asDictionary(query)), kSecUseAuthenticationUI,
                                 kSecUseAuthenticationUIFail);
        }
        status = update(query, renameTo("T", "B", "T"));
    }
    EXPECT_EQ(status, prompt.status);
    // The single item counts as renamed when its service became "T". That must happen only for a
    // rename that succeeded, never for a read.
    bool renamed = *storedItem(0).find("service") == JsonValue("T");
    EXPECT_EQ(renamed, !prompt.reading && prompt.status == errSecSuccess);
}

// The approval text is spliced in raw, so it must itself be a JSON object; its keys are "read" and
// "change".
std::string guarded(std::string_view approval) {
    return R"({"items":[{"reference":"r","service":"S","account":"A","approval":)" + std::string(approval) + "}]}";
}

// The answer is what the unlock prompt receives. The table uses "unlock", "wrong-password" and
// "cancel".
std::string locked(std::string_view answer) {
    return R"({"locked":true,"unlock":")" + std::string(answer) +
           R"(","items":[{"reference":"r","service":"S","account":"A"}]})";
}

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const PromptCase& prompt, std::ostream* out) { *out << prompt.name; }

// Every case that may not ask on a locked keychain or a guarded operation gives
// errSecInteractionNotAllowed. The exception is a read of an item guarded only against change,
// which needs no prompt. Denial gives errSecAuthFailed and cancelling gives errSecUserCanceled.
const PromptCase promptCases[] = {
    {"LockedReadThatMayNotAsk", locked("unlock"), true, false, errSecInteractionNotAllowed},
    {"LockedReadUnlocked", locked("unlock"), true, true, errSecSuccess},
    {"LockedRenameUnlocked", locked("unlock"), false, true, errSecSuccess},
    {"LockedRenameWrongPassword", locked("wrong-password"), false, true, errSecAuthFailed},
    {"LockedRenameCancelled", locked("cancel"), false, true, errSecUserCanceled},
    {"GuardedReadThatMayNotAsk", guarded(R"({"read":"allow"})"), true, false, errSecInteractionNotAllowed},
    {"GuardedReadAllowed", guarded(R"({"read":"allow"})"), true, true, errSecSuccess},
    {"GuardedReadDenied", guarded(R"({"read":"deny"})"), true, true, errSecAuthFailed},
    {"ReadOfAnItemGuardedOnlyAgainstChange", guarded(R"({"change":"cancel"})"), true, false, errSecSuccess},
    {"GuardedRenameAllowed", guarded(R"({"change":"allow"})"), false, true, errSecSuccess},
    {"GuardedRenameDenied", guarded(R"({"change":"deny"})"), false, true, errSecAuthFailed},
    {"GuardedRenameCancelled", guarded(R"({"change":"cancel"})"), false, true, errSecUserCanceled},
    {"GuardedRenameThatMayNotAsk", guarded(R"({"change":"allow"})"), false, false, errSecInteractionNotAllowed},
};

// gtest requires the generated names to be unique and made only of letters, digits and
// underscores, which the table's names are.
INSTANTIATE_TEST_SUITE_P(Keychain, Prompts, ::testing::ValuesIn(promptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The unlock prompt's success is written back as "locked": false. A later read that may not ask
// therefore succeeds.
TEST_F(SecItem, AnUnlockedKeychainStaysUnlocked) {
    machine.write("security", locked("unlock"));
    ASSERT_EQ(read(readQuery("S", "A", true)).status, errSecSuccess);
    EXPECT_EQ(*stored().find("locked"), JsonValue(false));
    EXPECT_EQ(read(readQuery("S", "A")).status, errSecSuccess);
}

// The fault matches calls for service S and account A. With "after": 1 the first matching call
// passes, and from then on every matching call returns the fault's status, which the reads report
// as errSecInteractionNotAllowed.
TEST_F(SecItem, AFaultLetsItsFirstMatchingCallsPassThenAnswersEveryOne) {
    machine.write("security", R"({"items":[{"reference":"r","service":"S","account":"A"}],
      "faults":[{"call":"SecItemCopyMatching","service":"S","account":"A","after":1,"status":-25308}]})");

    // A call for another account does not match the fault, so it does not use up the count.
    EXPECT_EQ(read(readQuery("S", "other")).status, errSecItemNotFound) << "another account is not counted";
    EXPECT_EQ(read(readQuery("S", "A")).status, errSecSuccess);
    // Once the one allowed call has passed, the "after" key is gone from the stored fault. The
    // countdown lives in the state, not in memory.
    EXPECT_EQ(stored().find("faults")->asArray().at(0).find("after"), nullptr) << "the count is kept in the state";
    EXPECT_EQ(read(readQuery("S", "A")).status, errSecInteractionNotAllowed);
    EXPECT_EQ(read(readQuery("S", "A")).status, errSecInteractionNotAllowed);
}

TEST_F(SecItem, AnotherProcessDeletingTheItemBeforeAnUpdateLeavesNothingToRename) {
    // insert(1, ...) places the faults key right after the opening brace of legacyItem. The fault
    // removes item "safe-storage" when SecItemUpdate is called, before the update looks for it.
    machine.write(
        "security",
        std::string(legacyItem).insert(1, R"("faults":[{"call":"SecItemUpdate","removeItem":"safe-storage"}],)"));
    Read before = read(readQuery("Old Safe Storage", "Old"));
    ASSERT_EQ(before.status, errSecSuccess);

    EXPECT_EQ(update(pinnedQuery(elementAt(before, 0)), renameTo("New", "New Key", "New")), errSecItemNotFound);
    EXPECT_TRUE(stored().find("items")->asArray().empty());
}

TEST_F(SecItem, AMalformedResultFaultAnswersSuccessWithThatResult) {
    // These faults match by account alone. "other-service" answers with the item but with "
    // (other)" appended to its service and its label kept. "empty-array" answers success with no
    // elements.
    machine.write("security", R"({"items":[{"reference":"r","service":"S","account":"A","label":"L"}],
      "faults":[{"call":"SecItemCopyMatching","account":"A","result":"other-service"},
                {"call":"SecItemCopyMatching","account":"B","result":"empty-array"}]})");

    Read otherService = read(readQuery("S", "A"));
    ASSERT_EQ(otherService.status, errSecSuccess);
    EXPECT_EQ(stringAt(elementAt(otherService, 0), kSecAttrService), "S (other)");
    EXPECT_EQ(stringAt(elementAt(otherService, 0), kSecAttrLabel), "L");

    Read empty = read(readQuery("S", "B"));
    ASSERT_EQ(empty.status, errSecSuccess);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(empty.result.get())), 0);
}

TEST_F(SecItem, AQueryOrAttributesTheCallsDoNotTakeAreAParameterError) {
    machine.write("security", legacyItem);
    auto service = text("Old Safe Storage");
    auto secret = CFRef<CFTypeRef>::adopt(CFDataCreate(reinterpret_cast<const std::uint8_t*>("hunter2"), 7));
    auto plain = dictionary({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service.get()}});

    // The call checks the query before touching the state: a missing class, a class that is not
    // the generic-password constant, a non-string service and secret data in a query are all
    // errSecParam.
    EXPECT_EQ(read(dictionary({{kSecAttrService, service.get()}})).status, errSecParam) << "no class";
    EXPECT_EQ(read(dictionary({{kSecClass, service.get()}})).status, errSecParam) << "another class";
    EXPECT_EQ(read(dictionary({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, kCFBooleanTrue}})).status,
              errSecParam);
    EXPECT_EQ(read(dictionary({{kSecClass, kSecClassGenericPassword}, {kSecValueData, secret.get()}})).status,
              errSecParam);
    // An update query may not ask for anything to be returned.
    EXPECT_EQ(update(dictionary({{kSecClass, kSecClassGenericPassword}, {kSecReturnRef, kCFBooleanTrue}}),
                     renameTo("a", "b", "c")),
              errSecParam)
        << "an update returns nothing";
    EXPECT_EQ(update(plain, dictionary({{kSecValueData, secret.get()}})), errSecParam) << "the secret is never changed";
    EXPECT_EQ(update(plain, dictionary({})), errSecParam);

    // None of the rejected calls changed the stored secret, and the data passed to them never
    // reaches the log.
    EXPECT_EQ(*storedItem(0).find("secret"), JsonValue("s3cr3t-key"));
    for (const std::string& line : machine.log("security")) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST_F(SecItem, EveryCallIsLoggedWithItsQueryAndStatus) {
    machine.write("security", legacyItem);
    Read before = read(readQuery("Old Safe Storage", "Old"));
    ASSERT_EQ(before.status, errSecSuccess);
    ASSERT_EQ(update(pinnedQuery(elementAt(before, 0), std::nullopt, false), renameTo("New", "New Key", "New")),
              errSecSuccess);

    std::vector<JsonValue> entries = logged();
    ASSERT_EQ(entries.size(), 2u);
    // The log uses short key names, shows matchLimit and the UI policy as words, and reports the
    // status as a number.
    EXPECT_EQ(entries[0], foundation::parseJson(R"({"call":"SecItemCopyMatching","query":{"class":"genericPassword",
      "service":"Old Safe Storage","account":"Old","returnAttributes":true,"returnRef":true,"matchLimit":"all",
      "useAuthenticationUI":"fail"},"status":0})"));
    // The pinned reference is logged by its reference name in matchItemList. The update also logs
    // its attributes. useAuthenticationUI appears because mayAsk was false.
    EXPECT_EQ(entries[1], foundation::parseJson(R"({"call":"SecItemUpdate","query":{"class":"genericPassword",
      "service":"Old Safe Storage","account":"Old","matchItemList":[{"item":"safe-storage"}],
      "useAuthenticationUI":"fail"},"attributes":{"service":"New","account":"New Key","label":"New"},"status":0})"));
}

TEST_F(SecItem, AStateFileWithAWrongValueNamesTheKey) {
    struct Case {
        const char* state;
        const char* message;
    };
    // Each bad state makes the call throw std::runtime_error whose message names security.json and
    // the key's path. The cases are a missing reference, a reference repeated across items, a
    // result fault on SecItemUpdate, and an unknown top-level key.
    const Case cases[] = {
        {R"({"items":[{"service":"S","account":"A"}]})", "security.json: key 'items[0].reference' is missing"},
        {R"({"items":[{"reference":"r","service":"S","account":"A"},{"reference":"r","service":"T","account":"A"}]})",
         "security.json: key 'items[1].reference' must differ from every other item's"},
        {R"({"items":[],"faults":[{"call":"SecItemUpdate","result":"empty-array"}]})",
         "security.json: key 'faults[0].result' is only for SecItemCopyMatching"},
        {R"({"lockd":true})", "security.json: unknown key 'lockd'"},
    };
    for (const Case& bad : cases) {
        machine.write("security", bad.state);
        try {
            read(readQuery("S", "A"));
            // Reached only when the read returned instead of throwing.
            ADD_FAILURE() << "accepted " << bad.state;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(bad.message), std::string::npos) << error.what();
        }
    }
}

// Runs outside the fixture, without a ScopedMachine and with SIMULATED_MACOS_ROOT removed. On that
// machine both a read and an update find nothing.
TEST(SecItemOnTheBuiltinMachine, TheKeychainIsEmpty) {
    ::unsetenv("SIMULATED_MACOS_ROOT");
    EXPECT_EQ(read(readQuery("@tarnel/desktop Safe Storage", "@tarnel/desktop Key")).status, errSecItemNotFound);
    auto service = text("@tarnel/desktop Safe Storage");
    EXPECT_EQ(update(dictionary({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service.get()}}),
                     renameTo("a", "b", "c")),
              errSecItemNotFound);
}

}  // namespace
