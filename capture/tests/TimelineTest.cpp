// The recording timeline: placement, pre-origin trim, the one-frame snap, bounds and
// the end of the recording. Times are given as 48 kHz frames after an origin at host
// time 1000 s; the tests write what each placement leaves, as the recorder does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <capture/Timeline.h>

namespace {

using namespace capture;

constexpr std::int64_t originSeconds = 1000;
const CMTime origin = CMTimeMake(originSeconds, 1);

CMTime at(std::int64_t frames) { return CMTimeMake(originSeconds * 48000 + frames, 48000); }
// `units` of 1/192,000 s after the origin (negative: before it).
CMTime atQuarterFrames(std::int64_t units) { return CMTimeMake(originSeconds * 192000 + units, 192000); }

const std::string invalidClock = "macOS supplied an invalid audio clock timestamp.";
const std::string offTimeline =
    "macOS supplied an audio timestamp outside the supported recording timeline. Start a new recording.";
const std::string ahead = "macOS supplied an audio timestamp ahead of the recording clock.";
const std::string exceeded = "The recording exceeded the supported audio timeline.";
const std::string outOfOrder =
    "macOS delivered overlapping or out-of-order audio. Recording stopped to avoid corrupt timing.";
const std::string badDuration = "macOS supplied an invalid audio packet duration.";
const std::string badEnd = "Invalid recording duration.";

// One step on a timeline: place a chunk (and write it), or end the recording.
struct Step {
    enum class Kind { Place, End } kind;
    CMTime time;  // source stamp or stop marker
    std::uint32_t frames = 0;
    CMTime receipt{};
    std::uint64_t start = 0;  // expected startFrame, or end frame
    std::uint32_t trimmed = 0;
    std::optional<std::string> failure{};
};

Step place(CMTime source, std::uint32_t frames, CMTime receipt, std::uint64_t start, std::uint32_t trimmed = 0) {
    return {Step::Kind::Place, source, frames, receipt, start, trimmed};
}
Step refuse(CMTime source, std::uint32_t frames, CMTime receipt, std::string failure) {
    return {Step::Kind::Place, source, frames, receipt, 0, 0, std::move(failure)};
}
Step end(CMTime marker, std::uint64_t frame) { return {Step::Kind::End, marker, 0, {}, frame}; }
Step endFails(CMTime marker, std::string failure) { return {Step::Kind::End, marker, 0, {}, 0, 0, std::move(failure)}; }

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t discarded = 0;
    CMTime origin = ::origin;
};

void run(const Scenario& scenario) {
    SCOPED_TRACE(scenario.name);
    Timeline timeline;
    timeline.origin = scenario.origin;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        try {
            if (step.kind == Step::Kind::End) {
                EXPECT_EQ(timeline.end(step.time), step.start);
            } else {
                const Timeline::Placement placement = timeline.target(step.time, step.frames, step.receipt);
                EXPECT_EQ(placement.startFrame, step.start);
                EXPECT_EQ(placement.trimmedFrames, step.trimmed);
                // The writer: silence up to the start, then the kept frames.
                if (placement.trimmedFrames < step.frames)
                    timeline.nextFrame = placement.startFrame + step.frames - placement.trimmedFrames;
            }
            EXPECT_FALSE(step.failure) << "accepted; expected: " << *step.failure;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(step.failure.value_or("(success)"), e.what());
        }
    }
    EXPECT_EQ(timeline.discardedPreStartFrames, scenario.discarded);
}

