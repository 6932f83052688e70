// The speech program's input path: standard input's bytes in 16,384-byte reads,
// framed into lines and validated into audio packets. Each line is one second of
// 48 kHz stereo PCM16 (192,000 bytes, 256,000 characters of base64), so the items
// rate is seconds of audio read per second: the multiple of real time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <foundation/Base64.h>
#include <foundation/Json.h>
#include <speech/InputMessage.h>
#include <speech/LineDecoder.h>

namespace {

constexpr std::size_t readSize = 16384;
constexpr int secondsOfAudio = 8;

// Lines of one second each of a 440 Hz tone, 48 kHz stereo, at consecutive starts.
std::string inputStream() {
    std::string stream;
    std::vector<std::uint8_t> pcm(48000 * 2 * 2);
    for (int second = 0; second < secondsOfAudio; ++second) {
        for (std::size_t frame = 0; frame < 48000; ++frame) {
            double t = static_cast<double>(second * 48000 + static_cast<int>(frame)) / 48000;
            auto sample = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * 440 * t)));
            for (std::size_t channel = 0; channel < 2; ++channel) {
                pcm[(frame * 2 + channel) * 2] = static_cast<std::uint8_t>(sample & 0xff);
                pcm[(frame * 2 + channel) * 2 + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xff);
            }
        }
        foundation::JsonObject message{{"type", "audio"},          {"source", "system-audio"},
                                       {"sampleRate", 48000},      {"channels", 2},
                                       {"startMs", second * 1000}, {"data", foundation::base64Encode(pcm)}};
        stream += foundation::serializeJson(foundation::JsonValue(message));
        stream += '\n';
    }
    return stream;
}

void readFrameAndValidate(benchmark::State& state) {
    const std::string stream = inputStream();
    std::int64_t frames = 0;
    for (auto _ : state) {
        speech::LineDecoder decoder;
        for (std::size_t offset = 0; offset < stream.size(); offset += readSize) {
            speech::FramedLines framed =
                decoder.append(std::string_view(stream).substr(offset, std::min(readSize, stream.size() - offset)));
            if (framed.failure) state.SkipWithError(framed.failure->message.c_str());
            for (const std::string& line : framed.lines) {
                speech::InputMessage message = speech::parseMessage(line);
                frames += std::get<speech::AudioPacket>(message).frames();
            }
        }
        decoder.finish();
    }
    benchmark::DoNotOptimize(frames);
    state.SetItemsProcessed(state.iterations() * secondsOfAudio);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

BENCHMARK(readFrameAndValidate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
