/*
 * Defines the category answer the model is guided to give and checks its evidence against the
 * request's passages. The schema limits category to eight values and evidence to four entries.
 * fromGeneratedContent and generatedContent convert between that content and the struct, and
 * categoryFields turns an answer into the completed payload. checkEvidence maps the shared
 * evidence check's faults to this program's cases before it applies the unclear rules, and each
 * case gets its code from one table that both failureCode and the OutputError constructor read.
 */
#include <categories/CategoryAnswers.h>

#include <utility>

namespace categories {

using foundation::JsonArray;
using foundation::JsonObject;
using foundationmodels::GenerationGuide;
using Property = GenerationSchema::Property;

namespace {

constexpr const char* categoryDescription =
    "The purpose of the conversation, not its industry or the identity of its participants.";
constexpr const char* evidenceDescription =
    "Up to four exact reference IDs from the input that support the category. Empty for unclear.";
constexpr std::string_view unclear = "unclear";

struct CaseCode {
    OutputError::Case errorCase;
    std::string_view code;
};
// The single place where a case's code is set, since both failureCode and the OutputError
// constructor go through this table.
constexpr CaseCode caseCodes[] = {
    {OutputError::Case::unknownReference, "output_unknown_reference"},
    {OutputError::Case::duplicateReference, "output_duplicate_reference"},
    {OutputError::Case::tooManyReferences, "output_too_many_references"},
    {OutputError::Case::unclearWithReferences, "output_unclear_with_references"},
    {OutputError::Case::missingReferences, "output_missing_references"},
};

// The case of each broken rule of the evidence list.
constexpr std::pair<analysis::EvidenceFault, OutputError::Case> faultCases[] = {
    {analysis::EvidenceFault::count, OutputError::Case::tooManyReferences},
    {analysis::EvidenceFault::duplicate, OutputError::Case::duplicateReference},
    {analysis::EvidenceFault::unknown, OutputError::Case::unknownReference},
};

}  // namespace

std::string_view failureCode(OutputError::Case errorCase) {
    for (const CaseCode& entry : caseCodes) {
        if (entry.errorCase == errorCase) return entry.code;
    }
    // Each of the five Case values has an entry above, so this fallback is returned only for a
    // value outside the enumerators.
    return "generation_failed";
}

// The base error is built with the code text, so, as the tests show, code() and
// analysis::outputErrorCode both give the case's code.
OutputError::OutputError(Case errorCase) : analysis::OutputError(std::string(failureCode(errorCase))), case_(errorCase) {}

GenerationSchema CategorySuggestion::generationSchema() {
    // The object has no description (nullopt). The anyOf guide becomes the schema's enum and
    // maximumCount becomes maxItems 4, with no minimum, so an empty list passes the schema and the
    // rule for categories other than unclear is left to checkEvidence.
    return GenerationSchema::object(
        "CategorySuggestion", std::nullopt,
        {Property("category", categoryDescription, GenerationSchema::string(),
                  {GenerationGuide::anyOf({"planning", "status_update", "customer_discussion", "retrospective",
                                           "brainstorming", "interview", "mixed", "unclear"})}),
         Property("evidenceReferences", evidenceDescription, GenerationSchema::array(GenerationSchema::string()),
                  {GenerationGuide::maximumCount(static_cast<int>(maximumEvidenceReferences))})});
}

CategorySuggestion CategorySuggestion::fromGeneratedContent(const GeneratedContent& content) {
    return {content.value<std::string>("category"), content.value<std::vector<std::string>>("evidenceReferences")};
}

GeneratedContent CategorySuggestion::generatedContent() const {
    return GeneratedContent(JsonObject{
        {"category", category},
        {"evidenceReferences", JsonArray(evidenceReferences.begin(), evidenceReferences.end())}});
}

void checkEvidence(const CategorySuggestion& answer, const std::vector<analysis::Segment>& segments) {
    // The shared check runs first with a minimum of 0 and a maximum of 4, so an empty list is
    // never its fault; the two category rules below decide that case.
    const std::optional<analysis::EvidenceFault> fault =
        analysis::evidenceFault(answer.evidenceReferences, analysis::ReferenceSet(analysis::referencesOf(segments)), 0,
                                maximumEvidenceReferences);
    if (fault) {
        // Only the count, duplicate and unknown faults map to a case; any other fault value finds
        // no entry here and falls through to the category rules.
        for (const auto& [evidenceFault, errorCase] : faultCases) {
            if (evidenceFault == *fault) throw OutputError(errorCase);
        }
    }
    // An exact byte comparison: {"unclear", ["p1"]} throws unclearWithReferences, and {"planning",
    // []} throws missingReferences.
    const bool isUnclear = answer.category == unclear;
    if (isUnclear && !answer.evidenceReferences.empty()) throw OutputError(OutputError::Case::unclearWithReferences);
    if (!isUnclear && answer.evidenceReferences.empty()) throw OutputError(OutputError::Case::missingReferences);
}

JsonObject categoryFields(const CategorySuggestion& answer) {
    return JsonObject{{"category", answer.category},
                      {"evidenceReferences",
                       JsonArray(answer.evidenceReferences.begin(), answer.evidenceReferences.end())}};
}

}  // namespace categories
