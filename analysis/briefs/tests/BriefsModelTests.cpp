// The briefs twin's model call: what it asks in each phase, and the checks every
// answer passes before the extraction is written.

#include "BriefsTwin.h"

#include <frame/testing/AnswerCases.h>
#include <frame/testing/RequestCases.h>

#include <filesystem>

#include <briefs/BriefAnswers.h>
#include <briefs/MeetingBriefsHelper.h>

namespace briefs::testing {
namespace {

using foundation::JsonValue;

// Runs both phases, each on a different simulated system version. Each expects the initializer
// name that version records, the phase's instructions, the full schema and the request's own token
// limit. The log is deleted first, so expectOneModelCall sees only the current run's call.
TEST_F(BriefsTwin, AsksExactlyThePromptInstructionsSchemaAndOptionsOfEachPhase) {
    // The leading spaces and trailing newline show that the prompt is not trimmed before the model
    // call.
    const std::string quoted = "  " + meetingJson + "\n";
    struct Case {
        const char* phase;
        const char* system;
        const std::string& instructions;
        int tokens;
        const char* initializer;
    };
    for (const Case& call : {Case{"extract", "26.0", extractInstructions, 256, "sampling"},
                             Case{"synthesize", "27.0", synthesizeInstructions, 768, "samplingMode"}}) {
        std::filesystem::remove(machine.root() / "foundationmodels.log");
        setSystem(call.system);
        SCOPED_TRACE(std::string(call.phase) + " on macOS " + call.system);
        TwinRun run = this->run({"--generate"}, briefsRequest(call.phase, quoted, R"(["S1"])", call.tokens));
        EXPECT_EQ(run.string("status"), "completed") << run.line;
        // The prompt is sent untrimmed, with the request's response limit.
        expectOneModelCall({"Phase: " + std::string(call.phase) + "\nQuoted meeting JSON:\n" + quoted,
                            call.instructions, BriefExtraction::generationSchema().jsonSchema(), call.tokens,
                            call.initializer});
    }
}

// By default a case cites five known IDs, S1 to S5, in the extract phase; synthesize cases replace
// the IDs with an empty list.
struct AnswerCase {
    std::string name;
    std::string answer;                   // the scripted content
    std::optional<std::string> written;   // the extraction (JSON), or nullopt for invalid_output
    std::string references = R"(["S1","S2","S3","S4","S5"])";
    std::string phase = "extract";
};

std::ostream& operator<<(std::ostream& out, const AnswerCase& answer) { return out << answer.name; }

// The text must already be a JSON literal with its quotes; the references default to ["S1"].
std::string fact(const std::string& text, const std::string& references = R"(["S1"])") {
    return R"({"text":)" + text + R"(,"references":)" + references + "}";
}
// A list of count identical facts; a count of 0 gives "[]".
std::string facts(const std::string& text, std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + fact(text);
    return list + "]";
}
// An empty argument leaves the key out, while "null" writes JSON null; both cases must be written
// as null.
std::string action(const std::string& owner, const std::string& deadline) {
    std::string object = R"({"text":"Send the keys.","references":["S2"])";
    if (!owner.empty()) object += R"(,"owner":)" + owner;
    if (!deadline.empty()) object += R"(,"deadline":)" + deadline;
    return "[" + object + "}]";
}
using analysis::testing::repeated;
// The expected extraction always starts with schemaVersion 1, and lists not given default to
// empty.
std::string written(const std::string& summary, const std::string& decisions = "[]",
                    const std::string& actionItems = "[]", const std::string& openQuestions = "[]") {
    return R"({"schemaVersion":1,"summary":)" + summary + R"(,"decisions":)" + decisions + R"(,"actionItems":)" +
           actionItems + R"(,"openQuestions":)" + openQuestions + "}";
}

// Counts and limits are checked at their edges. SevenFacts is 2+2+2+1 = 7, which exceeds the total
// of 6. Text240Emoji repeats a thumbs-up with a skin-tone modifier 240 times, 480 scalars but 240
// clusters, so it passes; 241 plain thumbs-ups fail. Text240CharactersAfterTrimming has two
// leading spaces and a newline around 240 letters, and trimming brings it back to the limit.
std::vector<AnswerCase> answerCases() {
    const std::string dock = R"("The dock opens at six.")";
    return {
        {"AllEmpty", extraction("[]"), written("[]")},
        {"OneFactEach", extraction(facts(dock, 1), facts(dock, 1), action(R"("Ana")", R"("Friday")"), facts(dock, 1)),
         written(facts(dock, 1), facts(dock, 1),
                 R"([{"text":"Send the keys.","references":["S2"],"owner":"Ana","deadline":"Friday"}])",
                 facts(dock, 1))},
        {"SixFacts", extraction(facts(dock, 2), facts(dock, 2), "[]", facts(dock, 2)),
         written(facts(dock, 2), facts(dock, 2), "[]", facts(dock, 2))},
        {"SevenFacts",
         extraction(facts(dock, 2), facts(dock, 2), R"([{"text":"a","references":["S1"]},{"text":"b","references":["S1"]}])",
                    facts(dock, 1)),
         std::nullopt},
        {"ThreeInOneSection", extraction(facts(dock, 3)), std::nullopt},
        {"TextTrimmed", extraction("[" + fact(R"(" \n The dock opens at six.\t ")") + "]"), written(facts(dock, 1))},
        {"Text240Characters", extraction("[" + fact('"' + std::string(240, 'a') + '"') + "]"),
         written("[" + fact('"' + std::string(240, 'a') + '"') + "]")},
        {"Text241Characters", extraction("[" + fact('"' + std::string(241, 'a') + '"') + "]"), std::nullopt},
        {"Text240CharactersAfterTrimming", extraction("[" + fact("\"  " + std::string(240, 'a') + "\\n\"") + "]"),
         written("[" + fact('"' + std::string(240, 'a') + '"') + "]")},
        {"Text240LettersWithCombiningMarks", extraction("[" + fact('"' + repeated("e\u0301", 240) + '"') + "]"),
         written("[" + fact('"' + repeated("e\u0301", 240) + '"') + "]")},
        {"Text240Emoji", extraction("[" + fact('"' + repeated("\U0001F44D\U0001F3FD", 240) + '"') + "]"),
         written("[" + fact('"' + repeated("\U0001F44D\U0001F3FD", 240) + '"') + "]")},
        {"Text241Emoji", extraction("[" + fact('"' + repeated("\U0001F44D", 241) + '"') + "]"), std::nullopt},
        {"TextBlank", extraction("[" + fact(R"("   ")") + "]"), std::nullopt},
        {"TextWithInnerLineFeed", extraction("[" + fact(R"("The dock\nopens.")") + "]"), std::nullopt},
        {"TextWithInnerTab", extraction("[" + fact(R"("The dock\topens.")") + "]"), std::nullopt},
        {"TextWithZeroWidthJoiner", extraction("[" + fact(R"("The dock\u200dopens.")") + "]"), std::nullopt},
        {"TextWithLineSeparator", extraction("[" + fact(R"("The dock\u2028opens.")") + "]"), std::nullopt},
        {"TextWithParagraphSeparator", extraction("[" + fact(R"("The dock\u2029opens.")") + "]"), std::nullopt},
        {"OwnerAndDeadlineAbsent", extraction("[]", "[]", action("", "")),
         written("[]", "[]", R"([{"text":"Send the keys.","references":["S2"],"owner":null,"deadline":null}])")},
        {"OwnerAndDeadlineNull", extraction("[]", "[]", action("null", "null")),
         written("[]", "[]", R"([{"text":"Send the keys.","references":["S2"],"owner":null,"deadline":null}])")},
        {"OwnerOfBlanks", extraction("[]", "[]", action(R"("  ")", "")), std::nullopt},
        {"DeadlineOfBlanks", extraction("[]", "[]", action("", R"(" \n")")), std::nullopt},
        {"Owner160Characters", extraction("[]", "[]", action('"' + std::string(160, 'o') + '"', "")),
         written("[]", "[]",
                 R"([{"text":"Send the keys.","references":["S2"],"owner":")" + std::string(160, 'o') +
                     R"(","deadline":null}])")},
        {"Owner161Characters", extraction("[]", "[]", action('"' + std::string(161, 'o') + '"', "")), std::nullopt},
        {"ReferencesInTheModelsOrder", extraction("[" + fact(dock, R"(["S3","S1"])") + "]"),
         written("[" + fact(dock, R"(["S3","S1"])") + "]")},
        {"FourReferences", extraction("[" + fact(dock, R"(["S1","S2","S3","S4"])") + "]"),
         written("[" + fact(dock, R"(["S1","S2","S3","S4"])") + "]")},
        {"FiveReferences", extraction("[" + fact(dock, R"(["S1","S2","S3","S4","S5"])") + "]"), std::nullopt},
        {"NoReference", extraction("[" + fact(dock, "[]") + "]"), std::nullopt},
        {"RepeatedReference", extraction("[" + fact(dock, R"(["S1","S1"])") + "]"), std::nullopt},
        {"ForeignReference", extraction("[" + fact(dock, R"(["S9"])") + "]"), std::nullopt},
        {"ForeignReferenceInAnAction", extraction("[]", "[]", R"([{"text":"a","references":["S9"]}])"), std::nullopt},
        {"SynthesizeWithoutReferencesAndNoFacts", extraction("[]"), written("[]"), "[]", "synthesize"},
        {"SynthesizeWithoutReferencesAndAFact", oneFact, std::nullopt, "[]", "synthesize"},
    };
}

