// The speech program's conversion path: validated audio packets of one second of
// 48 kHz stereo PCM16 through its PCMConverter into the analyzer's format (16 kHz mono
// float32), with their exact start times. Reports seconds of audio converted per CPU
// second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <avfaudio/AVAudioFormat.h>
#include <speech/AudioPacket.h>
#include <speech/PCMConverter.h>

namespace {

// state.range(0): the packet's source (0 microphone, 1 system audio).
void speechConversion(benchmark::State& state) {
    constexpr int rate = 48000;
    const auto source = state.range(0) == 0 ? speech::Source::microphone : speech::Source::systemAudio;
    // One second of a 440 Hz tone on the left and 1 kHz on the right, PCM16LE interleaved.
    speech::AudioPacket packet{source, rate, 2, 0, std::vector<std::uint8_t>(std::size_t{rate} * 4)};
    for (int i = 0; i < rate; ++i)
        for (int channel = 0; channel < 2; ++channel) {
            const double hz = channel == 0 ? 440 : 1000;
            const auto sample = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * hz * i / rate));
            packet.data[4 * i + 2 * channel] = static_cast<std::uint8_t>(sample & 0xff);
            packet.data[4 * i + 2 * channel + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xff);
        }
    const auto format = avfaudio::AVAudioFormat::make(avfaudio::AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
    speech::PCMConverter converter(*format);

    std::int64_t seconds = 0;
    std::int64_t outputFrames = 0;
    for (auto _ : state) {
        packet.startMs = 1000.0 * static_cast<double>(seconds);
        for (const speech::ConvertedPiece& piece : converter.convert(packet)) {
            outputFrames += piece.buffer->frameLength();
            benchmark::DoNotOptimize(piece.buffer->floatChannelData()[0][0]);
        }
        ++seconds;
    }
    for (const speech::ConvertedPiece& piece : converter.flush()) outputFrames += piece.buffer->frameLength();
    if (outputFrames != seconds * 16000) state.SkipWithError("the conversion lost or added frames");
    state.counters["audioSecondsPerCpuSecond"] =
        benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsRate);
}

BENCHMARK(speechConversion)->ArgName("systemAudio")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
