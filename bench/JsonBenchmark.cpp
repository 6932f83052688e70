// JSON throughput on the two hot lines of a recording: the speech program reads
// one audio message per line (up to 256 KB of base64 text), and the capture
// program writes one audio record per converter chunk (32 KB of PCM16).

#include "foundation/Base64.h"
#include "foundation/Json.h"

#include <benchmark/benchmark.h>

#include "Base64Input.h"

namespace {

// An audio message of the speech program's input with 256 KB of base64 text,
// as the host writes it (its JSON writer leaves "/" unescaped) or as this
// platform's writer does ("/" as "\/", about one character in 64 of base64).
std::string audioLine(bool escapedSlashes) {
    const std::string data = foundation::base64Encode(randomPcm(196608));
    if (escapedSlashes) {
        return foundation::serializeJson(foundation::JsonObject{
            {"type", "audio"},
            {"source", "system-audio"},
            {"sampleRate", 48000},
            {"channels", 2},
            {"startMs", 1234.5},
            {"data", data},
        });
    }
    return R"({"type":"audio","source":"system-audio","sampleRate":48000,"channels":2,"startMs":1234.5,"data":")" +
           data + R"("})";
}

void jsonReadAudioLine(benchmark::State& state) {
    const std::string line = audioLine(state.range(0) != 0);
    for (auto _ : state) {
        foundation::JsonValue value = foundation::parseJson(line);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(jsonReadAudioLine)->ArgName("escapedSlashes")->Arg(0)->Arg(1);

// A capture audio record holding one 8192-frame stereo chunk, written as a line.
void jsonWriteAudioRecord(benchmark::State& state) {
    const foundation::JsonValue record = foundation::JsonObject{
        {"type", "audio"},
        {"data", foundation::base64Encode(randomPcm(32768))},
        {"peak", 0.73},
        {"startFrame", 1234567},
        {"frames", 8192},
        {"source", "system"},
    };
    std::string line;
    std::size_t written = 0;
    for (auto _ : state) {
        line.clear();
        foundation::serializeJsonTo(line, record);
        line.push_back('\n');
        written += line.size();
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(jsonWriteAudioRecord);

// The same record built from the PCM each time, as the capture program does.
void jsonEncodeAndWriteAudioRecord(benchmark::State& state) {
    const std::vector<std::uint8_t> chunk = randomPcm(32768);
    std::string line;
    std::size_t written = 0;
    for (auto _ : state) {
        const foundation::JsonValue record = foundation::JsonObject{
            {"type", "audio"},
            {"data", foundation::base64Encode(chunk)},
            {"peak", 0.73},
            {"startFrame", 1234567},
        };
        line.clear();
        foundation::serializeJsonTo(line, record);
        written += line.size();
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(jsonEncodeAndWriteAudioRecord);

// Sorted keys over many small objects: the writer's per-member costs.
void jsonWriteSortedSmallObjects(benchmark::State& state) {
    foundation::JsonArray segments;
    for (int i = 0; i < 200; ++i) {
        segments.push_back(foundation::JsonObject{
            {"type", "segment"}, {"text", "Let\xe2\x80\x99s look at the numbers/plan."},
            {"startMs", i * 1000.25}, {"endMs", i * 1000.25 + 800}, {"final", i % 2 == 0}});
    }
    const foundation::JsonValue value = std::move(segments);
    std::string out;
    std::size_t written = 0;
    for (auto _ : state) {
        out.clear();
        foundation::serializeJsonTo(out, value, {.sortedKeys = true});
        written += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(jsonWriteSortedSmallObjects);

}  // namespace
