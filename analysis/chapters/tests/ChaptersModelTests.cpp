// The chapters twin's model call: what it asks, how the answer becomes the
// completed payload, and how every error of the model becomes a failure code on
// both sides of macOS 27.

#include "ChaptersTwin.h"

#include <gmock/gmock.h>

#include <filesystem>

#include <chapters/ChapterAnswers.h>
#include <chapters/ChaptersPrompt.h>

namespace chapters::testing {
namespace {

using foundation::JsonValue;

// The one message every failed model call must carry, whatever its code, schema or system version;
// ModelErrors and Unconvertible both compare against it character for character.
constexpr const char* modelFailure =
    "Apple could not analyze this transcript. Your transcript and previous chapters are unchanged. Try again.";

// ------------------------------------------------------------- the call asked

// Segments written text-first, with a slash, quotes and non-ASCII text: the
// prompt writes each passage reference-first, "/" as "\/", UTF-8 unescaped.
const std::string promptSegments =
    R"([{"text":"Dock \"B\" opens 6/14.","reference":"p1"},{"reference":"p-2_x","text":"Caf\u00e9 budget"}])";
// The prompt is compared byte for byte with this text, so any change in key order, slash escaping
// or UTF-8 output in the prompt writer fails every ModelCall case.
const std::string promptPassages =
    R"([{"reference":"p1","text":"Dock \"B\" opens 6\/14."},{"reference":"p-2_x","text":"Café budget"}])";

// One ModelCall parameter: a request, the exact prompt it must produce, and the schemaVersion the
// completed line must report.
struct CallCase {
    const char* name;
    std::string request;
    std::string prompt;
    int schemaVersion;
};

// gtest prints a parameter with PrintTo in failure messages; printing only the name keeps the long
// JSON requests out of that output.
void PrintTo(const CallCase& call, std::ostream* out) { *out << call.name; }

// Schema 1 prompts hold only the passages. Schema 2 prompts always carry a CONTEXT_ONLY section
// before NEW_PASSAGES, with a null context written as the literal "null". A context object is
// written back with previousHeading before text and "/" as "\/", whatever its order in the
// request. A null previousHeading stays in the prompt as null instead of being dropped.
std::vector<CallCase> callCases() {
    return {
        {"Schema1", schema1Request(promptSegments),
         "Analyze these quoted JSON transcript passages and select their reference IDs:\n" + promptPassages, 1},
        {"Schema2WithoutContext", schema2Request(promptSegments, "null"),
         "CONTEXT_ONLY (not new input; no selectable references):\nnull\n"
         "NEW_PASSAGES (the only selectable references):\n" +
             promptPassages,
         2},
        {"Schema2WithContext",
         schema2Request(promptSegments, R"({"text":"We said \"dock\" / ramp.","previousHeading":"Dock access"})"),
         "CONTEXT_ONLY (not new input; no selectable references):\n"
         R"({"previousHeading":"Dock access","text":"We said \"dock\" \/ ramp."})"
         "\nNEW_PASSAGES (the only selectable references):\n" +
             promptPassages,
         2},
        {"Schema2WithContextWithoutHeading",
         schema2Request(promptSegments, R"({"previousHeading":null,"text":"Earlier."})"),
         "CONTEXT_ONLY (not new input; no selectable references):\n"
         R"({"previousHeading":null,"text":"Earlier."})"
         "\nNEW_PASSAGES (the only selectable references):\n" +
             promptPassages,
         2},
    };
}

// Parameterized over CallCase; each case gets a fresh twin from the ChaptersTwin fixture.
class ModelCall : public ChaptersTwin, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ModelCall, AsksExactlyThePromptInstructionsSchemaAndOptions) {
    const CallCase& call = GetParam();
    struct System {
        const char* version;
        const char* initializer;
    };
    // Two versions on each side of 27.0 make either end of the boundary fail here: before 27 the
    // options must be built with the "sampling" initializer, from 27 on with "samplingMode".
    for (const System& system : {System{"26.0", "sampling"}, System{"26.4", "sampling"},
                                 System{"27.0", "samplingMode"}, System{"27.2.1", "samplingMode"}}) {
        // Cleared on every pass so a log left by an earlier version in this loop cannot be counted
        // along with this run's call.
        std::filesystem::remove(machine.root() / "foundationmodels.log");
        setSystem(system.version);
        TwinRun run = this->run({"--analyze"}, call.request);
        EXPECT_EQ(run.string("status"), "completed") << run.line;
        EXPECT_EQ(run.integer("schemaVersion"), call.schemaVersion);

        // Set after the status checks, so only the model-call expectation below is tagged with the
        // version; the two checks above print the whole line instead.
        SCOPED_TRACE(std::string("macOS ") + system.version);
        const std::string_view expectedInstructions = call.schemaVersion == 1 ? instructions : contextualInstructions;
        // The expected call pairs the instructions with the JSON schema of the generated type for
        // the same schema version, so a schema 2 request checked against the schema 1 type fails.
        // The literal 640 is expected unchanged for every version and schema.
        expectOneModelCall({call.prompt, std::string(expectedInstructions),
                            call.schemaVersion == 1 ? Chapters::generationSchema().jsonSchema()
                                                    : ContextualChapters::generationSchema().jsonSchema(),
                            640, system.initializer});
    }
}

