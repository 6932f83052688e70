// The categories twin's model call: what it asks, and the evidence rules with
// their own failure codes.

#include "CategoriesTwin.h"

#include <frame/testing/AnswerCases.h>

#include <filesystem>

#include <categories/CategoryAnswers.h>
#include <categories/MeetingCategoriesHelper.h>

namespace categories::testing {
namespace {

using foundation::JsonValue;

// For each case, the model log is deleted first so that expectOneModelCall sees only this run's
// call. The simulated OS version is then set, and the one call's prompt, instructions, schema,
// 256-token limit and options initializer are checked. The initializer name depends on the OS:
// "sampling" on 26.0, "samplingMode" on 27.0.
TEST_F(CategoriesTwin, AsksExactlyThePromptInstructionsSchemaAndOptions) {
    struct Case {
        const char* name;
        std::string segments;
        std::string passages;
        const char* system;
        const char* initializer;
    };
    const Case cases[] = {
        {"Passages", R"([{"text":"Plan \"B\" for 6/14 ","reference":"p1"},{"reference":"\u00e9-2","text":""}])",
         R"([{"reference":"p1","text":"Plan \"B\" for 6\/14 "},{"reference":"é-2","text":""}])", "26.0",
         "sampling"},
        {"NoPassages", "[]", "[]", "27.0", "samplingMode"},
    };
    for (const Case& call : cases) {
        SCOPED_TRACE(call.name);
        std::filesystem::remove(machine.root() / "foundationmodels.log");
        setSystem(call.system);
        this->run({"--classify"}, categoriesRequest(call.segments));
        // The prompt is a fixed label, a newline, then the passages JSON.
        expectOneModelCall({"Classify this quoted JSON transcript and cite its reference IDs:\n" + call.passages,
                            std::string(instructions), CategorySuggestion::generationSchema().jsonSchema(), 256,
                            call.initializer});
    }
}

// One scripted model answer and the outcome the evidence rules must give it.
struct EvidenceCase {
    std::string name;
    std::string segments;  // JSON text of the request's segments
    std::string answer;    // the scripted content
    std::optional<std::string> code;  // nullopt: completed with the answer as generated
};

// Lets gtest print a case by its name in failure output.
std::ostream& operator<<(std::ostream& out, const EvidenceCase& evidence) { return out << evidence.name; }

// All cases except the NoSegments ones use four passages, p1 to p4. The failing cases pin the
// order of the rules. Five foreign references fail on count before duplicate or unknown checks. A
// repeated foreign reference fails as a duplicate before it counts as unknown. An unknown
// reference is reported before unclear-with-references. An empty category counts as not unclear
// and needs evidence.
std::vector<EvidenceCase> evidenceCases() {
    const std::string four = R"([{"reference":"p1","text":"a"},{"reference":"p2","text":"b"},)"
                             R"({"reference":"p3","text":"c"},{"reference":"p4","text":"d"}])";
    return {
        {"PlanningWithOneReference", four, categoryAnswer("planning", R"(["p1"])"), std::nullopt},
        {"MixedWithThreeInTheModelsOrder", four, categoryAnswer("mixed", R"(["p3","p1","p2"])"), std::nullopt},
        {"FourReferences", four, categoryAnswer("interview", R"(["p1","p2","p3","p4"])"), std::nullopt},
        {"UnclearWithoutReferences", four, categoryAnswer("unclear", "[]"), std::nullopt},
        {"CategoryOutsideTheEightIsWrittenAsGenerated", four, categoryAnswer("standup", R"(["p2"])"), std::nullopt},
        {"FiveReferences", four, categoryAnswer("planning", R"(["p1","p2","p3","p4","p1"])"),
         "output_too_many_references"},
        {"FiveForeignReferences", four, categoryAnswer("unclear", R"(["x1","x2","x3","x4","x5"])"),
         "output_too_many_references"},
        {"RepeatedReference", four, categoryAnswer("planning", R"(["p1","p1"])"), "output_duplicate_reference"},
        {"RepeatedForeignReference", four, categoryAnswer("planning", R"(["x1","x1"])"),
         "output_duplicate_reference"},
        {"ForeignReference", four, categoryAnswer("planning", R"(["p1","p9"])"), "output_unknown_reference"},
        {"ForeignReferenceForUnclear", four, categoryAnswer("unclear", R"(["p9"])"), "output_unknown_reference"},
        {"UnclearWithOneReference", four, categoryAnswer("unclear", R"(["p1"])"), "output_unclear_with_references"},
        {"PlanningWithoutReferences", four, categoryAnswer("planning", "[]"), "output_missing_references"},
        {"EmptyCategoryWithoutReferences", four, categoryAnswer("", "[]"), "output_missing_references"},
        {"NoSegmentsUnclear", "[]", categoryAnswer("unclear", "[]"), std::nullopt},
        {"NoSegmentsPlanning", "[]", categoryAnswer("planning", "[]"), "output_missing_references"},
        {"NoSegmentsAnyReference", "[]", categoryAnswer("unclear", R"(["p1"])"), "output_unknown_reference"},
        // References are compared by canonical equivalence and written as generated.
        {"EvidenceInTheOtherNormalisationForm", R"([{"reference":"\u00e9","text":"a"}])",
         categoryAnswer("planning", R"(["e\u0301"])"), std::nullopt},
        {"EvidenceRepeatedInBothForms", R"([{"reference":"\u00e9","text":"a"}])",
         categoryAnswer("planning", R"(["e\u0301","\u00e9"])"), "output_duplicate_reference"},
    };
}

