#pragma once
// The speech program's failure value and one validated audio packet of a source.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speech {

// The program's own failure: its message is the sentence the host shows, unchanged.
// Thrown by value and caught at the entry and in the session tasks.
struct SpeechFailure {
    std::string message;
};

// The two audio sources, in the order every walk over the sources follows.
enum class Source : std::uint8_t { microphone, systemAudio };

inline constexpr std::array<Source, 2> allSources{Source::microphone, Source::systemAudio};

constexpr std::string_view wireValue(Source source) {
    return source == Source::microphone ? "microphone" : "system-audio";
}

// The source whose wire value is `text`, or nullopt.
constexpr std::optional<Source> sourceFromWireValue(std::string_view text) {
    for (Source source : allSources) {
        if (wireValue(source) == text) return source;
    }
    return std::nullopt;
}

// One validated audio message: PCM16LE samples, channels interleaved, placed at
// startMs on the recording timeline.
struct AudioPacket {
    Source source = Source::microphone;
    int sampleRate = 16000;  // 16000 or 48000
    int channels = 1;        // 1 or 2
    double startMs = 0;      // 0 to 604,800,000
    std::vector<std::uint8_t> data;

    std::int64_t frames() const { return static_cast<std::int64_t>(data.size()) / (channels * 2); }
};

}  // namespace speech
