#pragma once
// The services of the machine that the analysis frame uses, passed in so that a
// test can run the frame in memory: standard input and output, the uptime clock,
// process exit and the system model.

#include <functional>

#include <foundationmodels/SystemLanguageModel.h>

namespace analysis {

struct FrameServices {
    int inputDescriptor = 0;
    int outputDescriptor = 1;
    // Seconds since boot (Foundation's systemUptime).
    std::function<double()> systemUptime;
    // Ends the process at once with this status (_exit); nothing is flushed.
    std::function<void(int)> exitProcess;
    // The system model, made with use case general and default guardrails.
    std::function<foundationmodels::SystemLanguageModel()> makeModel;

    // The machine's own services: descriptors 0 and 1, the system uptime, _exit
    // and the simulated Mac's model.
    static FrameServices system();
};

}  // namespace analysis
