#pragma once
// The guided answer type of the categories program, its schema, the conversions
// from and to generated content, and the evidence rules with their failure codes.

#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>
#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationSchema.h>

#include <frame/AnswerChecks.h>
#include <frame/Passages.h>

namespace categories {

using foundationmodels::GeneratedContent;
using foundationmodels::GenerationSchema;

inline constexpr std::size_t maximumEvidenceReferences = 4;

struct CategorySuggestion {
    std::string category;
    std::vector<std::string> evidenceReferences;

    static GenerationSchema generationSchema();
    static CategorySuggestion fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const CategorySuggestion&, const CategorySuggestion&) = default;
};

// A broken evidence rule, each reported with its own code.
class OutputError : public analysis::OutputError {
public:
    enum class Case { unknownReference, duplicateReference, tooManyReferences, unclearWithReferences, missingReferences };
    explicit OutputError(Case errorCase);
    Case errorCase() const { return case_; }

private:
    Case case_;
};

// The code of each case ("output_unknown_reference", ...).
std::string_view failureCode(OutputError::Case errorCase);

// The evidence rules, in their order: at most 4 references, no repeated one, each
// a reference of the request (canonical equivalence), none for "unclear" and at
// least one for any other category. Throws OutputError with the first broken rule.
void checkEvidence(const CategorySuggestion& answer, const std::vector<analysis::Segment>& segments);

// The completed payload: category and evidenceReferences exactly as generated.
foundation::JsonObject categoryFields(const CategorySuggestion& answer);

}  // namespace categories
