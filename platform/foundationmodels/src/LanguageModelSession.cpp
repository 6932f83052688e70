#include <foundationmodels/LanguageModelSession.h>

#include <foundationmodels/LanguageModelBackend.h>

#include "CaseNames.h"

namespace foundationmodels {

namespace {
using GenerationCase = LanguageModelSession::GenerationError::Case;
constexpr std::pair<GenerationCase, std::string_view> generationCaseNames[] = {
    {GenerationCase::exceededContextWindowSize, "exceededContextWindowSize"},
    {GenerationCase::assetsUnavailable, "assetsUnavailable"},
    {GenerationCase::guardrailViolation, "guardrailViolation"},
    {GenerationCase::unsupportedGuide, "unsupportedGuide"},
    {GenerationCase::unsupportedLanguageOrLocale, "unsupportedLanguageOrLocale"},
    {GenerationCase::decodingFailure, "decodingFailure"},
    {GenerationCase::rateLimited, "rateLimited"},
    {GenerationCase::concurrentRequests, "concurrentRequests"},
    {GenerationCase::refusal, "refusal"},
};

using SessionCase = LanguageModelSession::Error::Case;
constexpr std::pair<SessionCase, std::string_view> sessionCaseNames[] = {
    {SessionCase::concurrentRequests, "concurrentRequests"},
    {SessionCase::transcriptMutationWhileResponding, "transcriptMutationWhileResponding"},
};
}  // namespace

LanguageModelSession::GenerationError::GenerationError(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase), caseName_(nameOf(errorCase)) {}

LanguageModelSession::GenerationError::GenerationError(std::string_view caseName, const std::string& description)
    : std::runtime_error(description), case_(caseNamed(caseName).value_or(Case::other)), caseName_(caseName) {}

std::optional<GenerationCase> LanguageModelSession::GenerationError::caseNamed(std::string_view name) {
    return detail::caseNamed(generationCaseNames, name);
}

std::string_view LanguageModelSession::GenerationError::nameOf(Case errorCase) {
    return detail::nameOf(generationCaseNames, errorCase);
}

LanguageModelSession::Error::Error(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase), caseName_(nameOf(errorCase)) {}

LanguageModelSession::Error::Error(std::string_view caseName, const std::string& description)
    : std::runtime_error(description), case_(caseNamed(caseName).value_or(Case::other)), caseName_(caseName) {}

std::optional<SessionCase> LanguageModelSession::Error::caseNamed(std::string_view name) {
    return detail::caseNamed(sessionCaseNames, name);
}

std::string_view LanguageModelSession::Error::nameOf(Case errorCase) {
    return detail::nameOf(sessionCaseNames, errorCase);
}

LanguageModelSession::LanguageModelSession(const SystemLanguageModel& model, std::string instructions)
    : model_(&model), instructions_(std::move(instructions)) {}

Response<GeneratedContent> LanguageModelSession::respond(std::string_view prompt, const GenerationSchema& schema,
                                                         bool includeSchemaInPrompt,
                                                         const GenerationOptions& options) {
    ModelCall call{model_->useCase(), model_->guardrails(), instructions_, std::string(prompt), schema,
                   includeSchemaInPrompt, options};
    return {model_->backend().respond(call)};
}

}  // namespace foundationmodels