class BriefAnswers : public BriefsTwin, public ::testing::WithParamInterface<AnswerCase> {};

// Every case must take a measured time and carry no message key. A failing case must write nothing
// of the extraction.
TEST_P(BriefAnswers, AreCheckedWholeBeforeTheExtractionIsWritten) {
    const AnswerCase& answer = GetParam();
    scriptContent(answer.answer);
    TwinRun run = this->run({"--generate"}, briefsRequest(answer.phase, meetingJson, answer.references));
    EXPECT_GT(run.durationMs(), 0);
    EXPECT_FALSE(run.has("message")) << "codes only";
    if (answer.written) {
        EXPECT_EQ(run.string("status"), "completed") << run.line;
        ASSERT_TRUE(run.has("extraction")) << run.line;
        EXPECT_EQ(*run.answer.find("extraction"), foundation::parseJson(*answer.written));
        EXPECT_FALSE(run.has("code"));
    } else {
        EXPECT_EQ(run.string("status"), "failed") << run.line;
        EXPECT_EQ(run.string("code"), "invalid_output");
        EXPECT_FALSE(run.has("extraction")) << "nothing of the answer is written";
    }
}

INSTANTIATE_TEST_SUITE_P(Briefs, BriefAnswers, ::testing::ValuesIn(answerCases()),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

using analysis::testing::UnconvertibleCase;

// Content that cannot be decoded into the extraction types fails before any check in
// BriefAnswers.cpp runs.
class BriefsUnconvertible : public BriefsTwin, public ::testing::WithParamInterface<UnconvertibleCase> {};

// Expects generation_decoding_failure without a message, on systems both before and from macOS 27.
TEST_P(BriefsUnconvertible, TakesTheFramesCodeNotInvalidOutput) {
    scriptContent(GetParam().content);
    expectFailedOnBothSidesOfMacOS27({"--generate"}, briefsRequest("extract", meetingJson),
                                     "generation_decoding_failure", std::nullopt);
}

// The four contents are: a missing list, a fact without references, a number for owner, and a
// top-level array in place of an object.
INSTANTIATE_TEST_SUITE_P(
    Briefs, BriefsUnconvertible,
    ::testing::Values(UnconvertibleCase{"MissingList", R"({"summary":[],"decisions":[],"actionItems":[]})"},
                      UnconvertibleCase{"FactWithoutReferences",
                                        R"({"summary":[{"text":"a"}],"decisions":[],"actionItems":[],"openQuestions":[]})"},
                      UnconvertibleCase{"OwnerNotAString",
                                        R"({"summary":[],"decisions":[],"actionItems":[{"text":"a","references":["S1"],)"
                                        R"("owner":5}],"openQuestions":[]})"},
                      UnconvertibleCase{"NotAStructure", "[]"}),
    analysis::testing::unconvertibleCaseName);

}  // namespace
}  // namespace briefs::testing
