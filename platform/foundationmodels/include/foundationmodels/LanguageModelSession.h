#pragma once
// A session with the system model: instructions, no tools, and guided responses.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationOptions.h>
#include <foundationmodels/GenerationSchema.h>
#include <foundationmodels/SystemLanguageModel.h>

namespace foundationmodels {

template <class Content>
struct Response {
    Content content;
};

class LanguageModelSession {
public:
    // The errors of a response before macOS 27.
    class GenerationError : public std::runtime_error {
    public:
        enum class Case {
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

        GenerationError(Case errorCase, const std::string& description);
        GenerationError(std::string_view caseName, const std::string& description);

        Case errorCase() const { return case_; }
        const std::string& caseName() const { return caseName_; }

        static std::optional<Case> caseNamed(std::string_view name);
        static std::string_view nameOf(Case errorCase);

    private:
        Case case_;
        std::string caseName_;
    };

    // The errors of a session from macOS 27.
    class Error : public std::runtime_error {
    public:
        enum class Case { concurrentRequests, transcriptMutationWhileResponding, other };

        Error(Case errorCase, const std::string& description);
        Error(std::string_view caseName, const std::string& description);

        Case errorCase() const { return case_; }
        const std::string& caseName() const { return caseName_; }

        static std::optional<Case> caseNamed(std::string_view name);
        static std::string_view nameOf(Case errorCase);

    private:
        Case case_;
        std::string caseName_;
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
