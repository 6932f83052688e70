// The speech program's standard input: bytes (the input's first byte chooses the
// size of the chunks they arrive in) framed into lines and each line read as a
// message, as the program's input loop does. The chunks change neither the lines
// nor the outcome; an accepted audio packet keeps every rule of a packet, and its
// samples re-encode to the base64 text of its line.

#include "FuzzSupport.h"

#include <speech/AudioPacket.h>
#include <speech/InputMessage.h>
#include <speech/LineDecoder.h>

#include <foundation/Base64.h>
#include <foundation/Json.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using speech::AudioPacket;

// How the input ended: a stop message, the end of input after whole lines, or the
// sentence of the failure (the JSON reader's failures share one name here).
struct Run {
    std::vector<std::string> lines;  // every line framed, read or not
    std::vector<AudioPacket> packets;
    std::string ending;
};

constexpr std::string_view stopped = "stop";
constexpr std::string_view ended = "end";
constexpr std::string_view notJson = "not JSON";

bool samePackets(const std::vector<AudioPacket>& left, const std::vector<AudioPacket>& right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const AudioPacket& a = left[i];
        const AudioPacket& b = right[i];
        if (a.source != b.source || a.sampleRate != b.sampleRate || a.channels != b.channels ||
            a.startMs != b.startMs || a.data != b.data) {
            return false;
        }
    }
    return true;
}

void checkPacket(const AudioPacket& packet, std::string_view line) {
    fuzz::require(packet.sampleRate == 16000 || packet.sampleRate == 48000, "the rate is 16000 or 48000");
    fuzz::require(packet.channels == 1 || packet.channels == 2, "one or two channels");
    fuzz::require(packet.startMs >= 0 && packet.startMs <= 604'800'000, "startMs within seven days");
    const std::size_t frameBytes = static_cast<std::size_t>(packet.channels) * 2;
    fuzz::require(!packet.data.empty() && packet.data.size() % frameBytes == 0, "the data is whole frames");
    fuzz::require(packet.data.size() <= static_cast<std::size_t>(packet.sampleRate) * 4,
                  "the data is at most four bytes per Hz");
    const foundation::JsonValue message = foundation::parseJson(line);
    const foundation::JsonValue* text = message.asObject().find("data");
    fuzz::require(text != nullptr && text->isString() && foundation::base64Encode(packet.data) == text->asString(),
                  "the samples re-encode to the data text");
    const foundation::JsonValue* source = message.asObject().find("source");
    fuzz::require(source != nullptr && source->isString() && source->asString() == speech::wireValue(packet.source),
                  "the packet's source is the message's");
}

// Reads one line as the input loop does; false when the line ends the input.
bool readLine(Run& run, const std::string& line) {
    try {
        const speech::InputMessage message = speech::parseMessage(line);
        if (std::holds_alternative<speech::StopMessage>(message)) {
            run.ending = stopped;
            return false;
        }
        checkPacket(std::get<AudioPacket>(message), line);
        run.packets.push_back(std::get<AudioPacket>(message));
        return true;
    } catch (const speech::SpeechFailure& failure) {
        run.ending = failure.message;
    } catch (const foundation::JsonError&) {
        run.ending = notJson;
    }
    return false;
}

// The stream in chunks of `chunkBytes`: all the lines framed, and the input loop's
// outcome over them.
Run framed(std::string_view stream, std::size_t chunkBytes) {
    Run run;
    speech::LineDecoder decoder;
    bool reading = true;
    std::optional<speech::SpeechFailure> framingFailure;
    for (std::size_t at = 0; at < stream.size() && !framingFailure; at += chunkBytes) {
        speech::FramedLines chunk = decoder.append(stream.substr(at, chunkBytes));
        for (std::string& line : chunk.lines) {
            fuzz::require(!line.empty() && line.find('\n') == std::string::npos &&
                              line.size() <= speech::maximumInputLineBytes,
                          "a line is 1 to the most bytes, without a line feed");
            if (reading) reading = readLine(run, line);
            run.lines.push_back(std::move(line));
        }
        framingFailure = chunk.failure;
    }
    // A decoder that failed on a chunk stays failed.
    if (framingFailure) {
        const speech::FramedLines later = decoder.append("{\"type\":\"stop\"}\n");
        fuzz::require(later.lines.empty() && later.failure && later.failure->message == framingFailure->message,
                      "a failed decoder yields no line and the same failure");
    } else {
        try {
            decoder.finish();
        } catch (const speech::SpeechFailure& failure) {
            framingFailure = failure;
        }
    }
    // A framing failure after the last line read is the outcome only if no line
    // ended the input first.
    if (reading) run.ending = framingFailure ? framingFailure->message : std::string(ended);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunkBytes = static_cast<std::size_t>(data[0]) + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Run whole = framed(stream, stream.size() + 1);
    const Run chunked = framed(stream, chunkBytes);
    fuzz::require(chunked.lines == whole.lines, "the chunks do not change the lines");
    fuzz::require(chunked.ending == whole.ending && samePackets(chunked.packets, whole.packets),
                  "the chunks do not change the outcome");
    return 0;
}
