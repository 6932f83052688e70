// The capture conversion path: a ring packet of float32 stereo through the stereo
// converter (48 kHz chunks with their source stamps) and into PCM16 record bytes.
// Reports seconds of audio converted per CPU second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include <capture/AudioState.h>
#include <capture/Pcm16.h>
#include <capture/SampleFormat.h>
#include <capture/StereoConverter.h>

namespace {

using namespace capture;

// state.range(0): source rate in Hz; state.range(1): frames per I/O callback.
void conversionPath(benchmark::State& state) {
    const auto rate = static_cast<std::int32_t>(state.range(0));
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    const AudioStreamBasicDescription format = linearPcmFormat(rate, kAudioFormatFlagIsFloat, 32, 2);

    // One callback's interleaved buffer: a 440 Hz tone, right channel negated.
    std::vector<float> samples(std::size_t{frames} * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / rate));
        samples[2 * i + 1] = -samples[2 * i];
    }
    auto audio = makeAudioState();
    audio->ring.bytesPerSample = 4;
    audio->ring.channels = 2;
    std::vector<std::max_align_t> listStorage(sizeof(AudioBufferList) / sizeof(std::max_align_t) + 1);
    auto* list = reinterpret_cast<AudioBufferList*>(listStorage.data());
    list->mNumberBuffers = 1;
    list->mBuffers[0] = {2, frames * 8, samples.data()};

    auto converter = std::make_unique<StereoConverter>();
    converter->configure(format);
    std::uint64_t pcmBytes = 0;
    double loudest = 0;
    std::vector<std::uint8_t> pcm;  // reused from chunk to chunk, as the recording does
    const auto sink = [&](const Packet& chunk, const AudioStreamBasicDescription& chunkFormat) {
        double peak = 0;
        pcm16Into(chunk, chunkFormat, peak, 0, pcm);
        pcmBytes += pcm.size();
        loudest = std::max(loudest, peak);
        benchmark::DoNotOptimize(pcm.data());
    };

    std::int64_t fed = 0;
    Ring& ring = audio->ring;
    for (auto _ : state) {
        const CMTime stamp = CMTimeMake(1000 * std::int64_t{rate} + fed, rate);
        ring.push(list, stamp, stamp);
        const std::uint64_t read = ring.readIndex.load(std::memory_order_relaxed);
        converter->accept(ring.slots[read % Ring::slotCount], sink);
        ring.readIndex.store(read + 1, std::memory_order_release);
        fed += frames;
    }
    converter->finish(sink);
    if (ring.error.load() != 0) state.SkipWithError("the ring refused a packet");
    state.counters["audioSecondsPerCpuSecond"] =
        benchmark::Counter(static_cast<double>(fed) / rate, benchmark::Counter::kIsRate);
    state.counters["pcmBytesPerAudioSecond"] = static_cast<double>(pcmBytes) / (static_cast<double>(fed) / rate);
    benchmark::DoNotOptimize(loudest);
}

BENCHMARK(conversionPath)
    ->ArgNames({"rate", "frames"})
    ->Args({44100, 441})
    ->Args({44100, 1024})
    ->Args({48000, 480})
    ->Args({48000, 1024});

}  // namespace

BENCHMARK_MAIN();
