// The command line, the failure sentences and the error record.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <capture/CaptureMain.h>
#include <capture/Failure.h>

namespace {

using namespace capture;

struct GrammarCase {
    const char* name;
    // The command words as parseCommandLine receives them, starting with the command name.
    std::vector<std::string> arguments;
    // The command expected, or (kind ignored) the failure sentence in `failure`.
    Command command;
    // Empty means the line must parse to `command`; otherwise it must throw exactly this sentence.
    std::string_view failure;
};

// The fields are kind, identifier, the all-system flag and the observe-health flag, as the record
// cases below set them.
const Command listCommand{CommandKind::list, "", false, false};

Command recordingOf(std::string identifier, bool observeHealth = false) {
    return Command{CommandKind::record, std::move(identifier), false, observeHealth};
}

const Command allSystemRecording{CommandKind::record, "", true, false};

Command metadataFor(std::string identifier) {
    return Command{CommandKind::meetingMetadata, std::move(identifier), false, false};
}

// The cases show the grammar: words compare byte for byte, options come in a fixed order
// (--all-system before --observe-health), the word after --bundle-id is taken as the identifier
// even when it looks like an option, meeting-metadata takes no --observe-health, and record
// accepts any text while meeting-metadata rejects spaces and non-ASCII. Both reject an empty
// identifier, invalid UTF-8 and 256 units.
std::vector<GrammarCase> grammarCases() {
    return {
        {"NoArgument", {}, {}, usageSentence},
        {"List", {"list"}, listCommand, {}},
        {"DisplayStatus", {"display-status"}, {CommandKind::displayStatus, "", false, false}, {}},
        {"ObservationCapabilities",
         {"observation-capabilities"},
         {CommandKind::observationCapabilities, "", false, false},
         {}},
        {"WordsCompareByteForByte", {"List"}, {}, usageSentence},
        {"TrailingWord", {"list", "list"}, {}, usageSentence},
        {"UnknownWord", {"play"}, {}, usageSentence},
        {"EmptyWord", {""}, {}, usageSentence},
        {"FiveWords", {"meeting-metadata", "--bundle-id", "a", "b", "c"}, {}, usageSentence},
        {"AllSystemThenBundleId", {"record", "--all-system", "--bundle-id", "com.example.app"}, {}, usageSentence},
        {"MeetingMetadata", {"meeting-metadata", "--bundle-id", "com.example.Meet_2-x"}, metadataFor("com.example.Meet_2-x"), {}},
        {"OptionWordIsTheIdentifier",
         {"meeting-metadata", "--bundle-id", "--observe-health"},
         metadataFor("--observe-health"),
         {}},
        {"MeetingMetadataWithoutIdentifier", {"meeting-metadata", "--bundle-id"}, {}, usageSentence},
        {"MeetingMetadataWithHealth",
         {"meeting-metadata", "--bundle-id", "com.example.app", "--observe-health"},
         {},
         usageSentence},
        {"MeetingMetadataEmptyIdentifier", {"meeting-metadata", "--bundle-id", ""}, {}, invalidBundleIdentifierSentence},
        {"MeetingMetadataSpace",
         {"meeting-metadata", "--bundle-id", "com.example app"},
         {},
         invalidBundleIdentifierSentence},
        {"MeetingMetadataNonAscii",
         {"meeting-metadata", "--bundle-id", "com.exampl\xC3\xA9"},
         {},
         invalidBundleIdentifierSentence},
        {"MeetingMetadataInvalidUtf8",
         {"meeting-metadata", "--bundle-id", "com.example\xFF"},
         {},
         invalidBundleIdentifierSentence},
        {"MeetingMetadata255", {"meeting-metadata", "--bundle-id", std::string(255, 'a')}, metadataFor(std::string(255, 'a')), {}},
        {"Selftest", {"selftest"}, {CommandKind::selftest, "", false, false}, {}},
        {"RecordAllSystem", {"record", "--all-system"}, allSystemRecording, {}},
        {"RecordAllSystemObserved",
         {"record", "--all-system", "--observe-health"},
         {CommandKind::record, "", true, true},
         {}},
        {"RecordAllSystemHealthFirst", {"record", "--observe-health", "--all-system"}, {}, usageSentence},
        {"RecordWithoutSource", {"record"}, {}, usageSentence},
        {"RecordBundle", {"record", "--bundle-id", "com.example.meet"}, recordingOf("com.example.meet"), {}},
        {"RecordBundleObserved",
         {"record", "--bundle-id", "com.example.meet", "--observe-health"},
         recordingOf("com.example.meet", true),
         {}},
        {"RecordOptionWordIsTheIdentifier",
         {"record", "--bundle-id", "--observe-health"},
         recordingOf("--observe-health"),
         {}},
        {"RecordAllSystemWordIsTheIdentifier",
         {"record", "--bundle-id", "--all-system", "--observe-health"},
         recordingOf("--all-system", true),
         {}},
        {"RecordAnyTextIdentifier", {"record", "--bundle-id", "com.example app"}, recordingOf("com.example app"), {}},
        {"RecordEmptyIdentifier", {"record", "--bundle-id", ""}, {}, invalidBundleIdentifierSentence},
        {"RecordInvalidUtf8", {"record", "--bundle-id", "com.example\xFF"}, {}, invalidBundleIdentifierSentence},
        {"Record255", {"record", "--bundle-id", std::string(255, 'a')}, recordingOf(std::string(255, 'a')), {}},
        {"Record256", {"record", "--bundle-id", std::string(256, 'a')}, {}, invalidBundleIdentifierSentence},
        {"RecordBundleThenAllSystem",
         {"record", "--bundle-id", "com.example.meet", "--all-system"},
         {},
         usageSentence},
        {"MeetingMetadata256",
         {"meeting-metadata", "--bundle-id", std::string(256, 'a')},
         {},
         invalidBundleIdentifierSentence},
    };
}

// Names the case by its label in test output instead of dumping its fields.
void PrintTo(const GrammarCase& c, std::ostream* out) { *out << c.name; }

class GrammarTest : public testing::TestWithParam<GrammarCase> {};

TEST_P(GrammarTest, MatchesFirstRuleOrFails) {
    const GrammarCase& c = GetParam();
    // Success cases compare the whole Command, so a wrong flag or identifier fails as surely as a
    // wrong kind.
    if (c.failure.empty()) {
        EXPECT_EQ(parseCommandLine(c.arguments), c.command);
    } else {
        // An exception not derived from std::runtime_error is not caught here and fails the test
        // on its own.
        try {
            parseCommandLine(c.arguments);
            ADD_FAILURE() << "the command line was accepted";
        } catch (const std::runtime_error& failure) {
            // The sentence is compared whole, so any change to the wording of usageSentence or
            // invalidBundleIdentifierSentence shows up here.
            EXPECT_EQ(failure.what(), std::string(c.failure));
        }
    }
}

// The case label becomes the test name, so each label must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(CommandLine, GrammarTest, testing::ValuesIn(grammarCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds identifiers from multi-byte sequences; a count of zero gives an empty string.
std::string repeat(std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// Identifier lengths count UTF-16 units: a character outside the Basic Multilingual
// Plane is two units, one inside it (even of two or three UTF-8 bytes) is one.
TEST(BundleIdentifierTest, LengthCountsUtf16Units) {
    const std::string_view nonBmp = "\xF0\x9F\x8E\xA7";  // U+1F3A7, 4 bytes, 2 units
    const std::string_view bmp = "\xC3\xA9";             // U+00E9, 2 bytes, 1 unit
    struct Case {
        std::string identifier;
        bool valid;
    } cases[] = {
        {repeat(nonBmp, 127) + "a", true},    // 255 units
        {repeat(nonBmp, 128), false},         // 256 units, 512 bytes
        {repeat(bmp, 255), true},             // 255 units in 510 bytes
        {repeat(bmp, 256), false},
        {"a", true},
        {"", false},
        {"com.example app", true},            // any text for a recording's selection
        {"com.example\xFF", false},           // invalid UTF-8 decodes to nothing
        {std::string("\xED\xA0\x80", 3), false},  // an encoded surrogate is not UTF-8
    };
    for (const Case& c : cases) {
        // Every row here uses the anyText rule; the message gives the byte size because the
        // identifier itself may not print.
        EXPECT_EQ(validBundleIdentifier(c.identifier, IdentifierRule::anyText), c.valid)
            << c.identifier.size() << " bytes";
    }
    // Under restrictedText a single character outside the Basic Multilingual Plane is refused
    // although it is only two units long.
    EXPECT_FALSE(validBundleIdentifier(repeat(nonBmp, 1), IdentifierRule::restrictedText));
    // With IdentifierRule::none even the empty string passes, so the emptiness check belongs to
    // the rules, not to every call.
    EXPECT_TRUE(validBundleIdentifier("", IdentifierRule::none));
}

// The permission-denied status gets a sentence pointing to the privacy setting; any other status
// gets "macOS could not" plus the operation's wording, the status, and "Try recording again."
TEST(FailureTest, CoreAudioSentences) {
    struct Case {
        std::int32_t status;
        std::string_view operation;
        std::string sentence;
    } cases[] = {
        {permissionDeniedStatus, operation::createTap,
         "Computer audio recording is not permitted (Core Audio 560492391). Operation: create the computer audio "
         "tap. Check Tarnel's system audio recording access in System Settings > Privacy & Security > Screen & "
         "System Audio Recording, then try again."},
        {-50, operation::listProcesses,
         "macOS could not list computer audio processes (Core Audio -50). Try recording again."},
        {2003329396, operation::startRecording,
         "macOS could not start computer audio recording (Core Audio 2003329396). Try recording again."},
    };
    for (const Case& c : cases) {
        try {
            // failCoreAudio must always throw; reaching the next line is a failure.
            failCoreAudio(c.operation, c.status);
            ADD_FAILURE() << "failCoreAudio returned";
        } catch (const std::runtime_error& failure) {
            EXPECT_EQ(failure.what(), c.sentence);
        }
    }
}

// A sentence with no UTF-8 form is replaced by the generic one rather than thrown as it is.
TEST(FailureTest, SentenceWithoutUtf8FormBecomesGeneric) {
    try {
        fail("Broken \xC3(");
        ADD_FAILURE() << "fail returned";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "Native audio capture failed.");
    }
}

// The record has exactly two keys; a message that is not valid UTF-8 is replaced by the generic
// sentence, the same one fail uses.
TEST(ErrorRecordTest, CarriesTheSentenceOrTheGenericOne) {
    const foundation::JsonObject ordinary = errorRecord("Recording was cancelled.");
    EXPECT_EQ(foundation::serializeJson(ordinary), R"({"type":"error","message":"Recording was cancelled."})");
    const foundation::JsonObject broken = errorRecord("bad \xFF text");
    // Stops the test before the null result could be dereferenced.
    ASSERT_NE(broken.find("message"), nullptr);
    EXPECT_EQ(broken.find("message")->asString(), "Native audio capture failed.");
}

}  // namespace
