#pragma once
// The model's error types. Each names its case; a case that a later system added
// and this layer does not know keeps its name with the case `other`.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace foundationmodels {

// The errors of a model response from macOS 27.
class LanguageModelError : public std::runtime_error {
public:
    enum class Case {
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

    LanguageModelError(Case errorCase, const std::string& description);
    // The case of that name, or `other` keeping the name.
    LanguageModelError(std::string_view caseName, const std::string& description);

    Case errorCase() const { return case_; }
    const std::string& caseName() const { return caseName_; }

    static std::optional<Case> caseNamed(std::string_view name);
    static std::string_view nameOf(Case errorCase);

private:
    Case case_;
    std::string caseName_;
};

}  // namespace foundationmodels
