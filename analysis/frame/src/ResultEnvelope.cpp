// The result envelope and the one output line.

#include <frame/AnalysisFrame.h>

#include <cerrno>

#include <unistd.h>

#include <foundation/FileHandle.h>
#include <foundation/Text.h>

namespace analysis {

using foundation::JsonObject;

// The fixed fields are set first, then the settings' extra keys, then the payload's keys.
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

// Writes the envelope as one JSON line with sorted keys. A serialisation failure exits with status
// 1 before anything is written. In oneWrite mode the text must also be valid UTF-8, and the line
// feed is appended so both go out in one write. Otherwise they are written separately. Write
// results are ignored.
void emit(const ProgramSettings& settings, const JsonObject& envelope, FrameServices& services) {
    std::string text;
    try {
        text = foundation::serializeJson(envelope, {.sortedKeys = true});
    } catch (const foundation::JsonError&) {
        services.exitProcess(1);
        // The return keeps anything from being written when an injected exitProcess does return.
        return;
    }
    if (settings.lineOutput == LineOutput::oneWrite) {
        if (!foundation::isValidUtf8(text)) {
            services.exitProcess(1);
            return;
        }
        text.push_back('\n');
        (void)foundation::writeFully(services.outputDescriptor, text);
        return;
    }
    (void)foundation::writeFully(services.outputDescriptor, text);
    (void)foundation::writeFully(services.outputDescriptor, "\n");
}

}  // namespace analysis
