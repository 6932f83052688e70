#pragma once
// The guided answer type of the briefs program, its schemas, the conversions from
// and to generated content, and the checks every answer passes before it is
// written: every text trimmed and measured, every list counted, every cited
// reference one of the request's.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>
#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationSchema.h>

#include <frame/AnswerChecks.h>

namespace briefs {

using foundationmodels::GeneratedContent;
using foundationmodels::GenerationSchema;

inline constexpr std::size_t maximumFactsPerSection = 2;
inline constexpr std::size_t maximumFacts = 6;
inline constexpr std::size_t maximumFactCharacters = 240;
inline constexpr std::size_t maximumOwnerCharacters = 160;
inline constexpr std::size_t maximumFactReferences = 4;

struct BriefFact {
    std::string text;
    std::vector<std::string> references;

    static GenerationSchema generationSchema();
    static BriefFact fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const BriefFact&, const BriefFact&) = default;
};

struct BriefAction {
    std::string text;
    std::vector<std::string> references;
    std::optional<std::string> owner;
    std::optional<std::string> deadline;

    static GenerationSchema generationSchema();
    static BriefAction fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const BriefAction&, const BriefAction&) = default;
};

struct BriefExtraction {
    std::vector<BriefFact> summary;
    std::vector<BriefFact> decisions;
    std::vector<BriefAction> actionItems;
    std::vector<BriefFact> openQuestions;

    static GenerationSchema generationSchema();
    static BriefExtraction fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const BriefExtraction&, const BriefExtraction&) = default;
};

// The code of every failed answer check.
inline constexpr std::string_view invalidOutput = "invalid_output";

// The text trimmed of white space and line breaks: not empty, at most `maximum`
// user-perceived characters, and no control, format, line- or paragraph-separator
// character. Throws analysis::OutputError otherwise.
std::string checkedText(std::string_view text, std::size_t maximum);

// The list unchanged when it has 1 to 4 distinct references, each a known one.
// Throws analysis::OutputError otherwise.
const std::vector<std::string>& checkedReferences(const std::vector<std::string>& references,
                                                  const analysis::ReferenceSet& known);

// The extraction object of an answer: schemaVersion 1 and the four lists of
// checked entries in the generated order. Throws analysis::OutputError when any
// check fails; nothing of the answer is kept.
foundation::JsonObject serialize(const BriefExtraction& answer, const std::vector<std::string>& references);

}  // namespace briefs
