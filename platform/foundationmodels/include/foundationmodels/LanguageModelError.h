#pragma once
// The errors of a model response from macOS 27.

#include <foundationmodels/NamedCaseError.h>

namespace foundationmodels {

enum class LanguageModelErrorCase {
    contextSizeExceeded,
    rateLimited,
    guardrailViolation,
    refusal,
    unsupportedCapability,
    unsupportedTranscriptContent,
    unsupportedGenerationGuide,
    unsupportedLanguageOrLocale,
    timeout,
    other,
};

inline constexpr CaseNameTable<LanguageModelErrorCase, 9> languageModelErrorCaseNames = {
    {LanguageModelErrorCase::contextSizeExceeded, "contextSizeExceeded"},
    {LanguageModelErrorCase::rateLimited, "rateLimited"},
    {LanguageModelErrorCase::guardrailViolation, "guardrailViolation"},
    {LanguageModelErrorCase::refusal, "refusal"},
    {LanguageModelErrorCase::unsupportedCapability, "unsupportedCapability"},
    {LanguageModelErrorCase::unsupportedTranscriptContent, "unsupportedTranscriptContent"},
    {LanguageModelErrorCase::unsupportedGenerationGuide, "unsupportedGenerationGuide"},
    {LanguageModelErrorCase::unsupportedLanguageOrLocale, "unsupportedLanguageOrLocale"},
    {LanguageModelErrorCase::timeout, "timeout"},
};

class LanguageModelError : public NamedCaseError<LanguageModelErrorCase, languageModelErrorCaseNames> {
public:
    using NamedCaseError::NamedCaseError;
};

}  // namespace foundationmodels
