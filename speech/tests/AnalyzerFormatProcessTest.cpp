// The run command of the twin in every analyzer format speech.json can name: both
// sources (16 kHz mono microphone, 48 kHz stereo system audio) reach the scripted
// recogniser converted to int16 or float32, 1, 2 or 4 channels, 16, 24 or 48 kHz, and
// each source's word comes out as its segment before stopped.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/Base64.h>
#include <foundation/Json.h>
#include <harness/TempMachine.h>

#include "RecognitionTestSupport.h"
#include "SpeechTestSupport.h"

namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using recognitiontest::Segment;

// One packet of `source`: `durationMs` of silence with a square wave of a quarter of
// full scale from `voicedFromMs` to `voicedToMs`, in every channel.
std::string audioLine(const char* source, int rate, int channels, int durationMs, int voicedFromMs, int voicedToMs) {
    const int frames = rate / 1000 * durationMs;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(frames * channels) * 2);
    for (int frame = 0; frame < frames; ++frame) {
        const bool voiced = frame >= rate / 1000 * voicedFromMs && frame < rate / 1000 * voicedToMs;
        // 1 kHz at 16 kHz, 3 kHz at 48 kHz: inside what every analyzer rate carries.
        const std::int16_t sample = voiced ? ((frame / 8) % 2 ? 8192 : -8192) : 0;
        for (int channel = 0; channel < channels; ++channel) {
            bytes.push_back(static_cast<std::uint8_t>(sample & 0xff));
            bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
        }
    }
    return foundation::serializeJson(JsonObject{{"type", "audio"},
                                                {"source", source},
                                                {"sampleRate", rate},
                                                {"channels", channels},
                                                {"startMs", 0},
                                                {"data", foundation::base64Encode(bytes)}}) +
           "\n";
}

struct FormatCase {
    std::string name;
    const char* sampleFormat;
    int channels;
    int sampleRate;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Every sample format with every channel count at every rate.
std::vector<FormatCase> formatCases() {
    std::vector<FormatCase> cases;
    for (const char* sampleFormat : {"int16", "float32"})
        for (const int channels : {1, 2, 4})
            for (const int sampleRate : {16000, 24000, 48000})
                cases.push_back({std::string(sampleFormat) + "_" + std::to_string(channels) + "ch_" +
                                     std::to_string(sampleRate / 1000) + "kHz",
                                 sampleFormat, channels, sampleRate});
    return cases;
}

class AnalyzerFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(AnalyzerFormat, BothSourcesAreHeardAndTheRunStops) {
    const FormatCase& c = GetParam();
    harness::TempMachine machine;
    machine.write("speech", foundation::serializeJson(JsonObject{
                                {"engine", "scripted"},
                                {"bestAudioFormat",
                                 JsonObject{{"sampleFormat", c.sampleFormat}, {"channels", c.channels}, {"sampleRate", c.sampleRate}}},
                                {"analyzers", JsonArray{JsonObject{{"words", JsonArray{"hello"}}},
                                                        JsonObject{{"words", JsonArray{"world"}}}}}}));

    const speech::testing::SpeechRun speech =
        speech::testing::runSpeech(machine, {"run"},
                                   audioLine("microphone", 16000, 1, 1000, 100, 400) +
                                       audioLine("system-audio", 48000, 2, 1000, 500, 800) + R"({"type":"stop"})" "\n");

    EXPECT_EQ(speech.run.status, harness::ExitStatus::exited(0)) << speech.run.output;
    EXPECT_EQ(speech.run.errorOutput, "");
    ASSERT_GE(speech.lines.size(), 2u) << speech.run.output;
    EXPECT_EQ(speech.lines.front(), R"({"type":"ready"})");
    EXPECT_EQ(speech.lines.back(), R"({"type":"stopped"})");
    const std::vector<Segment> finals = recognitiontest::finalSegments(speech.run.output);
    ASSERT_EQ(finals.size(), 2u) << speech.run.output;
    const Segment& microphone = finals[0].source == "microphone" ? finals[0] : finals[1];
    const Segment& systemAudio = finals[0].source == "microphone" ? finals[1] : finals[0];
    EXPECT_EQ(microphone.source, "microphone");
    EXPECT_EQ(microphone.text, "hello");
    EXPECT_EQ(systemAudio.source, "system-audio");
    EXPECT_EQ(systemAudio.text, "world");
    // The resampler's filter may ring a few samples ahead of an edge, never further.
    EXPECT_NEAR(microphone.startMs, 100, 2);
    EXPECT_NEAR(microphone.endMs, 400, 2);
    EXPECT_NEAR(systemAudio.startMs, 500, 2);
    EXPECT_NEAR(systemAudio.endMs, 800, 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, AnalyzerFormat, testing::ValuesIn(formatCases()),
                         [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

}  // namespace
