#pragma once
// A session with the system model: instructions, no tools, and guided responses.

#include <string>
#include <string_view>

#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationOptions.h>
#include <foundationmodels/GenerationSchema.h>
#include <foundationmodels/NamedCaseError.h>
#include <foundationmodels/SystemLanguageModel.h>

namespace foundationmodels {

template <class Content>
struct Response {
    Content content;
};

enum class GenerationErrorCase {
    exceededContextWindowSize,
    assetsUnavailable,
    guardrailViolation,
    unsupportedGuide,
    unsupportedLanguageOrLocale,
    decodingFailure,
    rateLimited,
    concurrentRequests,
    refusal,
    other,
};

inline constexpr CaseNameTable<GenerationErrorCase, 9> generationErrorCaseNames = {
    {GenerationErrorCase::exceededContextWindowSize, "exceededContextWindowSize"},
    {GenerationErrorCase::assetsUnavailable, "assetsUnavailable"},
    {GenerationErrorCase::guardrailViolation, "guardrailViolation"},
    {GenerationErrorCase::unsupportedGuide, "unsupportedGuide"},
    {GenerationErrorCase::unsupportedLanguageOrLocale, "unsupportedLanguageOrLocale"},
    {GenerationErrorCase::decodingFailure, "decodingFailure"},
    {GenerationErrorCase::rateLimited, "rateLimited"},
    {GenerationErrorCase::concurrentRequests, "concurrentRequests"},
    {GenerationErrorCase::refusal, "refusal"},
};

enum class SessionErrorCase { concurrentRequests, transcriptMutationWhileResponding, other };

inline constexpr CaseNameTable<SessionErrorCase, 2> sessionErrorCaseNames = {
    {SessionErrorCase::concurrentRequests, "concurrentRequests"},
    {SessionErrorCase::transcriptMutationWhileResponding, "transcriptMutationWhileResponding"},
};

class LanguageModelSession {
public:
    // The errors of a response before macOS 27.
    class GenerationError : public NamedCaseError<GenerationErrorCase, generationErrorCaseNames> {
    public:
        using NamedCaseError::NamedCaseError;
    };

    // The errors of a session from macOS 27.
    class Error : public NamedCaseError<SessionErrorCase, sessionErrorCaseNames> {
    public:
        using NamedCaseError::NamedCaseError;
    };

    // A session on `model` with no tools and these instructions.
    LanguageModelSession(const SystemLanguageModel& model, std::string instructions);

    const std::string& instructions() const { return instructions_; }

    // One guided response: the content follows `schema` (which the framework puts
    // into the prompt when `includeSchemaInPrompt`). Throws the model's errors.
    Response<GeneratedContent> respond(std::string_view prompt, const GenerationSchema& schema,
                                       bool includeSchemaInPrompt, const GenerationOptions& options);

    // One guided response converted to the answer type T; a conversion failure
    // is an error of the response.
    template <Generable T>
    Response<T> respond(std::string_view prompt, bool includeSchemaInPrompt, const GenerationOptions& options) {
        Response<GeneratedContent> response = respond(prompt, T::generationSchema(), includeSchemaInPrompt, options);
        return {T::fromGeneratedContent(response.content)};
    }

private:
    const SystemLanguageModel* model_;
    std::string instructions_;
};

}  // namespace foundationmodels