TEST(Timeline, PlacesChunksOnTheFrameTimeline) {
    const Scenario scenarios[] = {
        {"receipt latency never moves the placement", {place(at(0), 480, at(240000), 0)}},
        {"contiguous, gap, trailing silence, then backwards",
         {place(at(0), 480, at(240000), 0), place(at(480), 480, at(240000), 480),
          place(at(240000), 480, at(240480), 240000), end(at(384000), 384000),
          refuse(at(192000), 480, at(288000), outOfOrder)}},
        {"late first chunk keeps its start", {place(at(960), 480, at(1440), 960)}},
        {"long leading silence is kept", {place(at(28800000), 480, at(28848000), 28800000)}},
        {"no audio: end at the origin", {end(at(0), 0)}},
        {"no audio: end one minute in", {end(at(2880000), 2880000)}},
        {"straddling the origin", {place(at(-240), 480, at(480), 0, 240), place(at(240), 480, at(960), 240)}, 240},
        {"wholly before the origin",
         {place(at(-480), 480, at(0), 0, 480), place(at(0), 480, at(480), 0), refuse(at(-480), 480, at(960), outOfOrder)},
         480},
        {"wholly discarded chunk repeated",
         {place(at(-480), 480, at(0), 0, 480), refuse(at(-480), 480, at(0), outOfOrder)},
         480},
        {"one frame before the origin, repeated",
         {place(at(-1), 1, at(0), 0, 1), refuse(at(-1), 1, at(0), outOfOrder)},
         1},
        {"one frame before the origin, then a quarter frame earlier",
         {place(at(-1), 1, at(0), 0, 1), refuse(atQuarterFrames(-5), 1, at(0), outOfOrder)},
         1},
        {"a quarter frame before the origin loses a whole frame", {place(atQuarterFrames(-1), 3, at(0), 0, 1)}, 1},
        {"a frame and a quarter before the origin loses two", {place(atQuarterFrames(-5), 3, at(0), 0, 2)}, 2},
        {"a one-frame chunk a quarter frame early is trimmed whole", {place(atQuarterFrames(-1), 1, at(0), 0, 1)}, 1},
        // A chunk trimmed whole goes nowhere new: it reports the written end.
        {"a chunk trimmed whole after a kept frame",
         {place(atQuarterFrames(-3), 2, at(0), 0, 1), place(atQuarterFrames(-1), 1, at(0), 1, 1)},
         2},
        {"exactly two seconds before the origin", {place(at(-96000), 480, at(0), 0, 480)}, 480},
        {"more than two seconds before the origin", {refuse(at(-96001), 480, at(0), offTimeline)}},
        {"ahead of its receipt by more than two seconds", {refuse(at(96001), 480, at(0), ahead)}},
        {"ahead of its receipt by exactly two seconds", {place(at(96000), 480, at(0), 96000)}},
        {"received before the origin", {refuse(at(0), 480, at(-1), ahead)}},
        {"no frames", {refuse(at(0), 0, at(0), badDuration)}},
        {"too many frames", {refuse(at(0), 16385, at(0), badDuration)}},
        {"the largest chunk", {place(at(0), 16384, at(0), 0)}},
        {"the last chunk of seven days",
         {place(at(29030399520), 480, at(29030400000), 29030399520), end(at(29030400000), 29030400000)}},
        {"a chunk past seven days", {refuse(at(29030399521), 480, at(29030400000), exceeded)}},
        {"a stamp past seven days", {refuse(at(29030400001), 1, at(29030400000), offTimeline)}},
        {"a stop marker past seven days", {endFails(at(29030400001), offTimeline)}},
        {"a stop marker before the origin", {endFails(at(-1), badEnd)}},
        {"audio drained after the stop ends exactly at it", {place(at(4320), 480, at(7200), 4320), end(at(4800), 4800)}},
        {"audio drained after the stop is kept whole", {place(at(4560), 480, at(7200), 4560), end(at(4800), 5040)}},
    };
    for (const Scenario& scenario : scenarios) run(scenario);
}

TEST(Timeline, SnapsOneFrameOfJitterAndKeepsRealGaps) {
    const struct {
        std::int64_t next;
        std::optional<std::uint64_t> start;
    } cases[] = {{479, 480}, {480, 480}, {481, 480}, {482, 482}, {478, std::nullopt}, {500, 500}};
    for (const auto& c : cases) {
        std::vector<Step> steps{place(at(0), 480, at(0), 0)};
        steps.push_back(c.start ? place(at(c.next), 480, at(1000), *c.start)
                                : refuse(at(c.next), 480, at(1000), outOfOrder));
        const std::string name = "next chunk at " + std::to_string(c.next);
        run({name.c_str(), steps});
    }
}

// A packet's last chunk can be shorter than the strays of the stamps: the first
// chunk of the next cycle (received later) may then start before it began, and
// still continues it. The same chunk received again is refused.
TEST(Timeline, AChunkOfALaterCycleMayStartBeforeAShortLastChunk) {
    run({"later cycle, half a frame before the short chunk's start",
         {place(at(0), 479, at(600), 0), place(at(479), 1, at(600), 479),
          place(atQuarterFrames(4 * 479 - 2), 480, at(1200), 480)}});
    run({"the short chunk again, in the same cycle",
         {place(at(0), 479, at(600), 0), place(at(479), 1, at(600), 479), refuse(at(479), 1, at(600), outOfOrder)}});
    run({"a later cycle two frames before the short chunk's end",
         {place(at(0), 479, at(600), 0), place(at(479), 1, at(600), 479), refuse(at(478), 480, at(1200), outOfOrder)}});
}

// A chunk is refused when it overlaps what was written even if it follows the last
// placed chunk, and a snap never places audio before what was written.
TEST(Timeline, RefusesOverlapWithWrittenAudio) {
    Timeline timeline;
    timeline.origin = origin;
    timeline.nextFrame = 1000;  // e.g. silence written up to a stop marker
    EXPECT_THROW(timeline.target(at(998), 10, at(2000)), std::runtime_error);
    const auto placement = timeline.target(at(999), 10, at(2000));
    EXPECT_EQ(placement.startFrame, 1000u);
}

// A source whose clock runs `ppm` parts per million fast (positive) or slow against
// the host clock, and whose stamps each stray from their time by less than
// `jitterFrames` of its frames: the converter hands on chunks of `chunkFrames`
// 48 kHz frames, each stamped on the host clock from its packet. Whatever the drift
// and the jitter, each chunk continues where the one before it ended; a chunk that
// was never delivered (a dropped cycle) still leaves a silence of its length.
struct DriftCase {
    const char* name;
    std::int32_t sourceRate;
    double ppm;
    double jitterFrames;
    std::uint32_t chunkFrames;
    double minutes;
    std::vector<std::uint64_t> dropped;  // chunks never delivered
};

