// The chapters twin before the model is asked anything: command line, operating
// system, availability, the doctor report and the bounded request read.

#include "ChaptersTwin.h"

#include <foundation/Text.h>

#include <gmock/gmock.h>

namespace chapters::testing {
namespace {

// The one message shared by every invalid_input failure in these tests.
constexpr const char* chapterFailure = "The chapter request is invalid. No text was analyzed.";

// Fields that every output line carries, whatever its status. schemaVersion stays 1 unless a
// schema-2 request was read.
void expectEnvelope(const TwinRun& run, const std::string& status, int schemaVersion) {
    EXPECT_EQ(run.string("status"), status) << run.line;
    EXPECT_EQ(run.string("providerId"), "apple-foundation-models");
    EXPECT_EQ(run.string("processingLocation"), "on-device");
    EXPECT_EQ(run.string("task"), "meeting-chapters");
    EXPECT_EQ(run.string("useCase"), "general");
    EXPECT_EQ(run.string("grounding"), "source-boundaries");
    EXPECT_EQ(run.integer("schemaVersion"), schemaVersion) << run.line;
}

// ---------------------------------------------------------------- command line

class CommandLine : public ChaptersTwin, public ::testing::WithParamInterface<std::vector<std::string>> {};

// Each parameter is a whole argument list other than exactly one of the two options. Both a
// supported and an older system give invalid_command, which shows that arguments are judged before
// the system version. Standard input stays unread and no model call is made.
TEST_P(CommandLine, AnythingButOneExactOptionIsAnInvalidCommand) {
    // A valid request waits on standard input, so an unread byte count equal to its size proves
    // nothing was read.
    const std::string waiting = schema1Request(oneSegment);
    for (const char* system : {"26.0", "25.4"}) {
        setSystem(system);
        TwinRun run = this->run(GetParam(), waiting);
        expectEnvelope(run, "failed", 1);
        EXPECT_EQ(run.string("code"), "invalid_command") << "on macOS " << system << ": arguments are judged first";
        EXPECT_EQ(run.string("message"), "Use --doctor or --analyze.");
        EXPECT_EQ(run.durationMs(), 0);
        EXPECT_EQ(run.unreadInputBytes, waiting.size()) << "standard input is not read";
        // Position 0 means the line starts with the code key.
        EXPECT_EQ(run.line.find("{\"code\":"), 0u) << "the first key of a failed line is code";
    }
    EXPECT_TRUE(modelCalls().empty());
}

// Covers no arguments, both options together, a repeat, a trailing blank, case variants, missing
// dashes, an attached value, an empty argument, an unknown option and an extra argument.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--doctor", "--analyze"},
                                           std::vector<std::string>{"--analyze", "--doctor"},
                                           std::vector<std::string>{"--analyze", "--analyze"},
                                           std::vector<std::string>{"--analyze "}, std::vector<std::string>{"--ANALYZE"},
                                           std::vector<std::string>{"--Doctor"}, std::vector<std::string>{"analyze"},
                                           std::vector<std::string>{"--analyze=1"}, std::vector<std::string>{""},
                                           std::vector<std::string>{"--suggest"},
                                           std::vector<std::string>{"--doctor", "extra"}));

// ----------------------------------------------------------- operating system

class OldSystem : public ChaptersTwin, public ::testing::WithParamInterface<std::string> {};

