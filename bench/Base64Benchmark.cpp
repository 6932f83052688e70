// Base64 throughput on one capture audio chunk's worth of PCM16 and on the
// largest audio text the speech program accepts.

#include "foundation/Base64.h"

#include <benchmark/benchmark.h>

#include "Base64Input.h"

namespace {

// Bytes per second counts the binary side for encoding and the text side for decoding.
void base64Encode(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = randomPcm(static_cast<std::size_t>(state.range(0)));
    std::string text;
    for (auto _ : state) {
        text.clear();
        foundation::base64EncodeTo(text, bytes);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(base64Encode)->Arg(32768)->Arg(196608);

void base64Decode(benchmark::State& state) {
    const std::string text = foundation::base64Encode(randomPcm(static_cast<std::size_t>(state.range(0))));
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        bytes.clear();
        const bool ok = foundation::base64DecodeTo(bytes, text);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(base64Decode)->Arg(32768)->Arg(196608);

// The whole check the speech program makes: decode, then re-encode and compare.
void base64DecodeAndReencode(benchmark::State& state) {
    const std::string text = foundation::base64Encode(randomPcm(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        const auto bytes = foundation::base64Decode(text);
        const bool same = bytes && foundation::base64Encode(*bytes) == text;
        benchmark::DoNotOptimize(same);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(base64DecodeAndReencode)->Arg(196608);

}  // namespace
