#pragma once
// Shared by the speech tests: one run of the tarnel-speech twin on a machine, with
// its standard output as lines.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>
#include <harness/OneShot.h>
#include <harness/TempMachine.h>

#include <unistd.h>

namespace speech::testing {

// An unlinked temporary file to write lines into and read them back.
class OutputFile {
public:
    OutputFile() : file_(std::tmpfile()) {
        if (file_ == nullptr) throw std::runtime_error("no temporary file");
    }
    ~OutputFile() { std::fclose(file_); }
    int descriptor() const { return ::fileno(file_); }
    std::string text() const {
        std::string text;
        char buffer[65536];
        ssize_t count;
        off_t offset = 0;
        while ((count = ::pread(descriptor(), buffer, sizeof buffer, offset)) > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
            offset += count;
        }
        return text;
    }

private:
    std::FILE* file_;
};

struct SpeechRun {
    harness::OneShotRun run;
    std::vector<std::string> lines;  // standard output without the line feeds
};

// Runs the twin with `arguments` on `machine`, writes `input` and closes standard
// input, reads standard output to its end and waits for the exit.
inline SpeechRun runSpeech(const harness::TempMachine& machine, std::vector<std::string> arguments,
                           std::string_view input = {}) {
    SpeechRun speech{harness::runOnce(harness::twin("tarnel-speech"),
                                      {.arguments = std::move(arguments), .environment = machine.environment()}, input,
                                      std::chrono::seconds(30)),
                     {}};
    const std::string& output = speech.run.output;
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        speech.lines.push_back(output.substr(start, end - start));
    }
    return speech;
}

// The error record a failure with `sentence` writes.
inline std::string errorLine(std::string_view sentence) {
    return foundation::serializeJson(foundation::JsonObject{{"type", "error"}, {"message", sentence}},
                                     {.sortedKeys = true});
}

inline std::string typeOf(const std::string& line) {
    foundation::JsonValue value = foundation::parseJson(line);
    const foundation::JsonValue* type = value.find("type");
    return type && type->isString() ? type->asString() : std::string();
}

}  // namespace speech::testing
