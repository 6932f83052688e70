// The topics twin's model call: what it asks, and how the answer becomes the
// completed payload or a decoding failure.

#include "TopicsTwin.h"

#include <frame/testing/AnswerCases.h>

#include <filesystem>

#include <topics/MeetingTopicsHelper.h>
#include <topics/TopicAnswers.h>

namespace topics::testing {
namespace {

using foundation::JsonValue;

// Checks the single model call on both sides of macOS 27: prompt, instructions, schema and a
// 512-token limit are the same, while the sampling initializer named is sampling on 26.0 and
// samplingMode on 27.0.
TEST_F(TopicsTwin, AsksExactlyThePromptInstructionsSchemaAndOptions) {
    // Segments written text-first, with a slash, quotes, spaces and non-ASCII text:
    // the prompt writes each passage reference-first, "/" as "\/", UTF-8 unescaped
    // and the text untrimmed.
    const std::string request =
        topicsRequest(R"([{"text":" Dock \"B\" opens 6/14. ","reference":"p1"},{"reference":"p-2_x","text":"Caf\u00e9"}])");
    // Expected prompt: a fixed header line, then the re-serialised array on the next line with no
    // trailing line feed.
    const std::string prompt =
        "Analyze these quoted JSON transcript passages and select their reference IDs:\n"
        R"([{"reference":"p1","text":" Dock \"B\" opens 6\/14. "},{"reference":"p-2_x","text":"Café"}])";
    for (const auto& [system, initializer] : {std::pair{"26.0", "sampling"}, std::pair{"27.0", "samplingMode"}}) {
        // The model log is removed before each system, so expectOneModelCall sees only the call
        // made by this run.
        std::filesystem::remove(machine.root() / "foundationmodels.log");
        setSystem(system);
        SCOPED_TRACE(std::string("macOS ") + system);
        TwinRun run = this->run({"--analyze"}, request);
        EXPECT_EQ(run.string("status"), "completed") << run.line;
        expectOneModelCall({prompt, std::string(instructions), Topics::generationSchema().jsonSchema(), 512, initializer});
    }
}

// One answer scenario: its test name, the scripted model content if any, and the answer fields the
// run must report.
struct AnswerCase {
    const char* name;
    std::optional<std::string> content;  // nullopt: the model answers unscripted
    std::string payload;                 // isSubstantive and tags, as a JSON object
};

// Makes gtest print a case by its name alone instead of dumping its bytes.
void PrintTo(const AnswerCase& answer, std::ostream* out) { *out << answer.name; }

class TopicsAnswers : public TopicsTwin, public ::testing::WithParamInterface<AnswerCase> {};

// For every case the run completes with schemaVersion 3, a positive measured duration and no code
// or message, and isSubstantive and tags equal the expected payload's exactly.
TEST_P(TopicsAnswers, PassTheModelsTagsThroughUnchanged) {
    const AnswerCase& answer = GetParam();
    if (answer.content) scriptContent(*answer.content);
    TwinRun run = this->run({"--analyze"}, topicsRequest(twoSegments));
    EXPECT_EQ(run.string("status"), "completed") << run.line;
    EXPECT_EQ(run.integer("schemaVersion"), 3);
    EXPECT_GT(run.durationMs(), 0);
    EXPECT_FALSE(run.has("code"));
    EXPECT_FALSE(run.has("message"));
    const foundation::JsonObject expected = foundation::parseJson(answer.payload).asObject();
    EXPECT_EQ(*run.answer.find("isSubstantive"), *expected.find("isSubstantive")) << run.line;
    EXPECT_EQ(*run.answer.find("tags"), *expected.find("tags")) << run.line;
}

// Four tags, a blank and over-long upper-case label, no reference, four, a
// repeated one and references the request does not hold: the guides are not
// checked again.
const char* guidesBroken =
    R"([{"label":"  Loading DOCK  ","references":[]},{"label":"a","references":["p1","p1","zz","p2"]},)"
    R"({"label":"one two three four five six seven eight nine ten eleven twelve thirteen fourteen","references":["p1\n"]},)"
    R"({"label":"","references":["p2"]}])";

