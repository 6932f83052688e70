#include <speech/SelfTest.h>

#include <speech/AudioPacket.h>
#include <speech/InputMessage.h>
#include <speech/LineDecoder.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <foundation/Base64.h>
#include <foundation/Json.h>

namespace speech {

namespace {

using foundation::JsonObject;
using foundation::JsonValue;

[[noreturn]] void fail(std::string_view sentence) { throw SpeechFailure{std::string(sentence)}; }

void check(bool passed, std::string_view name) {
    if (!passed) fail(std::string(selfTestFailedPrefix) + std::string(name));
}

// Runs `operation`, which must refuse its input with a SpeechFailure. Returning
// normally fails the check; any other kind of failure ends the self test unchanged.
void requireRejection(std::string_view sentinel, std::string_view name, const std::function<void()>& operation) {
    try {
        operation();
        fail(sentinel);
    } catch (const SpeechFailure& failure) {
        if (failure.message == sentinel) fail(std::string(selfTestFailedPrefix) + std::string(name));
    }
}

std::string zeroBase64(std::size_t bytes) { return foundation::base64Encode(std::vector<std::uint8_t>(bytes, 0)); }

// The test message: 4,800 frames of 48 kHz mono silence from the microphone at 12.5 ms.
JsonObject testMessage() {
    return JsonObject{{"type", "audio"},   {"source", "microphone"}, {"sampleRate", 48000},
                      {"channels", 1},     {"startMs", 12.5},        {"data", zeroBase64(9600)}};
}

std::string serialized(const JsonObject& message) { return foundation::serializeJson(JsonValue(message)); }

JsonObject replacing(JsonObject message, std::initializer_list<JsonObject::Member> members) {
    for (const auto& [key, value] : members) message.set(key, value);
    return message;
}

// Feeds a chunk and raises the framing failure it held back, as a reader does.
std::vector<std::string> appendRaising(LineDecoder& decoder, std::string_view chunk) {
    FramedLines framed = decoder.append(chunk);
    if (framed.failure) throw *framed.failure;
    return std::move(framed.lines);
}

const AudioPacket& packetOf(const InputMessage& message, std::string_view missing) {
    const AudioPacket* packet = std::get_if<AudioPacket>(&message);
    if (packet == nullptr) fail(missing);
    return *packet;
}

void framingAndValidation() {
    const std::string message = serialized(testMessage());
    LineDecoder decoder;
    check(appendRaising(decoder, std::string_view(message).substr(0, 17)).empty(), "partial framing");
    std::vector<std::string> lines = appendRaising(decoder, std::string(message.substr(17)) + "\n");
    check(lines.size() == 1, "complete framing");
    decoder.finish();

    InputMessage parsed = parseMessage(lines.front());
    const AudioPacket& packet = packetOf(parsed, "Missing test packet");
    check(packet.frames() == 4800 && packet.startMs == 12.5, "valid PCM parsing");

    InputMessage sixteen =
        parseMessage(serialized(replacing(testMessage(), {{"sampleRate", 16000}, {"data", zeroBase64(64000)}})));
    const AudioPacket& sixteenPacket = packetOf(sixteen, "Missing 16 kHz test packet");
    check(sixteenPacket.sampleRate == 16000 && sixteenPacket.frames() == 32000, "16 kHz packet and duration cap");

    struct RateAndSize {
        int sampleRate;
        std::size_t bytes;
    };
    for (RateAndSize variant : {RateAndSize{16000, 64002}, RateAndSize{48000, 192002}, RateAndSize{8000, 3200},
                                RateAndSize{44100, 3200}}) {
        requireRejection("Accepted unsupported rate or duration", "sample-rate allowlist and scaled packet cap", [&] {
            parseMessage(serialized(
                replacing(testMessage(), {{"sampleRate", variant.sampleRate}, {"data", zeroBase64(variant.bytes)}})));
        });
    }

    for (const char* key : {"channels", "sampleRate", "startMs"}) {
        requireRejection("Accepted a boolean number", "strict numeric parsing",
                         [&] { parseMessage(serialized(replacing(testMessage(), {{key, true}}))); });
    }

    requireRejection("Accepted oversized line", "bounded parser", [] {
        LineDecoder oversized;
        appendRaising(oversized, std::string(maximumInputLineBytes + 1, 'A'));
    });

    requireRejection("Accepted truncated JSON", "partial EOF rejected", [] {
        LineDecoder truncated;
        appendRaising(truncated, R"({"type":)");
        truncated.finish();
    });

    for (const char* data : {"AA", "!!!!", "AAA="}) {
        requireRejection("Accepted invalid PCM", "invalid base64/frame alignment rejected", [&] {
            parseMessage(serialized(replacing(testMessage(), {{"channels", 2}, {"data", data}})));
        });
    }
}

}  // namespace

void selftest() { framingAndValidation(); }

}  // namespace speech
