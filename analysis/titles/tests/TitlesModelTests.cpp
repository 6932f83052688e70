// The titles twin's model call: what it asks in each phase, the abstention, and
// the checks a proposed title must pass before it is written.

#include "TitlesTwin.h"

#include <frame/testing/AnswerCases.h>
#include <frame/testing/RequestCases.h>

#include <filesystem>

#include <titles/MeetingTitlesHelper.h>
#include <titles/TitleAnswers.h>

namespace titles::testing {
namespace {

using foundation::JsonValue;

// For each phase, on a different macOS version, checks the single model call: the same prompt,
// that phase's instructions, the answer schema, 256 tokens and the sampling initializer expected
// on that system.
TEST_F(TitlesTwin, AsksExactlyThePromptInstructionsSchemaAndOptionsOfEachPhase) {
    const std::string segments =
        R"([{"text":" Dock \"B\" opens 6/14. ","reference":"p1"},{"reference":"p-2_x","text":"Caf\u00e9"}])";
    const std::string prompt = "Read this quoted JSON input and cite its reference IDs:\n"
                               R"([{"reference":"p1","text":" Dock \"B\" opens 6\/14. "},{"reference":"p-2_x","text":"Café"}])";
    struct Case {
        const char* phase;
        const char* system;
        const std::string& instructions;
        const char* initializer;
    };
    for (const Case& call : {Case{"extract", "26.0", extractInstructions, "sampling"},
                             Case{"synthesize", "27.0", synthesizeInstructions, "samplingMode"}}) {
        // The log is removed first so the second iteration's check does not also see the first
        // call.
        std::filesystem::remove(machine.root() / "foundationmodels.log");
        setSystem(call.system);
        SCOPED_TRACE(std::string(call.phase) + " on macOS " + call.system);
        TwinRun run = this->run({"--suggest"}, titlesRequest(segments, call.phase));
        // No content is scripted, so the model abstains even though the call itself is what is
        // under test.
        EXPECT_EQ(run.string("status"), "abstained") << run.line;
        // The phase changes only the instructions.
        expectOneModelCall(
            {prompt, call.instructions, TitleSuggestion::generationSchema().jsonSchema(), 256, call.initializer});
    }
}

// An abstention with no value and one carrying a stray value are written alike: status abstained,
// code insufficient_evidence, an empty evidence array and no title.
TEST_F(TitlesTwin, AnAbstentionIsItsOwnStatusWithoutATitle) {
    for (const char* content : {R"({"type":"insufficientEvidence"})",
                                R"({"type":"insufficientEvidence","value":{"title":"x","evidenceReferences":[]}})"}) {
        scriptContent(content);
        TwinRun run = this->run({"--suggest"}, titlesRequest(twoSegments));
        EXPECT_EQ(run.string("status"), "abstained") << run.line;
        EXPECT_EQ(run.string("code"), "insufficient_evidence");
        EXPECT_EQ(run.string("message"), "The conversation did not provide enough information for a title.");
        EXPECT_EQ(*run.answer.find("evidenceReferences"), JsonValue(foundation::JsonArray{}));
        EXPECT_FALSE(run.has("title"));
        EXPECT_EQ(run.string("task"), "meeting-titles");
        EXPECT_GT(run.durationMs(), 0);
    }
}

// Title and evidence are raw JSON text so they can be spliced straight into the scripted answer.
struct ProposalCase {
    std::string name;
    std::string title;     // JSON text
    std::string evidence;  // JSON text
    // The written title (JSON text) and evidence, or nullopt for invalid_output.
    std::optional<std::string> writtenTitle;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const ProposalCase& proposal) { return out << proposal.name; }

using analysis::testing::repeated;