class CategoryEvidence : public CategoriesTwin, public ::testing::WithParamInterface<EvidenceCase> {};

// A failed run must carry its code and the shared message but no category. A completed run must
// echo category and evidenceReferences as scripted, in the model's order, and carry no code or
// message. Both outcomes must report a measured duration above zero.
TEST_P(CategoryEvidence, IsCheckedInOrderEachRuleWithItsCode) {
    const EvidenceCase& evidence = GetParam();
    scriptContent(evidence.answer);
    TwinRun run = this->run({"--classify"}, categoriesRequest(evidence.segments));
    EXPECT_GT(run.durationMs(), 0);
    if (evidence.code) {
        EXPECT_EQ(run.string("status"), "failed") << run.line;
        EXPECT_EQ(run.string("code"), *evidence.code);
        EXPECT_EQ(run.string("message"), failureMessage);
        EXPECT_FALSE(run.has("category"));
    } else {
        EXPECT_EQ(run.string("status"), "completed") << run.line;
        const foundation::JsonObject answer = foundation::parseJson(evidence.answer).asObject();
        EXPECT_EQ(*run.answer.find("category"), *answer.find("category"));
        EXPECT_EQ(*run.answer.find("evidenceReferences"), *answer.find("evidenceReferences"));
        EXPECT_FALSE(run.has("code"));
        EXPECT_FALSE(run.has("message"));
    }
}

// Each instantiation is named after its case name, so every name must be a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(Categories, CategoryEvidence, ::testing::ValuesIn(evidenceCases()),
                         [](const ::testing::TestParamInfo<EvidenceCase>& info) { return info.param.name; });

// Without a script, the run must fail with output_missing_references. By the evidence cases, that
// code means an empty evidence list with a category other than unclear.
TEST_F(CategoriesTwin, TheUnscriptedModelsSmallestAnswerMissesItsEvidence) {
    TwinRun run = this->run({"--classify"}, categoriesRequest(twoSegments));
    EXPECT_EQ(run.string("status"), "failed") << run.line;
    EXPECT_EQ(run.string("code"), "output_missing_references");
}

using analysis::testing::UnconvertibleCase;

class CategoriesUnconvertible : public CategoriesTwin, public ::testing::WithParamInterface<UnconvertibleCase> {};

// Content that cannot be converted into the answer type must fail with generation_decoding_failure
// and the shared message, both below macOS 27 and from it on.
TEST_P(CategoriesUnconvertible, IsADecodingFailureOnBothSidesOfMacOS27) {
    scriptContent(GetParam().content);
    expectFailedOnBothSidesOfMacOS27({"--classify"}, categoriesRequest(twoSegments), "generation_decoding_failure",
                                     failureMessage);
}

// The four shapes: no evidence field, a non-string category, a non-list evidence value, and an
// array where an object is expected.
INSTANTIATE_TEST_SUITE_P(
    Categories, CategoriesUnconvertible,
    ::testing::Values(UnconvertibleCase{"WithoutEvidence", R"({"category":"planning"})"},
                      UnconvertibleCase{"CategoryNotAString", R"({"category":3,"evidenceReferences":[]})"},
                      UnconvertibleCase{"EvidenceNotAList", R"({"category":"planning","evidenceReferences":"p1"})"},
                      UnconvertibleCase{"NotAStructure", R"(["planning"])"}),
    analysis::testing::unconvertibleCaseName);

}  // namespace
}  // namespace categories::testing
