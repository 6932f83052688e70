#pragma once
// Validation of one input line into a message: an audio packet or the stop message.

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include <foundation/Json.h>
#include <speech/AudioPacket.h>

namespace speech {

// Sentence A: the line is not a message at all.
inline constexpr std::string_view invalidMessageSentence = "Invalid transcription input message.";
// Sentence B: the line is a message, but not an acceptable audio packet.
inline constexpr std::string_view invalidAudioSentence =
    "Expected bounded 16 or 48 kHz mono/stereo PCM16LE with a valid recording timestamp.";

// The latest start on the recording timeline: seven days.
inline constexpr double maximumStartMs = 604'800'000;
// The longest base64 text of one packet's samples.
inline constexpr std::size_t maximumDataTextBytes = 262144;
// The most PCM bytes a packet may hold per Hz of its rate: one second of stereo,
// two seconds of mono.
inline constexpr std::size_t maximumDataBytesPerHz = 4;

struct StopMessage {
    friend bool operator==(StopMessage, StopMessage) { return true; }
};

using InputMessage = std::variant<AudioPacket, StopMessage>;

// Validates one line (without its line feed). Throws SpeechFailure with sentence A or
// B, or passes on the JSON reader's own failure (foundation::JsonError) unchanged.
InputMessage parseMessage(std::string_view line);

// A JSON number (never a Boolean, never a string) with a finite value; nullopt for
// anything else and for an absent value (nullptr).
std::optional<double> strictNumber(const foundation::JsonValue* value);

}  // namespace speech
