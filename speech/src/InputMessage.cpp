/*
 * Turns one JSON input line into either a stop message or a validated audio packet, throwing
 * SpeechFailure with the invalid-message or invalid-audio sentence for anything rejected.
 * parseMessage checks the line's size, its object shape and its type. audioPacket then checks the
 * source, the three numeric fields through numberRules, and the base64 data, whose decoded length
 * must be whole 16-bit frames within a limit per hertz of sample rate.
 */
#include <speech/InputMessage.h>

#include <speech/LineDecoder.h>

#include <cmath>
#include <string>
#include <utility>

#include <foundation/Base64.h>

namespace speech {

namespace {

using foundation::JsonObject;
using foundation::JsonValue;

[[noreturn]] void refuse(std::string_view sentence) { throw SpeechFailure{std::string(sentence)}; }

// The numeric keys of an audio message, checked in this order.
struct NumberRule {
    std::string_view key;
    bool (*accepts)(double value);
};

// Rules run in array order, so a packet bad in several fields fails on the first one. audioPacket
// reads the values back as numbers[0..2] by index, so reordering the rows changes which field gets
// which value.
constexpr NumberRule numberRules[] = {
    {"sampleRate", [](double value) { return value == 16000 || value == 48000; }},
    {"channels", [](double value) { return value == 1 || value == 2; }},
    {"startMs", [](double value) { return value >= 0 && value <= maximumStartMs; }},
};

AudioPacket audioPacket(const JsonObject& message) {
    AudioPacket packet;
    const JsonValue* source = message.find("source");
    // A missing, non-string or unknown source is refused with the same sentence.
    std::optional<Source> named = source && source->isString() ? sourceFromWireValue(source->asString()) : std::nullopt;
    if (!named) refuse(invalidAudioSentence);
    packet.source = *named;

    double numbers[std::size(numberRules)];
    for (std::size_t i = 0; i < std::size(numberRules); ++i) {
        // The rules compare the double exactly: 16000.0 passes sampleRate, but 16000.5 does not.
        std::optional<double> value = strictNumber(message.find(numberRules[i].key));
        if (!value || !numberRules[i].accepts(*value)) refuse(invalidAudioSentence);
        numbers[i] = *value;
    }
    // The rules admit only whole values for rate and channels, so the int casts lose nothing;
    // startMs stays fractional.
    packet.sampleRate = static_cast<int>(numbers[0]);
    packet.channels = static_cast<int>(numbers[1]);
    packet.startMs = numbers[2];

    const JsonValue* data = message.find("data");
    if (data == nullptr || !data->isString()) refuse(invalidAudioSentence);
    const std::string& text = data->asString();
    if (text.empty() || text.size() > maximumDataTextBytes) refuse(invalidAudioSentence);
    // The strict decoder accepts exactly the texts that the standard encoder writes,
    // so a text that decodes also re-encodes to itself (padding, spare bits zero).
    if (!foundation::base64DecodeTo(packet.data, text)) refuse(invalidAudioSentence);
    // One frame is one 16-bit sample per channel. Stereo at 48000 Hz needs a multiple of 4 bytes
    // and at most 48000 × maximumDataBytesPerHz bytes.
    const std::size_t frameBytes = static_cast<std::size_t>(packet.channels) * 2;
    if (packet.data.empty() || packet.data.size() > static_cast<std::size_t>(packet.sampleRate) * maximumDataBytesPerHz ||
        packet.data.size() % frameBytes != 0) {
        refuse(invalidAudioSentence);
    }
    return packet;
}

}  // namespace

// Missing values, non-numbers, NaN and infinities all give nullopt, so callers can treat any of
// them as one rejection.
std::optional<double> strictNumber(const JsonValue* value) {
    if (value == nullptr || !value->isNumber()) return std::nullopt;
    double number = value->asDouble();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

InputMessage parseMessage(std::string_view line) {
    if (line.size() > maximumInputLineBytes) refuse(invalidMessageSentence);
    JsonValue value = foundation::parseJson(line);
    // An empty object is refused just like a non-object.
    if (!value.isObject() || value.asObject().empty()) refuse(invalidMessageSentence);
    const JsonObject& message = value.asObject();
    const JsonValue* type = message.find("type");
    if (type == nullptr || !type->isString()) refuse(invalidMessageSentence);
    // Only "stop" and "audio" are accepted; any other type string is reported with the audio
    // sentence, not the message sentence.
    if (type->asString() == "stop") return StopMessage{};
    if (type->asString() != "audio") refuse(invalidAudioSentence);
    return audioPacket(message);
}

}  // namespace speech