// The test name is taken from CallCase.name, so names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, ModelCall, ::testing::ValuesIn(callCases()),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ completed lines

struct AnswerCase {
    // Used as the test name and in PrintTo.
    const char* name;
    // Chooses the request builder and the schemaVersion the completed line must report.
    int schemaVersion;
    std::optional<std::string> content;  // nullopt: the model answers unscripted
    std::string payload;                 // the expected answer keys as a JSON object
};

void PrintTo(const AnswerCase& answer, std::ostream* out) { *out << answer.name; }

class Answers : public ChaptersTwin, public ::testing::WithParamInterface<AnswerCase> {};

// Each case scripts the model's content, or leaves it unscripted, and checks that the completed
// line carries the model's chapters as given.
TEST_P(Answers, PassTheModelsChaptersThroughUnchanged) {
    const AnswerCase& answer = GetParam();
    // With no scripted content the twin's model answers on its own; the Unscripted cases expect
    // that to come out as a non-substantive answer with no chapters.
    if (answer.content) scriptContent(*answer.content);
    const std::string request =
        answer.schemaVersion == 1 ? schema1Request(oneSegment) : schema2Request(oneSegment, "null");
    TwinRun run = this->run({"--analyze"}, request);
    EXPECT_EQ(run.string("status"), "completed") << run.line;
    EXPECT_EQ(run.integer("schemaVersion"), answer.schemaVersion);
    EXPECT_GT(run.durationMs(), 0);
    // Comparing with 0, not just with npos, requires chapters to be the very first key of the
    // line.
    EXPECT_EQ(run.line.find("{\"chapters\":"), 0u) << "the first key of a completed line is chapters";
    // A completed line carries neither a failure code nor a message.
    EXPECT_EQ(run.answer.find("code"), nullptr);
    EXPECT_EQ(run.answer.find("message"), nullptr);

    // Only the three answer keys are compared. A key missing from the expected payload must also
    // be missing from the line, so continuesPrevious showing up in a schema 1 answer fails.
    const foundation::JsonObject expected = foundation::parseJson(answer.payload).asObject();
    for (const char* key : {"isSubstantive", "continuesPrevious", "chapters"}) {
        const JsonValue* want = expected.find(key);
        const JsonValue* got = run.answer.find(key);
        if (want == nullptr) {
            EXPECT_EQ(got, nullptr) << key << " is not part of this payload";
        } else {
            // ASSERT ends the test before a null got would be dereferenced below.
            ASSERT_NE(got, nullptr) << key;
            EXPECT_EQ(*got, *want) << key << " in " << run.line;
        }
    }
}

// Chapters that no request rule would accept: an empty heading, a repeated start reference, a
// ten-word heading, the reference "zz" that no segment has, a reference ending in a line feed, and
// a heading with "<". GuidesBrokenSchema1 expects all five back unchanged, so the model's output
// is not checked against the request rules.
const char* fiveChapters =
    R"([{"heading":"","startReference":"p9"},{"heading":"Dock","startReference":"p9"},)"
    R"({"heading":"one two three four five six seven eight nine ten","startReference":"zz"},)"
    R"({"heading":"Dock","startReference":"p1"},{"heading":"<b>","startReference":"p1\n"}])";

