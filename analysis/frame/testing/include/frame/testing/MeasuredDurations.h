#pragma once
// Runs an analysis program in memory with a scripted uptime clock and model, so
// that each line's durationMs can be checked exactly: every clock reading advances
// the clock by 0.25 s, and only the model's availability check takes time of its
// own (10 s). A duration measured from before the request is then exactly 250 ms
// (one reading at the start, one for the line), and every unmeasured line has 0.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <harness/ScopedMachine.h>

#include <foundation/Json.h>
#include <foundationmodels/FoundationModels.h>

#include <frame/AnalysisFrame.h>

namespace analysis::testing {

class ScriptedClockModel : public foundationmodels::LanguageModelBackend {
public:
    explicit ScriptedClockModel(double& clock) : clock_(clock) {}
    bool available = true;
    foundation::JsonValue content;

    foundationmodels::SystemLanguageModel::Availability availability() override {
        clock_ += 10;
        return available ? foundationmodels::SystemLanguageModel::Availability::available()
                         : foundationmodels::SystemLanguageModel::Availability::unavailable("modelNotReady");
    }
    bool supportsLocale(std::string_view locale) override { return locale == "en-US"; }
    foundationmodels::GeneratedContent respond(const foundationmodels::ModelCall&) override {
        return foundationmodels::GeneratedContent(content);
    }

private:
    double& clock_;
};

// The line of one in-memory run of `program`.
inline foundation::JsonObject runInMemory(const AnalysisProgram& program, const std::vector<std::string>& arguments,
                                          const std::string& input, std::shared_ptr<ScriptedClockModel> model,
                                          double& clock) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    FrameServices services;
    services.inputDescriptor = in[0];
    services.outputDescriptor = out[1];
    services.systemUptime = [&clock] { return clock += 0.25; };
    services.exitProcess = [](int status) { ADD_FAILURE() << "exit " << status; };
    services.makeModel = [model] {
        return foundationmodels::SystemLanguageModel(foundationmodels::SystemLanguageModel::UseCase::general,
                                                     foundationmodels::SystemLanguageModel::Guardrails::default_,
                                                     model);
    };
    runEntry(program, arguments, services);
    ::close(in[0]);
    ::close(out[1]);
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    return foundation::parseJson(line).asObject();
}

// Checks durationMs on every kind of line of a program that asks the model first and
// starts its clock just before reading the request: 0 on the command-line, doctor
// and unavailable lines, 250 ms on the completed and failed lines after the model
// call, and 250 ms or 0 on the rejected-request line.
inline void expectMeasuredDurations(const AnalysisProgram& program, const std::string& request,
                                    const std::string& completingContent, const std::string& failingContent,
                                    bool rejectedMeasured) {
    harness::ScopedMachine machine;
    machine.write("machine", R"({"osVersion":"26.0"})");
    const std::string runOption = program.settings.runOption;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        bool available;
        std::string content;
        const char* status;
        double durationMs;
    };
    const Case cases[] = {
        {"InvalidCommand", {}, request, true, completingContent, "failed", 0},
        {"Doctor", {"--doctor"}, "", true, completingContent, "available", 0},
        {"Unavailable", {runOption}, request, false, completingContent, "unavailable", 0},
        {"Rejected", {runOption}, "[]", true, completingContent, "failed", rejectedMeasured ? 250.0 : 0},
        {"Completed", {runOption}, request, true, completingContent, "completed", 250},
        {"FailedCheckOrConversion", {runOption}, request, true, failingContent, "failed", 250},
    };
    for (const Case& line : cases) {
        SCOPED_TRACE(line.name);
        double clock = 100;
        auto model = std::make_shared<ScriptedClockModel>(clock);
        model->available = line.available;
        model->content = foundation::parseJson(line.content);
        const foundation::JsonObject answer = runInMemory(program, line.arguments, line.input, model, clock);
        EXPECT_EQ(*answer.find("status"), foundation::JsonValue(line.status));
        EXPECT_DOUBLE_EQ(answer.find("durationMs")->asDouble(), line.durationMs);
    }
}

}  // namespace analysis::testing
