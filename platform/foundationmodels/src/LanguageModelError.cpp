/*
 * Maps each LanguageModelError case to its name and back, and builds the error from either the
 * case or its name. When a name is not in the table, the error gets Case::other but still keeps
 * the given name as its case name, so a case this table does not know can still be reported by
 * name.
 */
#include <foundationmodels/LanguageModelError.h>

#include "CaseNames.h"

namespace foundationmodels {

namespace {
using Case = LanguageModelError::Case;
// This table is read in both directions; Case::other has no entry in it.
constexpr std::pair<Case, std::string_view> caseNames[] = {
    {Case::contextSizeExceeded, "contextSizeExceeded"},
    {Case::rateLimited, "rateLimited"},
    {Case::guardrailViolation, "guardrailViolation"},
    {Case::refusal, "refusal"},
    {Case::unsupportedCapability, "unsupportedCapability"},
    {Case::unsupportedTranscriptContent, "unsupportedTranscriptContent"},
    {Case::unsupportedGenerationGuide, "unsupportedGenerationGuide"},
    {Case::unsupportedLanguageOrLocale, "unsupportedLanguageOrLocale"},
    {Case::timeout, "timeout"},
};
}  // namespace

LanguageModelError::LanguageModelError(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase), caseName_(nameOf(errorCase)) {}

// An unknown name falls back to Case::other, while caseName_ still holds the name exactly as it
// was given.
LanguageModelError::LanguageModelError(std::string_view caseName, const std::string& description)
    : std::runtime_error(description), case_(caseNamed(caseName).value_or(Case::other)), caseName_(caseName) {}

std::optional<LanguageModelError::Case> LanguageModelError::caseNamed(std::string_view name) {
    return detail::caseNamed(caseNames, name);
}

std::string_view LanguageModelError::nameOf(Case errorCase) { return detail::nameOf(caseNames, errorCase); }

}  // namespace foundationmodels
