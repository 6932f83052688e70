#pragma once
// What answers a SystemLanguageModel: the simulated Mac's model, or one a test
// scripts in memory.

#include <memory>
#include <string>

#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationOptions.h>
#include <foundationmodels/GenerationSchema.h>
#include <foundationmodels/SystemLanguageModel.h>

namespace foundationmodels {

// Everything one response was asked with.
struct ModelCall {
    SystemLanguageModel::UseCase useCase = SystemLanguageModel::UseCase::general;
    SystemLanguageModel::Guardrails guardrails = SystemLanguageModel::Guardrails::default_;
    std::string instructions;
    std::string prompt;
    GenerationSchema schema = GenerationSchema::string();
    bool includeSchemaInPrompt = true;
    GenerationOptions options;
};

class LanguageModelBackend {
public:
    virtual ~LanguageModelBackend() = default;
    virtual SystemLanguageModel::Availability availability() = 0;
    virtual bool supportsLocale(std::string_view localeIdentifier) = 0;
    // The content of one response, or throws one of the model's errors.
    virtual GeneratedContent respond(const ModelCall& call) = 0;
};

// The simulated Mac's model, configured by foundationmodels.json (see
// docs/simulated-mac.md): availability, supported locales, and per program a
// scripted answer or error. Unscripted, it answers with the smallest content the
// schema allows. Every response is logged to foundationmodels.log.
std::shared_ptr<LanguageModelBackend> simulatedLanguageModel();

// The smallest content a schema allows: the shortest choice of every anyOf, the
// fewest elements a list may have, empty strings unless a guide fixes them, false,
// zero, and no optional property.
GeneratedContent smallestContent(const GenerationSchema& schema);

// The log entry of one response as the simulated model writes it.
foundation::JsonObject modelCallLogEntry(const ModelCall& call, const std::string& program);

}  // namespace foundationmodels