// The script's characters are three bytes each in UTF-8, so 40 copies make 120 bytes and pass
// while 41 make 123 and fail; blanks are trimmed before the 120-byte limit is measured. Inner
// tabs, line breaks, separators, joiners and control characters fail, while punctuation and
// accents pass. Evidence must be 1 to 4 distinct references from the request and is written in the
// model's order.
std::vector<ProposalCase> proposalCases() {
    const std::string p1 = R"(["p1"])";
    return {
        {"Plain", R"("Loading dock hours")", p1, R"("Loading dock hours")"},
        {"TrimmedOfBlanksAndLineFeeds", R"(" Loading dock hours \n")", p1, R"("Loading dock hours")"},
        {"Of120BytesInAThreeByteScript", '"' + repeated("\u8377", 40) + '"', p1, '"' + repeated("\u8377", 40) + '"'},
        {"Of123BytesInAThreeByteScript", '"' + repeated("\u8377", 41) + '"', p1, std::nullopt},
        {"Of120BytesAfterTrimming", "\"  " + std::string(120, 'a') + "  \"", p1, '"' + std::string(120, 'a') + '"'},
        {"Of121Bytes", '"' + std::string(121, 'a') + '"', p1, std::nullopt},
        {"Empty", R"("")", p1, std::nullopt},
        {"BlankOnceTrimmed", R"(" \n\t ")", p1, std::nullopt},
        {"WithInnerTab", R"("Loading\tdock")", p1, std::nullopt},
        {"WithInnerLineFeed", R"("Loading\ndock")", p1, std::nullopt},
        {"WithInnerLineSeparator", R"("Loading\u2028dock")", p1, std::nullopt},
        {"WithInnerNextLine", R"("Loading\u0085dock")", p1, std::nullopt},
        {"WithZeroWidthJoiner", R"("Loading\u200ddock")", p1, std::nullopt},
        {"WithControlCharacter", R"("Loading\u0007dock")", p1, std::nullopt},
        {"WithPunctuationAndAccents", R"("Café budget: Q3 & beyond!")", p1, R"("Café budget: Q3 & beyond!")"},
        {"EvidenceInTheModelsOrder", R"("Dock")", R"(["p2","p1"])", R"("Dock")"},
        {"NoEvidence", R"("Dock")", "[]", std::nullopt},
        {"FiveReferences", R"("Dock")", R"(["p1","p2","p3","p4","p5"])", std::nullopt},
        {"RepeatedReference", R"("Dock")", R"(["p1","p1"])", std::nullopt},
        {"ForeignReference", R"("Dock")", R"(["p1","p9"])", std::nullopt},
        {"ReferenceWithFinalLineFeed", R"("Dock")", R"(["p1\n"])", std::nullopt},
    };
}

class TitleProposals : public TitlesTwin, public ::testing::WithParamInterface<ProposalCase> {};

TEST_P(TitleProposals, AreCheckedBeforeTheyAreWritten) {
    const ProposalCase& proposal = GetParam();
    // Splices the case's raw title and evidence JSON into a proposed answer.
    scriptContent(R"({"type":"proposed","value":{"title":)" + proposal.title + R"(,"evidenceReferences":)" +
                  proposal.evidence + "}}");
    // Five segments p1 to p5 exist, so FiveReferences fails on its count and ForeignReference only
    // on p9.
    const std::string segments = R"([{"reference":"p1","text":"Dock."},{"reference":"p2","text":"Hours."},)"
                                 R"({"reference":"p3","text":"Keys."},{"reference":"p4","text":"Badges."},)"
                                 R"({"reference":"p5","text":"Ramp."}])";
    TwinRun run = this->run({"--suggest"}, titlesRequest(segments));
    EXPECT_GT(run.durationMs(), 0);
    if (proposal.writtenTitle) {
        EXPECT_EQ(run.string("status"), "completed") << run.line;
        // The expected title is a bare JSON string, so it is wrapped in an array to be parsed and
        // then taken back out.
        EXPECT_EQ(*run.answer.find("title"), foundation::parseJson("[" + *proposal.writtenTitle + "]").asArray()[0]);
        // Evidence is written exactly as proposed, order included.
        EXPECT_EQ(*run.answer.find("evidenceReferences"), foundation::parseJson(proposal.evidence));
        EXPECT_FALSE(run.has("code"));
        EXPECT_FALSE(run.has("message"));
    } else {
        // A convertible but rejected proposal fails as invalid_output with the shared failure
        // message and no title.
        EXPECT_EQ(run.string("status"), "failed") << run.line;
        EXPECT_EQ(run.string("code"), "invalid_output");
        EXPECT_EQ(run.string("message"), failureMessage);
        EXPECT_FALSE(run.has("title"));
    }
}

// Each instantiated test is named by its case's name.
INSTANTIATE_TEST_SUITE_P(Titles, TitleProposals, ::testing::ValuesIn(proposalCases()),
                         [](const ::testing::TestParamInfo<ProposalCase>& info) { return info.param.name; });

using analysis::testing::UnconvertibleCase;

class TitlesUnconvertible : public TitlesTwin, public ::testing::WithParamInterface<UnconvertibleCase> {};

// Content that cannot be converted into TitleSuggestion at all gives generation_failed rather than
// invalid_output, on macOS both before and from 27.
TEST_P(TitlesUnconvertible, IsGenerationFailedOnBothSidesOfMacOS27) {
    scriptContent(GetParam().content);
    expectFailedOnBothSidesOfMacOS27({"--suggest"}, titlesRequest(twoSegments), "generation_failed", failureMessage);
}

// An unknown discriminator, a proposal without a value, a title of the wrong type and a value
// missing its evidence key.
INSTANTIATE_TEST_SUITE_P(
    Titles, TitlesUnconvertible,
    ::testing::Values(UnconvertibleCase{"UnknownDiscriminator", R"({"type":"title","value":{}})"},
                      UnconvertibleCase{"ProposedWithoutValue", R"({"type":"proposed"})"},
                      UnconvertibleCase{"TitleNotAString",
                                        R"({"type":"proposed","value":{"title":1,"evidenceReferences":["p1"]}})"},
                      UnconvertibleCase{"WithoutEvidence", R"({"type":"proposed","value":{"title":"Dock"}})"}),
    analysis::testing::unconvertibleCaseName);

}  // namespace
}  // namespace titles::testing
