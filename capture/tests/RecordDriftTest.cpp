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
    std::int64_t jitterSeed = 0;  // where the stamps' pseudo-random strays start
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
    if (c.jitterFrames > 0) {
        faults.set("jitterFrames", c.jitterFrames);
        faults.set("jitterSeed", c.jitterSeed);
    }
    const std::string text = foundation::serializeJson(JsonObject{
        {"tap", JsonObject{{"format", JsonObject{{"sampleRate", c.rate}}}}},
        {"device", JsonObject{{"bufferFrameSize", static_cast<std::int64_t>(c.buffer)}}},
        {"faults", std::move(faults)},
    });
    return text.substr(1, text.size() - 2);
}

// A recording of the selected application's 440 Hz tone of amplitude 0.5, stopped
// once `c.seconds` (times the build's speed) of it are written.
struct Recorded {
    RecordStream stream;
    std::size_t beforeStop = 0;         // records written before the stop was asked for
    std::uint64_t heardBeforeStop = 0;  // timeline frames written before the stop
    std::uint64_t firstAudio = 0;       // where the first audio record starts
};

void record(const Recording& c, double timeScale, Recorded& out) {
    harness::TempMachine machine;
    StandIn app;
    machine.write("machine", foundation::serializeJson(JsonObject{{"timeScale", timeScale}}));
    machine.write("appkit", applications({{meet, app.pid()}}));
    machine.write("coreaudio", coreAudio({tone(app.pid(), 0.5)}, members(c)));
    auto process = startTwin(machine, {"record", "--bundle-id", meet});

    const double seconds = c.seconds * buildSpeed;
    const auto frames = static_cast<std::uint64_t>(seconds * 48000);
    const auto wall = std::chrono::milliseconds(static_cast<std::int64_t>(seconds / timeScale * 1000));
    RecordStream& stream = out.stream;
    ASSERT_TRUE(stream.readFrames(*process, frames, 3 * wall + 20s)) << "the recording did not reach " << frames;
    out.beforeStop = stream.records().size();
    out.heardBeforeStop = stream.nextFrame();
    process->writeInput("stop\n");
    stream.readToEnd(*process, 3 * wall + 20s);
    EXPECT_EQ(process->wait(10s), harness::ExitStatus::exited(0));
    ASSERT_TRUE(stream.stopped().has_value()) << stream.error().value_or("no stopped record");

    // Silence only before the first cycle and after the last one.
    for (const JsonObject& silence : silenceAmidAudio(stream, out.beforeStop)) {
        ADD_FAILURE() << "a silence of " << silence.find("frames")->asInteger() << " frames at "
                      << silence.find("startFrame")->asInteger() << " between audio records";
    }
    const std::vector<JsonObject> audio = stream.recordsOfType("audio");
    ASSERT_FALSE(audio.empty());
    out.firstAudio = static_cast<std::uint64_t>(audio.front().find("startFrame")->asInteger());
    // A clean 440 Hz tone of amplitude 0.5 has second differences of at most
    // 0.5 x (2 pi 440 / 48000)^2, about 0.0017 of full scale; the resampler's start
    // and the drain at the stop are left out (of a short recording, all of it).
    if (out.heardBeforeStop > out.firstAudio + 2 * 4800) {
        EXPECT_LE(stream.largestSecondDifference(out.firstAudio + 4800, out.heardBeforeStop - 4800), 0.003)
            << "a click in the tone: the resampler restarted, or a frame was lost or repeated";
    }
    expectCoreAudioReleased(callLog(machine));
}

class RecordDriftTest : public testing::TestWithParam<Recording> {};

TEST_P(RecordDriftTest, TilesEveryFrameOnceAndKeepsTheToneContinuous) {
    const Recording& c = GetParam();
    Recorded recorded;
    record(c, timeScaleFor(c), recorded);
    if (HasFatalFailure()) return;
    if (c.rate == 48000) {
        EXPECT_LE(recorded.stream.toneDeviation(0.5, 440), 2.0 / 32768) << "the tone is not continuous on the timeline";
    }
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

// Any rate from 8 to 192 kHz, any buffer size, stamps jittering by nearly a frame
// from any seed (so a first stamp may come early and its head be trimmed): a fixed
// draw, so that every run records the same cases. Twenty seconds each, or less where
// the machine cannot run fast, so that none lasts much over two seconds.
std::vector<Recording> randomJitter() {
    constexpr int count = 8;
    std::mt19937 draw(20261217);
    std::uniform_real_distribution<double> within(0, 1);
    std::uniform_int_distribution<std::uint32_t> buffers(256, 4096);
    std::uniform_real_distribution<double> jitters(0.5, 0.99);
    std::uniform_int_distribution<std::int64_t> seeds(0, 99999);
    std::vector<Recording> cases;
    for (int k = 0; k < count; ++k) {
        // The k-th of `count` equal steps from 8 to 192 kHz on a logarithmic scale.
        const double octaves = std::log(192000.0 / 8000.0);
        const auto rate = static_cast<std::int32_t>(std::lround(8000 * std::exp(octaves * (k + within(draw)) / count)));
        const std::uint32_t buffer = buffers(draw);
        const double jitter = std::floor(jitters(draw) * 100) / 100;
        const std::int64_t seed = seeds(draw);
        Recording recording{"At" + std::to_string(rate) + "HzBy" + std::to_string(buffer) + "Jitter" +
                                std::to_string(std::lround(jitter * 100)) + "HundredthsSeed" + std::to_string(seed),
                            rate, buffer, 0, jitter, 20, seed};
        recording.seconds = std::min(20.0, std::max(4.0, 2 * timeScaleFor(recording)));
        cases.push_back(recording);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Random, RecordDriftTest, testing::ValuesIn(randomJitter()),
                         [](const auto& info) { return info.param.name; });

// A first stamp that the jitter moves before the origin: the seed's first draw is
// early (by 0.95 of the jitter for 21, 0.93 for 10), and at low rates on a machine
// whose host clock runs at a fiftieth of real speed, a jitter of nearly a frame is
// over 4 ms of real time, far longer than the moment between taking the origin and
// starting the device, even in a sanitized build on a busy machine. The head of the
// first cycle lies before the origin: those frames are trimmed and counted, the
// rest is placed from frame 0, and the records tile the timeline, each frame once.
class RecordEarlyFirstStampTest : public testing::TestWithParam<Recording> {};

TEST_P(RecordEarlyFirstStampTest, TrimsTheHeadAndTilesTheRest) {
    const Recording& c = GetParam();
    Recorded recorded;
    record(c, 0.02, recorded);
    if (HasFatalFailure()) return;
    EXPECT_EQ(recorded.firstAudio, 0u) << "the trimmed first cycle does not start the timeline";
    const JsonObject& stopped = *recorded.stream.stopped();
    const std::int64_t discarded = stopped.find("discardedPreStartFrames")->asInteger();
    EXPECT_GE(discarded, 1) << "no frame of the early first cycle was trimmed";
    // No more than the jitter, in 48 kHz frames, can have come before the origin.
    EXPECT_LE(discarded, static_cast<std::int64_t>(std::ceil(c.jitterFrames * 48000 / c.rate)));
}

INSTANTIATE_TEST_SUITE_P(Recording, RecordEarlyFirstStampTest,
                         testing::Values(Recording{"At8kHzSeed21", 8000, 32, 0, 0.99, 0.02, 21},
                                         Recording{"At11025HzSeed10", 11025, 32, 0, 0.99, 0.02, 10}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
