/*
 * Fills the services with the real process: the standard input and output descriptors, the system
 * uptime, an immediate _exit, and a factory for the general-use system language model with default
 * guardrails.
 */
#include <frame/FrameServices.h>

#include <unistd.h>

#include <foundation/ProcessInfo.h>

namespace analysis {

FrameServices FrameServices::system() {
    FrameServices services;
    services.inputDescriptor = STDIN_FILENO;
    services.outputDescriptor = STDOUT_FILENO;
    services.systemUptime = [] { return foundation::systemUptime(); };
    services.exitProcess = [](int status) { ::_exit(status); };
    services.makeModel = [] {
        return foundationmodels::SystemLanguageModel(foundationmodels::SystemLanguageModel::UseCase::general,
                                                     foundationmodels::SystemLanguageModel::Guardrails::default_);
    };
    return services;
}

}  // namespace analysis