// The discriminator decides the result. For noSubstantiveChapters any value is discarded and an
// empty list is reported, and schema 2 needs no value at all. continuesPrevious true is kept even
// when the context is null. A startReference found in no segment passes through as it is.
INSTANTIATE_TEST_SUITE_P(
    Chapters, Answers,
    ::testing::Values(
        AnswerCase{"UnscriptedSchema1", 1, std::nullopt, R"({"isSubstantive":false,"chapters":[]})"},
        AnswerCase{"UnscriptedSchema2", 2, std::nullopt,
                   R"({"isSubstantive":false,"continuesPrevious":false,"chapters":[]})"},
        AnswerCase{"SubstantiveSchema1", 1,
                   R"({"type":"substantiveChapters","value":{"chapters":[{"heading":"Loading dock access",)"
                   R"("startReference":"p1"},{"heading":"Volunteer training","startReference":"p1"}]}})",
                   R"({"isSubstantive":true,"chapters":[{"heading":"Loading dock access","startReference":"p1"},)"
                   R"({"heading":"Volunteer training","startReference":"p1"}]})"},
        AnswerCase{"NoSubstantiveSchema1IgnoresOtherProperties", 1,
                   R"({"type":"noSubstantiveChapters","value":{"chapters":[{"heading":"x","startReference":"p1"}]}})",
                   R"({"isSubstantive":false,"chapters":[]})"},
        AnswerCase{"SubstantiveSchema2ContinuesWithoutAPreviousHeading", 2,
                   R"({"type":"substantiveChapters","value":{"continuesPrevious":true,)"
                   R"("chapters":[{"heading":"Dock access","startReference":"p1"}]}})",
                   R"({"isSubstantive":true,"continuesPrevious":true,)"
                   R"("chapters":[{"heading":"Dock access","startReference":"p1"}]})"},
        AnswerCase{"NoSubstantiveSchema2", 2, R"({"type":"noSubstantiveChapters"})",
                   R"({"isSubstantive":false,"continuesPrevious":false,"chapters":[]})"},
        AnswerCase{"GuidesBrokenSchema1", 1,
                   std::string(R"({"type":"substantiveChapters","value":{"chapters":)") + fiveChapters + "}}",
                   std::string(R"({"isSubstantive":true,"chapters":)") + fiveChapters + "}"},
        AnswerCase{"GuidesBrokenSchema2", 2,
                   R"({"type":"substantiveChapters","value":{"continuesPrevious":false,"chapters":[]}})",
                   R"({"isSubstantive":true,"continuesPrevious":false,"chapters":[]})"},
        AnswerCase{"ForeignStartReference", 2,
                   R"({"type":"substantiveChapters","value":{"chapters":[{"startReference":"nowhere",)"
                   R"("heading":"Elsewhere"}],"continuesPrevious":false}})",
                   R"({"isSubstantive":true,"continuesPrevious":false,)"
                   R"("chapters":[{"heading":"Elsewhere","startReference":"nowhere"}]})"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Pins the whole schema 2 completed line: the set of keys, their alphabetical order and every
// fixed value except the measured duration.
TEST_F(ChaptersTwin, ACompletedSchema2LineReadsAsTheHostExpects) {
    scriptContent(R"({"type":"substantiveChapters","value":{"continuesPrevious":false,)"
                  R"("chapters":[{"heading":"Loading dock access","startReference":"p1"}]}})");
    TwinRun run = this->run({"--analyze"}, schema2Request(oneSegment, "null"));
    // The measured time varies: put a placeholder in place of its digits.
    std::string line = run.line;
    // 13 is the length of "durationMs": with its quotes and colon (1 + 10 + 1 + 1). Everything
    // from that point up to the next comma is replaced by D; for example "durationMs":37, becomes
    // "durationMs":D,.
    const std::size_t digits = line.find("\"durationMs\":") + 13;
    line.replace(digits, line.find(',', digits) - digits, "D");
    EXPECT_EQ(line,
              R"({"chapters":[{"heading":"Loading dock access","startReference":"p1"}],"continuesPrevious":false,)"
              R"("durationMs":D,"grounding":"source-boundaries","isSubstantive":true,)"
              R"("processingLocation":"on-device","providerId":"apple-foundation-models","schemaVersion":2,)"
              R"("status":"completed","task":"meeting-chapters","useCase":"general"})");
}

// ---------------------------------------------------------------- model errors

struct ErrorCase {
    // Name of the error type as handed to scriptError.
    const char* type;
    // The case within that type; empty for types that are scripted without one.
    const char* errorCase;
    // Expected code on systems before 27.0.
    const char* beforeMacOS27;
    // Expected code on 27.0 and later.
    const char* fromMacOS27;
};

// Prints a parameter in gtest failure messages as type.case.
std::ostream& operator<<(std::ostream& out, const ErrorCase& error) {
    return out << error.type << "." << error.errorCase;
}

class ModelErrors : public ChaptersTwin, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ModelErrors, MapToTheirCodeOnEachSideOfMacOS27) {
    const ErrorCase& error = GetParam();
    // Scripted once; each of the four runs below meets the same error.
    scriptError(error.type, error.errorCase);
    struct Side {
        const char* system;
        const char* code;
        int schemaVersion;
    };
    // Each side is run with both schema versions, so the code depends only on the system version
    // and never on the schema.
    for (const Side& side : {Side{"26.0", error.beforeMacOS27, 1}, Side{"26.3", error.beforeMacOS27, 2},
                             Side{"27.0", error.fromMacOS27, 2}, Side{"27.1", error.fromMacOS27, 1}}) {
        setSystem(side.system);
        const std::string request =
            side.schemaVersion == 1 ? schema1Request(oneSegment) : schema2Request(oneSegment, "null");
        TwinRun run = this->run({"--analyze"}, request);
        EXPECT_EQ(run.string("status"), "failed") << run.line;
        EXPECT_EQ(run.string("code"), side.code) << "on macOS " << side.system;
        EXPECT_EQ(run.string("message"), modelFailure);
        EXPECT_EQ(run.integer("schemaVersion"), side.schemaVersion);
        // A positive duration on a failure shows the time was measured around the model call.
        // invalid_input lines instead report 0.
        EXPECT_GT(run.durationMs(), 0) << "measured after a model call";
        // A failure never carries partial chapters.
        EXPECT_EQ(run.answer.find("chapters"), nullptr) << "no partial answer";
    }
}

// The generic code for any error that has no specific mapping on a given side.
constexpr const char* failed = "generation_failed";

// Before 27 only LanguageModelSession.GenerationError cases get specific codes. From 27 on those
// all become generation_failed, and the LanguageModelError, SystemLanguageModel.Error,
// LanguageModelSession.Error and GeneratedContent.ParsingError cases get specific codes instead.
// For example, rateLimited gives generation_rate_limited on both sides, but through a different
// type on each. An unknown case ("somethingNew") and the type "other" give generation_failed
// everywhere.
INSTANTIATE_TEST_SUITE_P(
    Errors, ModelErrors,
    ::testing::Values(
        ErrorCase{"LanguageModelSession.GenerationError", "exceededContextWindowSize",
                  "generation_context_size_exceeded", failed},
        ErrorCase{"LanguageModelSession.GenerationError", "assetsUnavailable", "generation_assets_unavailable", failed},
        ErrorCase{"LanguageModelSession.GenerationError", "guardrailViolation", "generation_guardrail_violation",
                  failed},
        ErrorCase{"LanguageModelSession.GenerationError", "unsupportedGuide", "generation_unsupported_guide", failed},
        ErrorCase{"LanguageModelSession.GenerationError", "unsupportedLanguageOrLocale",
                  "generation_unsupported_language_or_locale", failed},
        ErrorCase{"LanguageModelSession.GenerationError", "decodingFailure", "generation_decoding_failure", failed},
        ErrorCase{"LanguageModelSession.GenerationError", "rateLimited", "generation_rate_limited", failed},
        ErrorCase{"LanguageModelSession.GenerationError", "concurrentRequests", "generation_concurrent_requests",
                  failed},
        ErrorCase{"LanguageModelSession.GenerationError", "refusal", "generation_refusal", failed},
        ErrorCase{"LanguageModelSession.GenerationError", "somethingNew", failed, failed},
        ErrorCase{"LanguageModelError", "contextSizeExceeded", failed, "generation_context_size_exceeded"},
        ErrorCase{"LanguageModelError", "rateLimited", failed, "generation_rate_limited"},
        ErrorCase{"LanguageModelError", "guardrailViolation", failed, "generation_guardrail_violation"},
        ErrorCase{"LanguageModelError", "refusal", failed, "generation_refusal"},
        ErrorCase{"LanguageModelError", "unsupportedCapability", failed, "generation_unsupported_capability"},
        ErrorCase{"LanguageModelError", "unsupportedTranscriptContent", failed,
                  "generation_unsupported_transcript_content"},
        ErrorCase{"LanguageModelError", "unsupportedGenerationGuide", failed, "generation_unsupported_guide"},
        ErrorCase{"LanguageModelError", "unsupportedLanguageOrLocale", failed,
                  "generation_unsupported_language_or_locale"},
        ErrorCase{"LanguageModelError", "timeout", failed, "generation_timeout"},
        ErrorCase{"LanguageModelError", "somethingNew", failed, failed},
        ErrorCase{"SystemLanguageModel.Error", "assetsUnavailable", failed, "generation_assets_unavailable"},
        ErrorCase{"SystemLanguageModel.Error", "somethingNew", failed, failed},
        ErrorCase{"LanguageModelSession.Error", "concurrentRequests", failed, "generation_concurrent_requests"},
        ErrorCase{"LanguageModelSession.Error", "transcriptMutationWhileResponding", failed,
                  "generation_transcript_mutation"},
        ErrorCase{"LanguageModelSession.Error", "somethingNew", failed, failed},
        ErrorCase{"GeneratedContent.ParsingError", "", failed, "generation_decoding_failure"},
        ErrorCase{"other", "", failed, failed}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
        // For example "LanguageModelSession.GenerationError" and "refusal" become
        // LanguageModelSession_GenerationError_refusal. An empty case leaves a trailing
        // underscore, as in GeneratedContent_ParsingError_.
        std::string name = std::string(info.param.type) + "_" + info.param.errorCase;
        for (char& c : name) {
            // The cast to unsigned char keeps std::isalnum defined for bytes above 127; every
            // character other than a letter or digit becomes '_', which gtest accepts in test
            // names.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// ------------------------------------------------------ answers that do not convert

struct UnconvertibleCase {
    const char* name;
    int schemaVersion;
    // Content the model returns, scripted as is.
    const char* content;
};

void PrintTo(const UnconvertibleCase& answer, std::ostream* out) { *out << answer.name; }

class Unconvertible : public ChaptersTwin, public ::testing::WithParamInterface<UnconvertibleCase> {};

TEST_P(Unconvertible, IsADecodingFailureOnBothSidesOfMacOS27) {
    const UnconvertibleCase& answer = GetParam();
    scriptContent(answer.content);
    const std::string request =
        answer.schemaVersion == 1 ? schema1Request(oneSegment) : schema2Request(oneSegment, "null");
    // Runs the request on both sides of 27.0 and returns each run. Unlike an invalid_input line,
    // this failure keeps the request's own schemaVersion.
    for (const TwinRun& run :
         expectFailedOnBothSidesOfMacOS27({"--analyze"}, request, "generation_decoding_failure", modelFailure)) {
        EXPECT_EQ(run.integer("schemaVersion"), answer.schemaVersion);
    }
}

// The discriminator must be a string matching exactly, with case counted, so "SubstantiveChapters"
// fails. substantiveChapters needs a value even though noSubstantiveChapters does not. Schema 2
// requires continuesPrevious to be a boolean.
INSTANTIATE_TEST_SUITE_P(
    Answers, Unconvertible,
    ::testing::Values(
        UnconvertibleCase{"UnknownDiscriminatorSchema1", 1, R"({"type":"summary","value":{"chapters":[]}})"},
        UnconvertibleCase{"UnknownDiscriminatorSchema2", 2, R"({"type":"SubstantiveChapters"})"},
        UnconvertibleCase{"EmptyDiscriminator", 1, R"({"type":""})"},
        UnconvertibleCase{"DiscriminatorNotAString", 2, R"({"type":1})"},
        UnconvertibleCase{"NoDiscriminator", 1, R"({"value":{"chapters":[]}})"},
        UnconvertibleCase{"NotAStructure", 1, R"(["noSubstantiveChapters"])"},
        UnconvertibleCase{"SubstantiveWithoutValue", 1, R"({"type":"substantiveChapters"})"},
        UnconvertibleCase{"ChaptersNotAList", 1, R"({"type":"substantiveChapters","value":{"chapters":"p1"}})"},
        UnconvertibleCase{"ChapterWithoutStartReference", 1,
                          R"({"type":"substantiveChapters","value":{"chapters":[{"heading":"Dock"}]}})"},
        UnconvertibleCase{"HeadingNotAString", 1,
                          R"({"type":"substantiveChapters","value":{"chapters":[{"heading":5,"startReference":"p1"}]}})"},
        UnconvertibleCase{"WithoutContinuesPrevious", 2, R"({"type":"substantiveChapters","value":{"chapters":[]}})"},
        UnconvertibleCase{"ContinuesPreviousNotABoolean", 2,
                          R"({"type":"substantiveChapters","value":{"continuesPrevious":"no","chapters":[]}})"}),
    [](const ::testing::TestParamInfo<UnconvertibleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace chapters::testing
