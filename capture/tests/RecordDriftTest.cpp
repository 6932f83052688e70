// tarnel-capture's twin recording, for minutes of simulated time, from a device
// whose clock drifts against the host clock and whose input stamps each stray from
// their time by less than a frame: the audio stays one continuous run on the
// timeline (no silence between audio records, no frame lost or repeated, no restart
// of the resampler and so no click in the tone) and the recording ends only when it
// is asked to stop.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using namespace recordtest;
using foundation::JsonObject;

constexpr const char* meet = "com.example.meet";

// An unoptimised or sanitized build converts and checks audio several times slower:
// its recordings are shorter and run at a gentler speed, so that the consumer keeps
// up and the ring never fills.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARNEL_SLOW_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
#define TARNEL_SLOW_BUILD 1
#endif
#ifdef TARNEL_SLOW_BUILD
constexpr double buildSpeed = 0.2;
#else
constexpr double buildSpeed = 1;
#endif

struct Recording {
    std::string name;
    std::int32_t rate;        // the device's sample rate
    std::uint32_t buffer;     // frames per I/O cycle
    double ppm;               // the device clock's drift against the host clock
    double jitterFrames;      // each stamp strays by less than this many frames
    double seconds;           // simulated time recorded
};
void PrintTo(const Recording& c, std::ostream* out) { *out << c.name; }

// How many times faster than real time the machine runs: at most 30 times, and so
// that the ring's 128 cycles last 200 ms of real time, room for a consumer that is
// descheduled for a while on a busy machine.
double timeScaleFor(const Recording& c) {
    const double ringSeconds = 128.0 * c.buffer / c.rate;
    return std::max(1.0, std::min(30.0, ringSeconds / 0.2) * buildSpeed);
}

// The members of coreaudio.json beside its processes: the device's format, buffer
// size and clock.
std::string members(const Recording& c) {
    JsonObject faults{{"clockDriftPpm", c.ppm}};
    if (c.jitterFrames > 0) faults.set("jitterFrames", c.jitterFrames);
    const std::string text = foundation::serializeJson(JsonObject{
        {"tap", JsonObject{{"format", JsonObject{{"sampleRate", c.rate}}}}},
        {"device", JsonObject{{"bufferFrameSize", static_cast<std::int64_t>(c.buffer)}}},
        {"faults", std::move(faults)},
    });
    return text.substr(1, text.size() - 2);
}

class RecordDriftTest : public testing::TestWithParam<Recording> {};

TEST_P(RecordDriftTest, TilesEveryFrameOnceAndKeepsTheToneContinuous) {
    const Recording& c = GetParam();
    harness::TempMachine machine;
    StandIn app;
    const double timeScale = timeScaleFor(c);
    machine.write("machine", foundation::serializeJson(JsonObject{{"timeScale", timeScale}}));
    machine.write("appkit", applications({{meet, app.pid()}}));
    machine.write("coreaudio", coreAudio({tone(app.pid(), 0.5)}, members(c)));
    auto process = startTwin(machine, {"record", "--bundle-id", meet});

    const double seconds = c.seconds * buildSpeed;
    const auto frames = static_cast<std::uint64_t>(seconds * 48000);
    const auto wall = std::chrono::milliseconds(static_cast<std::int64_t>(seconds / timeScale * 1000));
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, frames, 3 * wall + 20s)) << "the recording did not reach " << frames;
    const std::size_t beforeStop = stream.records().size();
    const std::uint64_t heardBeforeStop = stream.nextFrame();
    process->writeInput("stop\n");
    stream.readToEnd(*process, 3 * wall + 20s);
    EXPECT_EQ(process->wait(10s), harness::ExitStatus::exited(0));
    ASSERT_TRUE(stream.stopped().has_value()) << stream.error().value_or("no stopped record");

    // Silence only before the first cycle and after the last one.
    std::uint64_t firstAudio = 0;
    bool audioSeen = false;
    for (std::size_t i = 0; i < beforeStop; ++i) {
        const JsonObject& record = stream.records()[i];
        const std::string& type = record.find("type")->asString();
        if (type == "audio" && !audioSeen) {
            audioSeen = true;
            firstAudio = static_cast<std::uint64_t>(record.find("startFrame")->asInteger());
        }
        if (type == "silence") {
            EXPECT_FALSE(audioSeen) << "a silence of " << record.find("frames")->asInteger() << " frames at "
                                    << record.find("startFrame")->asInteger() << " between audio records";
        }
    }
    ASSERT_TRUE(audioSeen);
    // A clean 440 Hz tone of amplitude 0.5 has second differences of at most
    // 0.5 x (2 pi 440 / 48000)^2, about 0.0017 of full scale; the resampler's start
    // and the drain at the stop are left out.
    EXPECT_LE(stream.largestSecondDifference(firstAudio + 4800, heardBeforeStop - 4800), 0.003)
        << "a click in the tone: the resampler restarted, or a frame was lost or repeated";
    if (c.rate == 48000) {
        EXPECT_LE(stream.toneDeviation(0.5, 440), 2.0 / 32768) << "the tone is not continuous on the timeline";
    }
    expectCoreAudioReleased(callLog(machine));
}