// Below version 26 both commands fail before standard input is read. So even a waiting schema-2
// request is reported with schemaVersion 1.
TEST_P(OldSystem, EachCommandIsUnsupportedBeforeMacOS26) {
    setSystem("25.9.9");
    const std::string waiting = schema2Request(oneSegment, "null");
    TwinRun run = this->run({GetParam()}, waiting);
    expectEnvelope(run, "unavailable", 1);
    EXPECT_EQ(run.string("code"), "unsupported_os");
    EXPECT_EQ(run.string("message"), "Apple meeting chapters require macOS 26 or newer.");
    EXPECT_EQ(run.durationMs(), 0);
    EXPECT_EQ(run.unreadInputBytes, waiting.size());
    EXPECT_TRUE(modelCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, OldSystem, ::testing::Values("--doctor", "--analyze"));

// 26.0 is the lowest version accepted; patch and later major versions are served too.
TEST_F(ChaptersTwin, MacOS26AndLaterServe) {
    for (const char* system : {"26.0", "26.0.1", "27.0", "28.1"}) {
        setSystem(system);
        EXPECT_EQ(run({"--doctor"}).string("status"), "available") << system;
    }
}

// -------------------------------------------------------------- availability

struct UnavailableCase {
    const char* name;
    // JSON fed to setModel, describing availability and supported locales.
    const char* state;
    const char* code;
    const char* message;
};

// Lets gtest name a failing case by its short name instead of dumping the struct.
void PrintTo(const UnavailableCase& unavailable, std::ostream* out) { *out << unavailable.name; }

class Unavailable : public ChaptersTwin, public ::testing::WithParamInterface<UnavailableCase> {};

// Because the request is read first, the analyze lines report the schema of the request they read
// and consume all input. The doctor reads nothing, reports 1, and gets the same code and message.
TEST_P(Unavailable, EveryCommandReportsTheReasonWithTheRequestsSchemaVersion) {
    setModel(GetParam().state);
    struct Command {
        std::vector<std::string> arguments;
        std::string input;
        int schemaVersion;
    };
    const Command commands[] = {
        {{"--doctor"}, "", 1},
        {{"--analyze"}, schema1Request(oneSegment), 1},
        {{"--analyze"}, schema2Request(oneSegment, "null"), 2},
    };
    for (const Command& command : commands) {
        TwinRun run = this->run(command.arguments, command.input);
        expectEnvelope(run, "unavailable", command.schemaVersion);
        EXPECT_EQ(run.string("code"), GetParam().code);
        EXPECT_EQ(run.string("message"), GetParam().message);
        EXPECT_EQ(run.durationMs(), 0);
        EXPECT_EQ(run.line.find("{\"code\":"), 0u);
        EXPECT_EQ(run.unreadInputBytes, 0u) << "the chapters program reads the request first";
    }
    EXPECT_TRUE(modelCalls().empty());
}

// An empty segment array fails validation before availability is consulted, so invalid_input wins
// and the line keeps schemaVersion 1.
TEST_P(Unavailable, ABadRequestIsStillReportedAsInvalidInput) {
    setModel(GetParam().state);
    TwinRun run = this->run({"--analyze"}, schema2Request("[]", "null"));
    expectEnvelope(run, "failed", 1);
    EXPECT_EQ(run.string("code"), "invalid_input");
    EXPECT_EQ(run.string("message"), chapterFailure);
}

// The last three cases fix the precedence. A model that is not ready reports model_not_ready even
// with an empty locale list. An available model without English, or a state with only an empty
// locale list, reports unsupported_language.
INSTANTIATE_TEST_SUITE_P(
    Reasons, Unavailable,
    ::testing::Values(
        UnavailableCase{"DeviceNotEligible", R"({"availability":"deviceNotEligible"})", "device_not_eligible",
                        "This Mac does not support the Apple on-device model."},
        UnavailableCase{"AppleIntelligenceNotEnabled", R"({"availability":"appleIntelligenceNotEnabled"})",
                        "apple_intelligence_not_enabled",
                        "Enable Apple Intelligence in System Settings to analyze chapters."},
        UnavailableCase{"ModelNotReady", R"({"availability":"modelNotReady"})", "model_not_ready",
                        "The Apple on-device model is not ready. Check Apple Intelligence in System Settings, then "
                        "retry."},
        UnavailableCase{"AnotherReason", R"({"availability":"somethingNew"})", "unknown_unavailability",
                        "Apple chapter analysis is unavailable. Retry later."},
        UnavailableCase{"ModelNotReadyNorForEnglish", R"({"availability":"modelNotReady","supportedLocales":[]})",
                        "model_not_ready",
                        "The Apple on-device model is not ready. Check Apple Intelligence in System Settings, then "
                        "retry."},
        UnavailableCase{"EnglishUnsupported", R"({"availability":"available","supportedLocales":["fr-FR"]})",
                        "unsupported_language", "The installed Apple model does not support English chapters."},
        UnavailableCase{"NoLocales", R"({"supportedLocales":[]})", "unsupported_language",
                        "The installed Apple model does not support English chapters."}),
    [](const ::testing::TestParamInfo<UnavailableCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------- doctor

TEST_F(ChaptersTwin, DoctorReportsTheLimitsWithoutReadingStandardInput) {
    // The machine file's version and build are combined into the osVersion string the doctor
    // reports.
    machine.write("machine", R"({"osVersion":"26.1","osBuild":"25B78"})");
    const std::string waiting = schema1Request(oneSegment);
    TwinRun run = this->run({"--doctor"}, waiting);
    // The doctor line is written with sorted keys, modelVersion is null, and the request limit
    // appears as 4000 bytes.
    EXPECT_EQ(run.line,
              R"({"durationMs":0,"grounding":"source-boundaries","maximumRequestBytes":4000,)"
              R"x("maximumResponseTokens":640,"modelVersion":null,"osVersion":"Version 26.1 (Build 25B78)",)x"
              R"("processingLocation":"on-device","promptVersion":"meeting-chapters-continuity-v2",)"
              R"("providerId":"apple-foundation-models","schemaVersion":1,"status":"available",)"
              R"("supportedRequestSchemas":[1,2],"task":"meeting-chapters","useCase":"general"})");
    EXPECT_EQ(run.unreadInputBytes, waiting.size());
    EXPECT_TRUE(modelCalls().empty()) << "the doctor asks the model nothing";
}

// ------------------------------------------------------------ request reading

// A valid schema-1 request padded with blanks after its object to exactly `size` bytes.
std::string paddedRequest(std::size_t size) {
    // size must be at least the request's own length, or the subtraction wraps around.
    std::string request = schema1Request(oneSegment);
    request.append(size - request.size(), ' ');
    return request;
}

// A request of exactly 4000 bytes, its blank padding included, completes whether it arrives whole,
// in 7-byte pieces or byte by byte.
TEST_F(ChaptersTwin, ARequestOf4000BytesIsJudged) {
    for (std::size_t chunk : {std::size_t{4000}, std::size_t{7}, std::size_t{1}}) {
        TwinRun run = this->run({"--analyze"}, paddedRequest(4000), chunk);
        EXPECT_EQ(run.string("status"), "completed") << "in chunks of " << chunk;
        EXPECT_EQ(run.unreadInputBytes, 0u);
    }
}

// Reading stops at the 4001st byte, one past the limit, which is enough to prove the request is
// too large. For example, 9000 bytes leaves 4999 unread.
TEST_F(ChaptersTwin, ARequestOverTheLimitIsRejectedAndTheRestStaysUnread) {
    for (std::size_t size : {std::size_t{4001}, std::size_t{4002}, std::size_t{9000}}) {
        TwinRun run = this->run({"--analyze"}, paddedRequest(size));
        expectEnvelope(run, "failed", 1);
        EXPECT_EQ(run.string("code"), "invalid_input") << size;
        EXPECT_EQ(run.string("message"), chapterFailure);
        EXPECT_EQ(run.durationMs(), 0);
        EXPECT_EQ(run.unreadInputBytes, size - 4001) << "nothing past the 4001st byte is read";
    }
    // Delivered in pieces, the reads still stop at the 4001st byte: after 3990
    // bytes the program asks for 11 more, not for the 2010 that then wait.
    for (const auto& [chunk, pause] : {std::pair{std::size_t{333}, 0}, std::pair{std::size_t{3990}, 200}}) {
        // The pause holds back the later pieces, so the size of each read can be observed.
        TwinRun run = this->run({"--analyze"}, paddedRequest(6000), chunk, std::chrono::milliseconds(pause));
        EXPECT_EQ(run.string("code"), "invalid_input");
        EXPECT_EQ(run.unreadInputBytes, 6000u - 4001u) << "in chunks of " << chunk;
    }
    EXPECT_TRUE(modelCalls().empty());
}

// Empty and blank input, arrays, scalars, a truncated object, two objects, a trailing comma and
// bytes that form no JSON object all fail the same way, without a model call.
TEST_F(ChaptersTwin, InputThatIsNotAJsonObjectIsInvalid) {
    for (const std::string& input : {std::string(), std::string("   "), std::string("[]"), std::string("[{}]"),
                                     std::string("\"en-US\""), std::string("1"), std::string("null"),
                                     std::string("true"), std::string("{"), std::string("{} {}"),
                                     std::string("{\"schemaVersion\":1,}"), std::string("\xff\xfe{}")}) {
        TwinRun run = this->run({"--analyze"}, input);
        expectEnvelope(run, "failed", 1);
        EXPECT_EQ(run.string("code"), "invalid_input") << "input: " << input;
        EXPECT_EQ(run.durationMs(), 0);
    }
}

// ------------------------------------------------------------ text encodings

struct EncodingCase {
    const char* name;
    std::size_t unitBytes;  // 2 for UTF-16, 4 for UTF-32
    bool bigEndian;
    bool byteOrderMark;
};

void PrintTo(const EncodingCase& test, std::ostream* out) { *out << test.name; }

// UTF-8 text re-encoded as the case says.
std::string encoded(const std::string& utf8, const EncodingCase& encoding) {
    std::vector<char32_t> units;
    if (encoding.unitBytes == 2) {
        // value() throws if the conversion fails; these tests only pass valid UTF-8.
        const std::u16string utf16 = foundation::toUtf16(utf8).value();
        units.assign(utf16.begin(), utf16.end());
    } else {
        const std::u32string scalars = foundation::scalars(utf8);
        units.assign(scalars.begin(), scalars.end());
    }
    // The byte order mark goes before the first unit and is then encoded like any other unit.
    if (encoding.byteOrderMark) units.insert(units.begin(), 0xFEFF);
    std::string bytes;
    for (const char32_t unit : units) {
        for (std::size_t i = 0; i < encoding.unitBytes; ++i) {
            const std::size_t byte = encoding.bigEndian ? encoding.unitBytes - 1 - i : i;
            bytes.push_back(static_cast<char>((unit >> (8 * byte)) & 0xFF));
        }
    }
    return bytes;
}

class EncodedRequest : public ChaptersTwin, public ::testing::WithParamInterface<EncodingCase> {};

// The same request sent as UTF-8 and re-encoded must give an equal answer, apart from the timing,
// and an identical prompt for the model. The request mixes JSON escape sequences with raw
// multibyte UTF-8.
TEST_P(EncodedRequest, IsAnsweredAsTheSameRequestInUtf8) {
    // The scripted model content answers both runs, so the answers can be compared.
    scriptContent(R"({"type":"noSubstantiveChapters"})");
    const std::string request =
        schema1Request(R"([{"reference":"p1","text":"Caf\u00e9 opens Monday \ud83d\ude00."},)"
                       "{\"reference\":\"p2\",\"text\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80 stays.\"}]");
    TwinRun inUtf8 = run({"--analyze"}, request);
    TwinRun inOther = run({"--analyze"}, encoded(request, GetParam()));
    EXPECT_EQ(inOther.string("status"), "completed") << inOther.line;
    inUtf8.answer.erase("durationMs");
    inOther.answer.erase("durationMs");
    EXPECT_EQ(inOther.answer, inUtf8.answer);
    const std::vector<foundation::JsonObject> calls = modelCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(*calls[1].find("prompt"), *calls[0].find("prompt"));
}

TEST_P(EncodedRequest, TheLimitCountsTheBytesAsReceived) {
    // Whole characters up to 4000 bytes in this encoding are judged; one more is
    // rejected although its UTF-8 form would be far below the limit.
    const std::size_t markBytes = GetParam().byteOrderMark ? GetParam().unitBytes : 0;
    // With a mark, UTF-16 fits (4000 - 2) / 2 = 1999 characters, exactly 4000 bytes. UTF-32 fits
    // (4000 - 4) / 4 = 999 characters. Without a mark, UTF-32 fits 1000.
    const std::size_t fitting = (4000 - markBytes) / GetParam().unitBytes;
    for (const auto& [characters, status] : {std::pair{fitting, "completed"}, std::pair{fitting + 1, "failed"}}) {
        std::string request = schema1Request(oneSegment);
        // The request is ASCII, so blank padding up to `characters` bytes gives exactly that many
        // characters.
        request.append(characters - request.size(), ' ');
        const std::string input = encoded(request, GetParam());
        TwinRun run = this->run({"--analyze"}, input);
        EXPECT_EQ(run.string("status"), status) << characters << " characters";
        // For example, little-endian UTF-32 without a mark sends 1001 characters as 4004 bytes,
        // leaving 3 unread.
        EXPECT_EQ(run.unreadInputBytes, input.size() > 4001 ? input.size() - 4001 : 0);
    }
}

// Covers both unit sizes and both byte orders, each with and without a mark.
INSTANTIATE_TEST_SUITE_P(Encodings, EncodedRequest,
                         ::testing::Values(EncodingCase{"Utf16BigEndian", 2, true, false},
                                           EncodingCase{"Utf16LittleEndianWithMark", 2, false, true},
                                           EncodingCase{"Utf32BigEndianWithMark", 4, true, true},
                                           EncodingCase{"Utf32LittleEndian", 4, false, false}),
                         [](const ::testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

// ------------------------------------------------------------------- bundle

TEST(ChaptersBundle, CarriesNameExecutableVersionAndIdentifier) {
    // Checks the bundle's name and display name against its executable, version and identifier.
    analysis::testing::expectBundle("tarnel-meeting-chapters", "Tarnel Meeting Chapters");
}

}  // namespace
}  // namespace chapters::testing
