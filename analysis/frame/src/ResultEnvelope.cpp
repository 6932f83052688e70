// The result envelope and the one output line.

#include <frame/AnalysisFrame.h>

#include <cerrno>

#include <unistd.h>

#include <foundation/Text.h>

namespace analysis {

using foundation::JsonObject;

JsonObject result(const ProgramSettings& settings, std::string_view status, const JsonObject& payload,
                  double durationMs, int schemaVersion) {
    JsonObject envelope{
        {"status", status},
        {"providerId", providerId},
        {"processingLocation", processingLocation},
        {"durationMs", durationMs},
        {"schemaVersion", schemaVersion},
    };
    for (const auto& [key, value] : settings.extraEnvelopeKeys) envelope.set(key, value);
    for (const auto& [key, value] : payload) envelope.set(key, value);
    return envelope;
}

namespace {
// Writes all of `bytes`, resuming after partial writes; a failed write ends the
// attempt (the frame does not report what it could not write).
void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}
}  // namespace

void emit(const ProgramSettings& settings, const JsonObject& envelope, FrameServices& services) {
    std::string text;
    try {
        text = foundation::serializeJson(envelope, {.sortedKeys = true});
    } catch (const foundation::JsonError&) {
        services.exitProcess(1);
        return;
    }
    if (settings.lineOutput == LineOutput::oneWrite) {
        if (!foundation::isValidUtf8(text)) {
            services.exitProcess(1);
            return;
        }
        text.push_back('\n');
        writeAll(services.outputDescriptor, text);
        return;
    }
    writeAll(services.outputDescriptor, text);
    writeAll(services.outputDescriptor, "\n");
}

}  // namespace analysis
