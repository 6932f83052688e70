#pragma once
// Shared by the speech tests: one run of the tarnel-speech twin on a machine, and
// reading its lines back as JSON.

#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>
#include <harness/Process.h>
#include <harness/TempMachine.h>

namespace speech::testing {

struct SpeechRun {
    harness::ExitStatus status;
    std::vector<std::string> lines;  // standard output, line by line
    std::string errorOutput;
    bool outputEnded = false;
};

// Runs the twin with `arguments` on `machine`, writes `input` and closes standard
// input, reads standard output to its end and waits for the exit.
inline SpeechRun runSpeech(const harness::TempMachine& machine, std::vector<std::string> arguments,
                           std::string_view input = {}) {
    harness::Process process(harness::twin("tarnel-speech"),
                             harness::ProcessOptions{.arguments = std::move(arguments),
                                                     .environment = machine.environment()});
    if (!input.empty()) process.writeInput(input);
    process.closeInput();
    SpeechRun run;
    while (std::optional<std::string> line = process.readLine(std::chrono::seconds(20))) run.lines.push_back(*line);
    run.outputEnded = process.outputEnded();
    if (std::optional<harness::ExitStatus> status = process.wait(std::chrono::seconds(20))) run.status = *status;
    else run.status = harness::ExitStatus::killedBy(-1);
    run.errorOutput = process.errorOutput();
    return run;
}

// The error record a failure with `sentence` writes.
inline std::string errorLine(std::string_view sentence) {
    return foundation::serializeJson(foundation::JsonObject{{"type", "error"}, {"message", sentence}},
                                     {.sortedKeys = true});
}

inline foundation::JsonValue parsed(const std::string& line) { return foundation::parseJson(line); }

inline std::string typeOf(const std::string& line) {
    foundation::JsonValue value = parsed(line);
    const foundation::JsonValue* type = value.find("type");
    return type && type->isString() ? type->asString() : std::string();
}

}  // namespace speech::testing