TEST(Timeline, DriftAndSubFrameJitterNeitherOverlapNorOpenGaps) {
    const DriftCase cases[] = {
        {"FastClock100Ppm", 48000, 100, 0, 512, 10, {}},
        {"FastClock20Ppm", 48000, 20, 0, 512, 10, {}},
        {"FastClock5Ppm", 48000, 5, 0, 480, 10, {}},
        {"SlowClock20Ppm", 48000, -20, 0, 512, 10, {}},
        {"SlowClock100Ppm", 48000, -100, 0, 512, 10, {}},
        {"HeadsetAt8kHzWithJitter", 8000, 0, 0.2, 480, 2, {}},
        {"HeadsetAt16kHzWithJitter", 16000, 0, 0.3, 480, 2, {}},
        {"JitterOfNearlyAFrameAt96kHz", 96000, 0, 0.95, 512, 2, {}},
        {"JitterOfNearlyAFrameAt8kHzFast100Ppm", 8000, 100, 0.9, 480, 5, {}},
        {"JitterAt44100Slow100Ppm", 44100, -100, 0.9, 470, 5, {}},
        {"DroppedChunksAfterFastDrift", 48000, 100, 0.5, 512, 5, {20000, 20001, 25000}},
        {"DroppedChunksAfterSlowDrift", 16000, -100, 0.5, 512, 5, {20000, 25000}},
    };
    constexpr std::int64_t ticksPerSecond = 24000000;
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline;
        timeline.origin = origin;
        timeline.sourceRate = c.sourceRate;
        // One output frame's tolerance either way: two source frames.
        const double tolerance = 2.0 * 48000 / c.sourceRate;
        std::uint64_t state = 0x5EED;
        const auto chunks = static_cast<std::uint64_t>(c.minutes * 60 * 48000 / c.chunkFrames);
        // Frames not delivered since the last placed chunk: the source starts 480
        // frames after the origin.
        constexpr std::uint64_t leadFrames = 480;
        std::uint64_t missing = leadFrames;
        bool failed = false;
        for (std::uint64_t k = 0; k < chunks && !failed; ++k) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            const double unit = static_cast<double>(state >> 11) * 0x1.0p-53;  // [0, 1)
            if (std::find(c.dropped.begin(), c.dropped.end(), k) != c.dropped.end()) {
                missing += c.chunkFrames;
                continue;
            }
            const double seconds = static_cast<double>(leadFrames + k * c.chunkFrames) / 48000 / (1 + c.ppm * 1e-6) +
                                   (unit * 2 - 1) * c.jitterFrames / c.sourceRate;
            const auto ticks = static_cast<std::int64_t>(std::llround(seconds * ticksPerSecond));
            const CMTime source = CMTimeMake(originSeconds * ticksPerSecond + ticks, ticksPerSecond);
            const CMTime receipt = CMTimeAdd(source, CMTimeMake(c.chunkFrames, 48000));
            try {
                const Timeline::Placement placement = timeline.target(source, c.chunkFrames, receipt);
                const double silence = static_cast<double>(placement.startFrame) - static_cast<double>(timeline.nextFrame);
                const double expected = static_cast<double>(missing);
                if (placement.trimmedFrames != 0 || std::fabs(silence - expected) > (missing == 0 ? 0 : tolerance)) {
                    ADD_FAILURE() << "chunk " << k << " of " << chunks << " leaves a silence of " << silence
                                  << " frames where " << expected << " were missing";
                    failed = true;
                }
                timeline.nextFrame = placement.startFrame + c.chunkFrames;
                missing = 0;
            } catch (const std::runtime_error& e) {
                ADD_FAILURE() << "chunk " << k << " of " << chunks << ": " << e.what();
                failed = true;
            }
        }
    }
}

TEST(Timeline, EveryRoleRefusesTimesThatAreNotHostClockTimes) {
    const CMTime validButMalformed = {48000, 0, kCMTimeFlags_Valid, 0};
    const CMTime negativeScale = {48000, -1, kCMTimeFlags_Valid, 0};
    const struct {
        const char* name;
        CMTime time;
    } bad[] = {
        {"invalid", kCMTimeInvalid},
        {"indefinite", kCMTimeIndefinite},
        {"positive infinity", kCMTimePositiveInfinity},
        {"negative infinity", kCMTimeNegativeInfinity},
        {"minus one second", CMTimeMake(-1, 1)},
        {"epoch 1", CMTimeMakeWithEpoch(originSeconds, 1, 1)},
        {"epoch -1", CMTimeMakeWithEpoch(originSeconds, 1, -1)},
        {"timescale 0", validButMalformed},
        {"timescale -1", negativeScale},
    };
    for (const auto& b : bad) {
        run({b.name, {refuse(b.time, 480, at(0), invalidClock)}});
        run({b.name, {refuse(at(0), 480, b.time, invalidClock)}});
        run({b.name, {refuse(at(0), 480, at(0), invalidClock), endFails(at(0), invalidClock)}, 0, b.time});
        run({b.name, {endFails(b.time, invalidClock)}});
    }
}

}  // namespace
