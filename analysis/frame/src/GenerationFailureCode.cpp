// The mappings from errors of the model work to failure codes.

#include <frame/AnalysisFrame.h>

#include <foundation/ProcessInfo.h>
#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/LanguageModelError.h>
#include <foundationmodels/LanguageModelSession.h>
#include <foundationmodels/SystemLanguageModel.h>

#include <frame/RequestReader.h>

namespace analysis {

using foundationmodels::GeneratedContent;
using foundationmodels::LanguageModelError;
using foundationmodels::LanguageModelSession;
using foundationmodels::SystemLanguageModel;

// A DecodingError is tested first, so it yields generation_decoding_failure on every system.
// Otherwise the error types of macOS 27 and later, or those before it, are tried, and an error of
// no recognised type falls back to generation_failed.
std::string generationFailureCode(const std::exception& error) {
    if (dynamic_cast<const DecodingError*>(&error) != nullptr) return "generation_decoding_failure";
    std::optional<std::string> code = foundation::isOperatingSystemAtLeast({27, 0, 0})
                                          ? currentGenerationFailureCode(error)
                                          : legacyGenerationFailureCode(error);
    return code.value_or("generation_failed");
}

// Recognises only LanguageModelSession::GenerationError. Any other type gives nullopt, so the
// caller's fallback applies. Every case but other has its own code.
std::optional<std::string> legacyGenerationFailureCode(const std::exception& error) {
    const auto* generationError = dynamic_cast<const LanguageModelSession::GenerationError*>(&error);
    if (generationError == nullptr) return std::nullopt;
    using Case = LanguageModelSession::GenerationError::Case;
    switch (generationError->errorCase()) {
        case Case::exceededContextWindowSize: return "generation_context_size_exceeded";
        case Case::assetsUnavailable: return "generation_assets_unavailable";
        case Case::guardrailViolation: return "generation_guardrail_violation";
        case Case::unsupportedGuide: return "generation_unsupported_guide";
        case Case::unsupportedLanguageOrLocale: return "generation_unsupported_language_or_locale";
        case Case::decodingFailure: return "generation_decoding_failure";
        case Case::rateLimited: return "generation_rate_limited";
        case Case::concurrentRequests: return "generation_concurrent_requests";
        case Case::refusal: return "generation_refusal";
        case Case::other: return "generation_failed";
    }
    // Reached only for a case value outside the listed ones, which then also reads as
    // generation_failed.
    return "generation_failed";
}

// Tries four types in turn: LanguageModelError, SystemLanguageModel::Error,
// LanguageModelSession::Error, then GeneratedContent::ParsingError. A match on any of them yields
// a code, even if it is only generation_failed. Only an error of none of these types gives
// nullopt.
std::optional<std::string> currentGenerationFailureCode(const std::exception& error) {
    if (const auto* modelError = dynamic_cast<const LanguageModelError*>(&error)) {
        using Case = LanguageModelError::Case;
        switch (modelError->errorCase()) {
            case Case::contextSizeExceeded: return "generation_context_size_exceeded";
            case Case::rateLimited: return "generation_rate_limited";
            case Case::guardrailViolation: return "generation_guardrail_violation";
            case Case::refusal: return "generation_refusal";
            case Case::unsupportedCapability: return "generation_unsupported_capability";
            case Case::unsupportedTranscriptContent: return "generation_unsupported_transcript_content";
            case Case::unsupportedGenerationGuide: return "generation_unsupported_guide";
            case Case::unsupportedLanguageOrLocale: return "generation_unsupported_language_or_locale";
            case Case::timeout: return "generation_timeout";
            case Case::other: return "generation_failed";
        }
        return "generation_failed";
    }
    if (const auto* systemError = dynamic_cast<const SystemLanguageModel::Error*>(&error)) {
        // Only assetsUnavailable has its own code. Every other case of the system model error is
        // generation_failed.
        return systemError->errorCase() == SystemLanguageModel::Error::Case::assetsUnavailable
                   ? "generation_assets_unavailable"
                   : "generation_failed";
    }
    // Concurrent requests and a transcript changed mid-response get their own codes. Any other
    // session error case is generation_failed.
    if (const auto* sessionError = dynamic_cast<const LanguageModelSession::Error*>(&error)) {
        using Case = LanguageModelSession::Error::Case;
        switch (sessionError->errorCase()) {
            case Case::concurrentRequests: return "generation_concurrent_requests";
            case Case::transcriptMutationWhileResponding: return "generation_transcript_mutation";
            case Case::other: return "generation_failed";
        }
        return "generation_failed";
    }
    if (dynamic_cast<const GeneratedContent::ParsingError*>(&error) != nullptr) return "generation_decoding_failure";
    return std::nullopt;
}

}  // namespace analysis