// Two minutes at 20 and 100 ppm fast and slow, at the rate of a computer's output
// and of a headset in call mode, each drift once with and once without stamps
// jittering by up to 0.7 frames (with 2048-frame cycles, consecutive stamps then
// differ from the exact step by less than 1.4 frames plus 0.2 of drift).
std::vector<Recording> driftingClocks() {
    const struct {
        std::int32_t rate;
        double ppm;
        bool jitter;
    } clocks[] = {{48000, 20, true},  {48000, -20, false}, {48000, 100, false}, {48000, -100, true},
                  {16000, 20, false}, {16000, -20, true},  {16000, 100, true},  {16000, -100, false}};
    std::vector<Recording> cases;
    for (const auto& clock : clocks) {
        cases.push_back({"At" + std::to_string(clock.rate / 1000) + "kHz" + std::to_string(std::lround(std::fabs(clock.ppm))) +
                             "Ppm" + (clock.ppm > 0 ? "Fast" : "Slow") + (clock.jitter ? "WithJitter" : ""),
                         clock.rate, 2048, clock.ppm, clock.jitter ? 0.7 : 0.0, 120});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Recording, RecordDriftTest, testing::ValuesIn(driftingClocks()),
                         [](const auto& info) { return info.param.name; });

// Any rate from 8 to 192 kHz, any buffer size, stamps jittering by nearly a frame:
// a fixed draw, so that every run records the same cases. Twenty seconds each, or
// less where the machine cannot run fast, so that none lasts much over two seconds.
std::vector<Recording> randomJitter() {
    constexpr int count = 8;
    std::mt19937 draw(20261217);
    std::uniform_real_distribution<double> within(0, 1);
    std::uniform_int_distribution<std::uint32_t> buffers(256, 4096);
    std::uniform_real_distribution<double> jitters(0.5, 0.99);
    std::vector<Recording> cases;
    for (int k = 0; k < count; ++k) {
        // The k-th of `count` equal steps from 8 to 192 kHz on a logarithmic scale.
        const double octaves = std::log(192000.0 / 8000.0);
        const auto rate = static_cast<std::int32_t>(std::lround(8000 * std::exp(octaves * (k + within(draw)) / count)));
        const std::uint32_t buffer = buffers(draw);
        const double jitter = std::floor(jitters(draw) * 100) / 100;
        Recording recording{"At" + std::to_string(rate) + "HzBy" + std::to_string(buffer) + "Jitter" +
                                std::to_string(std::lround(jitter * 100)) + "Hundredths",
                            rate, buffer, 0, jitter, 20};
        recording.seconds = std::min(20.0, std::max(4.0, 2 * timeScaleFor(recording)));
        cases.push_back(recording);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Random, RecordDriftTest, testing::ValuesIn(randomJitter()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