// NoSubstantiveIgnoresOtherProperties shows a no-substantive answer's value is dropped;
// ReferencesInTheModelsOrder shows tags and references keep the model's order; NoTags shows an
// empty substantive list still reports isSubstantive true.
INSTANTIATE_TEST_SUITE_P(
    Topics, TopicsAnswers,
    ::testing::Values(
        AnswerCase{"Unscripted", std::nullopt, R"({"isSubstantive":false,"tags":[]})"},
        AnswerCase{"OneTopic", oneTopic,
                   R"({"isSubstantive":true,"tags":[{"label":"loading dock","references":["p1"]}]})"},
        AnswerCase{"NoSubstantiveIgnoresOtherProperties",
                   R"({"type":"noSubstantiveTopics","value":{"tags":[{"label":"x","references":["p1"]}]}})",
                   R"({"isSubstantive":false,"tags":[]})"},
        AnswerCase{"ReferencesInTheModelsOrder",
                   R"({"type":"substantiveTopics","value":{"tags":[{"label":"badges","references":["p2","p1"]},)"
                   R"({"label":"dock","references":["p1"]}]}})",
                   R"({"isSubstantive":true,"tags":[{"label":"badges","references":["p2","p1"]},)"
                   R"({"label":"dock","references":["p1"]}]})"},
        AnswerCase{"GuidesBroken",
                   std::string(R"({"type":"substantiveTopics","value":{"tags":)") + guidesBroken + "}}",
                   std::string(R"({"isSubstantive":true,"tags":)") + guidesBroken + "}"},
        AnswerCase{"NoTags", R"({"type":"substantiveTopics","value":{"tags":[]}})",
                   R"({"isSubstantive":true,"tags":[]})"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

using analysis::testing::UnconvertibleCase;

// Fixture for model answers that cannot be converted into Topics.
class TopicsUnconvertible : public TopicsTwin, public ::testing::WithParamInterface<UnconvertibleCase> {};

// Each unconvertible answer must fail with generation_decoding_failure and the failure message on
// both macOS versions, still reporting schemaVersion 3.
TEST_P(TopicsUnconvertible, IsADecodingFailureOnBothSidesOfMacOS27) {
    scriptContent(GetParam().content);
    for (const TwinRun& run : expectFailedOnBothSidesOfMacOS27({"--analyze"}, topicsRequest(twoSegments),
                                                               "generation_decoding_failure", failureMessage)) {
        EXPECT_EQ(run.integer("schemaVersion"), 3);
        EXPECT_FALSE(run.has("tags")) << "no partial answer";
    }
}

// Covers an unknown or missing discriminator, a substantive form without value, tags that are not
// a list, a tag lacking references, a non-string reference and a bare string in place of an
// object.
INSTANTIATE_TEST_SUITE_P(
    Topics, TopicsUnconvertible,
    ::testing::Values(
        UnconvertibleCase{"UnknownDiscriminator", R"({"type":"substantiveChapters","value":{"tags":[]}})"},
        UnconvertibleCase{"NoDiscriminator", R"({"value":{"tags":[]}})"},
        UnconvertibleCase{"SubstantiveWithoutValue", R"({"type":"substantiveTopics"})"},
        UnconvertibleCase{"TagsNotAList", R"({"type":"substantiveTopics","value":{"tags":"dock"}})"},
        UnconvertibleCase{"TagWithoutReferences",
                          R"({"type":"substantiveTopics","value":{"tags":[{"label":"dock"}]}})"},
        UnconvertibleCase{"ReferenceNotAString",
                          R"({"type":"substantiveTopics","value":{"tags":[{"label":"dock","references":[1]}]}})"},
        UnconvertibleCase{"NotAStructure", R"("noSubstantiveTopics")"}),
    analysis::testing::unconvertibleCaseName);

}  // namespace
}  // namespace topics::testing
