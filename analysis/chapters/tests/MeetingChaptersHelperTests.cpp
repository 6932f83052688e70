// The chapters program run in memory with a scripted clock and model: where its
// measured time starts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <unistd.h>

#include <harness/ScopedMachine.h>

#include <foundation/Json.h>
#include <foundationmodels/FoundationModels.h>

#include <chapters/MeetingChaptersHelper.h>

namespace chapters {
namespace {

using foundation::JsonObject;
using foundationmodels::GeneratedContent;
using foundationmodels::SystemLanguageModel;

// A model whose availability check takes 10 s of the scripted clock.
class SlowToCheckModel : public foundationmodels::LanguageModelBackend {
public:
    // The model keeps a reference to the fixture's clock, so availability() can advance the same
    // time that systemUptime reads.
    explicit SlowToCheckModel(double& clock) : clock_(clock) {}
    std::function<GeneratedContent()> answer;

    SystemLanguageModel::Availability availability() override {
        // Charging 10 s here makes any measured duration that started before the availability
        // check at least 10000 ms, far from the expected 250.
        clock_ += 10;
        return SystemLanguageModel::Availability::available();
    }
    // Only "en-US" passes, so the frame's locale check after a positive availability finds the
    // model able to serve.
    bool supportsLocale(std::string_view locale) override { return locale == "en-US"; }
    GeneratedContent respond(const foundationmodels::ModelCall&) override { return answer(); }

private:
    double& clock_;
};

class ChaptersRun : public ::testing::Test {
protected:
    harness::ScopedMachine machine;
    double clock = 50.0;  // seconds; each reading advances it by 0.25 s
    // Declared after clock, so the reference handed to the model binds to an already initialised
    // member.
    std::shared_ptr<SlowToCheckModel> model = std::make_shared<SlowToCheckModel>(clock);

    void SetUp() override {
        // Gives the machine osVersion 26.0, meeting the frame's macOS 26 gate.
        machine.write("machine", R"({"osVersion":"26.0"})");
    }

    JsonObject run(const std::string& request) {
        int input[2];
        int output[2];
        EXPECT_EQ(::pipe(input), 0);
        EXPECT_EQ(::pipe(output), 0);
        // The whole request goes into the pipe and the write end is closed before main runs on
        // this thread, so reading it meets end of file instead of blocking.
        EXPECT_EQ(::write(input[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
        ::close(input[1]);
        analysis::FrameServices services;
        services.inputDescriptor = input[0];
        services.outputDescriptor = output[1];
        services.systemUptime = [this] { return clock += 0.25; };
        // A call means emit could not serialise the envelope; it fails the test instead of ending
        // the process.
        services.exitProcess = [](int status) { ADD_FAILURE() << "exit " << status; };
        services.makeModel = [this] {
            return SystemLanguageModel(SystemLanguageModel::UseCase::general,
                                       SystemLanguageModel::Guardrails::default_, model);
        };
        MeetingChaptersHelper::main({"--analyze"}, services);
        ::close(input[0]);
        ::close(output[1]);
        std::string line;
        char buffer[4096];
        for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) line.append(buffer, n);
        ::close(output[0]);
        return foundation::parseJson(line).asObject();
    }
};

TEST_F(ChaptersRun, MeasuresTheModelWorkOnlyFromAfterTheAvailabilityCheck) {
    struct Case {
        const char* name;
        std::function<GeneratedContent()> answer;
        const char* status;
    };
    const Case cases[] = {
        {"answer", [] { return GeneratedContent(JsonObject{{"type", "noSubstantiveChapters"}}); }, "completed"},
        {"error",
         []() -> GeneratedContent {
             // The thrown refusal reaches runModel's std::exception handler, which still measures
             // durationMs before writing the "failed" line.
             throw foundationmodels::LanguageModelSession::GenerationError(
                 foundationmodels::LanguageModelSession::GenerationError::Case::refusal, "No.");
         },
         "failed"},
    };
    // The clock is not reset between cases; only the difference between two readings is checked,
    // so the carried-over time does not matter.
    for (const Case& call : cases) {
        model->answer = call.answer;
        // Trace: the start reading returns some t and the line's reading returns t + 0.25, so (t +
        // 0.25 - t) * 1000 = 250 ms, whatever t is.
        const JsonObject line =
            run(R"({"schemaVersion":1,"locale":"en-US","segments":[{"reference":"p1","text":"Dock access."}]})");
        EXPECT_EQ(*line.find("status"), foundation::JsonValue(call.status)) << call.name;
        // One clock reading before the prompt is built and one for the line: the
        // 10 s of the availability check and the request reading are not counted.
        EXPECT_DOUBLE_EQ(line.find("durationMs")->asDouble(), 250.0) << call.name;
    }
}

}  // namespace
}  // namespace chapters
