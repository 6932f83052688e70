#pragma once
// The guided answer type of the titles program, its schema, the conversions from
// and to generated content, and the checks a proposed title must pass.

#include <optional>
#include <string>
#include <vector>

#include <foundation/Json.h>
#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationSchema.h>

#include <frame/AnalysisProgram.h>
#include <frame/Passages.h>

namespace titles {

using foundationmodels::GeneratedContent;
using foundationmodels::GenerationSchema;

inline constexpr std::size_t maximumTitleBytes = 120;
inline constexpr std::size_t maximumEvidenceReferences = 4;

struct ProposedTitle {
    std::string title;
    std::vector<std::string> evidenceReferences;

    static GenerationSchema generationSchema();
    static ProposedTitle fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const ProposedTitle&, const ProposedTitle&) = default;
};

// The answer: a proposed title, or insufficientEvidence (an abstention). On the
// wire {"type": ...} with "value" for the first.
struct TitleSuggestion {
    std::optional<ProposedTitle> proposed;  // absent: insufficientEvidence

    static GenerationSchema generationSchema();
    static TitleSuggestion fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const TitleSuggestion&, const TitleSuggestion&) = default;
};

// The checks of a proposal against the request's passages, in their order: the
// title trimmed of white space and line breaks has 1 to 120 UTF-8 bytes and no
// control, format or line-break character; the evidence has 1 to 4 distinct
// references, each a reference of the request. Returns the trimmed title, or throws
// analysis::OutputError with the code "invalid_output".
std::string checkedTitle(const ProposedTitle& proposal, const std::vector<analysis::Segment>& segments);

// The line of an answer: "abstained" with insufficient_evidence for an abstention,
// "completed" with the trimmed title and the evidence as generated for a proposal
// that passes the checks.
analysis::Answer titleAnswer(const TitleSuggestion& suggestion, const std::vector<analysis::Segment>& segments);

}  // namespace titles
