// The real recogniser: CPU seconds per second of audio for one source, decoding the
// five LibriVox sentences of the model's test recordings in 100 ms buffers (model
// loading apart); the time it takes to load the model into a new decoder; and the time
// from the start of tarnel-speech run (the deliverable, whose two analyzers load the
// model before it is ready) to its ready line.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <harness/Process.h>
#include <speechframework/PocketSphinxEngine.h>

#include "Recordings.h"

namespace {

using speechframework::AudioFormatDescription;
using speechframework::PocketSphinxEngine;
using speechframework::PocketSphinxModel;

// The analyzer's format is 16 kHz mono float32, which matches the 16000 timescale that the
// CMTimeMake calls below use for sample offsets.
const AudioFormatDescription analyzerFormat{16000, 1, AudioFormatDescription::SampleFormat::float32};

// Keeps no results: each delivered text's size goes through DoNotOptimize so delivery is not
// optimised away, and failures are ignored so a decoding error does not stop the run.
class Discard : public speechframework::RecognitionResultSink {
public:
    void deliver(speechframework::TranscriptionResult result) override { benchmark::DoNotOptimize(result.text.size()); }
    void fail(std::exception_ptr) override {}
};

// Measures the calling thread's CPU time, so time spent blocked is excluded; for example, tv_sec 2
// and tv_nsec 500000000 give 2.5.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void recogniseLibriVox(benchmark::State& state) {
    std::vector<std::vector<float>> sentences;
    for (const recordings::Sentence& sentence : recordings::libriVoxSentences()) {
        sentences.push_back(recordings::read(sentence.path));
    }
    // 1600 frames at 16 kHz gives 100 ms of audio per analyze call.
    constexpr std::size_t bufferFrames = 1600;
    double audioSeconds = 0;
    double decodingSeconds = 0;
    Discard sink;
    for (auto _ : state) {
        for (const std::vector<float>& samples : sentences) {
            // Building the engine loads the model. It is done outside the timed region and before
            // `started`, so model loading is in neither the reported time nor the CPU ratio.
            state.PauseTiming();
            auto engine = std::make_unique<PocketSphinxEngine>(PocketSphinxModel::installed(), analyzerFormat, sink);
            state.ResumeTiming();
            const double started = threadCpuSeconds();
            // The last buffer may be shorter: 4000 samples go in as 1600, 1600 and 800 at offsets
            // 0, 1600 and 3200, and each buffer's time is its first sample's offset over 16000.
            for (std::size_t offset = 0; offset < samples.size(); offset += bufferFrames) {
                std::size_t frames = std::min(bufferFrames, samples.size() - offset);
                engine->analyze(std::span(samples).subspan(offset, frames),
                                CMTimeMake(static_cast<CMTimeValue>(offset), 16000));
            }
            engine->finalize(CMTimeMake(static_cast<CMTimeValue>(samples.size()), 16000));
            decodingSeconds += threadCpuSeconds() - started;
            audioSeconds += static_cast<double>(samples.size()) / recordings::sampleRate;
        }
    }
    // Summed over every iteration and sentence. A value below 1 means decoding is faster than real
    // time.
    state.counters["cpuSecondsPerAudioSecond"] = decodingSeconds / audioSeconds;
    // audioSeconds accumulates across all iterations, so dividing by the iteration count gives the
    // audio in one pass over the sentences.
    state.counters["audioSeconds"] = audioSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(recogniseLibriVox)->Unit(benchmark::kSecond)->Iterations(2);

void loadModel(benchmark::State& state) {
    Discard sink;
    for (auto _ : state) {
        // Each iteration constructs a fresh engine, loading the model, and destroys it at the end
        // of the iteration. Both steps are timed on wall time.
        PocketSphinxEngine engine(PocketSphinxModel::installed(), analyzerFormat, sink);
        benchmark::DoNotOptimize(&engine);
    }
}
BENCHMARK(loadModel)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void timeToReady(benchmark::State& state) {
    harness::ProcessOptions options;
    options.arguments = {"run"};
    for (auto _ : state) {
        harness::Process speech(std::filesystem::path(TARNEL_BIN_DIR) / "tarnel-speech", options);
        std::optional<std::string> line = speech.readLine(std::chrono::seconds(30));
        // A nullopt, meaning no line arrived within 30 seconds, also fails this comparison and
        // ends the benchmark.
        if (line != R"({"type":"ready"})") {
            state.SkipWithError("no ready line");
            break;
        }
        // Shutdown is untimed. Closing standard input lets the program end, and its output is
        // drained before the wait so no child remains when the next iteration starts.
        state.PauseTiming();
        speech.closeInput();
        speech.readAll(std::chrono::seconds(30));
        speech.wait(std::chrono::seconds(30));
        state.ResumeTiming();
    }
}
BENCHMARK(timeToReady)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
