/*
 * Sends each prompt of a session to its model's backend, packing the model's use case and
 * guardrails together with the session's instructions into one ModelCall.
 */
#include <foundationmodels/LanguageModelSession.h>

#include <foundationmodels/LanguageModelBackend.h>

namespace foundationmodels {

// Only a pointer to the model is kept, so the model must outlive the session.
LanguageModelSession::LanguageModelSession(const SystemLanguageModel& model, std::string instructions)
    : model_(&model), instructions_(std::move(instructions)) {}

Response<GeneratedContent> LanguageModelSession::respond(std::string_view prompt, const GenerationSchema& schema,
                                                         bool includeSchemaInPrompt,
                                                         const GenerationOptions& options) {
    ModelCall call{model_->useCase(), model_->guardrails(), instructions_, std::string(prompt), schema,
                   includeSchemaInPrompt, options};
    // The backend's content is wrapped as the response; any error the backend throws passes
    // straight through.
    return {model_->backend().respond(call)};
}

}  // namespace foundationmodels
