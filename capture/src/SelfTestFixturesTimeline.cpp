// The recording timeline, with its origin at host time 1000 s and every time given
// as 48 kHz frames (or 1/192,000 s steps) after it.

#include <array>

#include <coreaudio/HostTime.h>

#include "SelfTestFixtures.h"

namespace capture {

namespace selftestdetail {

namespace {

constexpr auto hostTimescale = static_cast<CMTimeScale>(kHostTicksPerSecond);
constexpr std::int64_t originTicks = 1000 * static_cast<std::int64_t>(kHostTicksPerSecond);
constexpr std::int64_t ticksPerFrame = kHostTicksPerSecond / outputSampleRate;  // 500
constexpr std::int64_t ticksPerQuarterFrame = kHostTicksPerSecond / 192000;  // 125

constexpr std::int64_t maxFrame = Timeline::latestOffset;  // seven days

// The host time `frames` 48 kHz frames after the origin.
CMTime atFrame(std::int64_t frames) { return CMTimeMake(originTicks + frames * ticksPerFrame, hostTimescale); }
// The host time `steps` 1/192,000 s steps after the origin.
CMTime atStep(std::int64_t steps) { return CMTimeMake(originTicks + steps * ticksPerQuarterFrame, hostTimescale); }

// One recording's timeline, written as the record stream writes it: every placed
// chunk that keeps a frame ends the written timeline.
class TimelineRun {
public:
    explicit TimelineRun(const SelfTestHooks& hooks, CMTime origin = atFrame(0)) : hooks(hooks) {
        timeline.origin = origin;
    }

    Timeline::Placement place(CMTime source, std::uint32_t frames, CMTime receipt) {
        const Timeline::Placement placement = hooks.target(timeline, source, frames, receipt);
        if (placement.trimmedFrames < frames)
            timeline.nextFrame = placement.startFrame + frames - placement.trimmedFrames;
        return placement;
    }
    Timeline::Placement place(std::int64_t source, std::uint32_t frames, std::int64_t receipt) {
        return place(atFrame(source), frames, atFrame(receipt));
    }

    std::uint64_t end(CMTime stopMarker) const { return hooks.end(timeline, stopMarker); }
    std::uint64_t end(std::int64_t stopMarker) const { return end(atFrame(stopMarker)); }

    std::uint64_t discarded() const { return timeline.discardedPreStartFrames; }

private:
    const SelfTestHooks& hooks;
    Timeline timeline;
};

bool is(Timeline::Placement placement, std::uint64_t startFrame, std::uint32_t trimmedFrames) {
    return placement.startFrame == startFrame && placement.trimmedFrames == trimmedFrames;
}

CMTime withTimescale(CMTimeScale timescale) {
    CMTime time{originTicks, timescale, kCMTimeFlags_Valid, 0};
    return time;
}

// Times that are not numeric host-clock times.
std::array<CMTime, 9> badTimes() {
    return {
        kCMTimeInvalid,
        kCMTimeIndefinite,
        kCMTimePositiveInfinity,
        kCMTimeNegativeInfinity,
        CMTimeMake(-1, 1),
        CMTimeMakeWithEpoch(originTicks, hostTimescale, 1),
        CMTimeMakeWithEpoch(originTicks, hostTimescale, -1),
        withTimescale(0),
        withTimescale(-1),
    };
}

}  // namespace

void timelineFixture(const SelfTestHooks& hooks) {
    {
        // Receipt latency never moves a chunk; a later start leaves a silent gap;
        // the end pads to the stop marker; going back fails.
        TimelineRun run(hooks);
        check(is(run.place(0, 480, 240000), 0, 0), "Delayed first receipt placement self-test failed.");
        check(is(run.place(480, 480, 240000), 480, 0), "Contiguous host timestamp self-test failed.");
        check(is(run.place(240000, 480, 240480), 240000, 0), "Silent gap host timestamp self-test failed.");
        check(run.end(384000) == 384000, "Trailing silence host marker self-test failed.");
        expectFailure([&] { run.place(192000, 480, 288000); }, "Backward host timestamp was accepted.");
    }
    {
        // Audio after the origin is placed where it was heard, whenever it arrives.
        TimelineRun run(hooks);
        check(is(run.place(960, 480, 1440), 960, 0), "Post-request pre-completion audio was trimmed or rebased.");
        check(run.discarded() == 0, "Post-request audio counted as preroll.");
        TimelineRun late(hooks);
        check(is(late.place(28800000, 480, 28848000), 28800000, 0),
              "Long leading silence was replaced by callback latency.");
    }
    {
        TimelineRun run(hooks);
        check(run.end(0) == 0 && run.end(2880000) == 2880000, "All-silent recording host marker self-test failed.");
    }
    {
        // A chunk that straddles the origin loses its frames before it.
        TimelineRun run(hooks);
        check(is(run.place(-240, 480, 480), 0, 240), "Straddling startup buffer trim self-test failed.");
        check(is(run.place(240, 480, 960), 240, 0), "Post-trim contiguous audio self-test failed.");
        check(run.discarded() == 240, "Preroll discard count self-test failed.");
    }
    {
        // A chunk wholly before the origin is dropped and does not move the next one.
        TimelineRun run(hooks);
        check(is(run.place(-480, 480, 0), 0, 480), "Fully pre-origin buffer trim self-test failed.");
        check(is(run.place(0, 480, 480), 0, 0), "Fully discarded preroll rebased the first valid sample.");
        check(run.discarded() == 480, "Fully pre-origin discard count self-test failed.");
        expectFailure([&] { run.place(-480, 480, 960); }, "Backward preroll after valid audio was hidden.");
    }
    {
        TimelineRun run(hooks);
        run.place(-480, 480, 0);
        expectFailure([&] { run.place(-480, 480, 0); }, "Repeated discarded preroll was hidden.");
    }
    {
        // Going back by a frame or less than a frame is still going back.
        TimelineRun run(hooks);
        check(is(run.place(-1, 1, 0), 0, 1), "Single-frame preroll trim self-test failed.");
        expectFailure([&] { run.place(-1, 1, 0); }, "Repeated one-frame preroll hid within frame-rounding tolerance.");
        expectFailure([&] { run.place(atStep(-5), 1, atFrame(0)); },
                      "Sub-frame backward preroll hid within frame-rounding tolerance.");
    }
    {
        // A start a fraction of a frame before the origin loses that whole frame.
        TimelineRun quarter(hooks);
        TimelineRun frameAndQuarter(hooks);
        check(is(quarter.place(atStep(-1), 3, atFrame(0)), 0, 1) &&
                  is(frameAndQuarter.place(atStep(-5), 3, atFrame(0)), 0, 2),
              "Fractional pre-origin trim did not round toward full pre-origin frames.");
        check(quarter.discarded() == 1 && frameAndQuarter.discarded() == 2,
              "Fractional preroll accounting self-test failed.");
        TimelineRun single(hooks);
        check(is(single.place(atStep(-1), 1, atFrame(0)), 0, 1), "Fractional fully-before-origin sample was retained.");
    }
    {
        TimelineRun run(hooks);
        check(is(run.place(-96000, 480, 0), 0, 480), "Exact preroll bound was rejected.");
        TimelineRun beyond(hooks);
        expectFailure([&] { beyond.place(-96001, 480, 0); }, "Excessive preroll was accepted.");
    }
    {
        // One frame of clock rounding either way snaps onto the written end; two do not.
        for (const std::int64_t start : {479, 480, 481}) {
            TimelineRun run(hooks);
            run.place(0, 480, 480);
            check(is(run.place(start, 480, 960), 480, 0), "One-frame boundary tolerance self-test failed.");
        }
        TimelineRun gap(hooks);
        gap.place(0, 480, 480);
        check(is(gap.place(482, 480, 960), 482, 0), "Two-frame real gap was rounded away.");
        TimelineRun overlap(hooks);
        overlap.place(0, 480, 480);
        expectFailure([&] { overlap.place(478, 480, 960); }, "Two-frame overlap was accepted.");
    }
    {
        TimelineRun run(hooks);
        expectFailure([&] { run.place(96001, 480, 0); }, "Ahead-of-receipt timestamp was accepted.");
    }
    for (const std::uint32_t frames : {0u, Timeline::maxChunkFrames + 1}) {
        TimelineRun run(hooks);
        expectFailure([&] { run.place(0, frames, 0); }, "Invalid host timestamp was accepted.");
    }
    for (const CMTime bad : badTimes()) {
        TimelineRun run(hooks);
        expectFailure([&] { run.place(bad, 480, atFrame(0)); }, "Invalid host timestamp was accepted.");
    }
    for (const CMTime bad : badTimes()) {
        TimelineRun run(hooks);
        expectFailure([&] { run.place(atFrame(0), 480, bad); }, "Invalid receipt timestamp was accepted.");
    }
    for (const CMTime bad : badTimes()) {
        TimelineRun run(hooks, bad);
        expectFailure([&] { run.place(atFrame(0), 480, atFrame(0)); }, "Invalid session origin was accepted.");
    }
    for (const CMTime bad : badTimes()) {
        TimelineRun run(hooks);
        expectFailure([&] { run.end(bad); }, "Invalid stop marker was accepted.");
    }
    {
        // Seven days is the last frame of the timeline.
        TimelineRun run(hooks);
        check(is(run.place(maxFrame - 480, 480, maxFrame), static_cast<std::uint64_t>(maxFrame - 480), 0),
              "Exact maximum recording boundary was rejected.");
        check(run.end(maxFrame) == static_cast<std::uint64_t>(maxFrame), "Maximum stop marker self-test failed.");
        TimelineRun beyond(hooks);
        expectFailure([&] { beyond.place(maxFrame - 479, 480, maxFrame); },
                      "Packet beyond maximum timeline was accepted.");
        expectFailure([&] { beyond.place(maxFrame + 1, 1, maxFrame); },
                      "Timestamp beyond maximum timeline was accepted.");
        expectFailure([&] { beyond.end(maxFrame + 1); }, "Stop padding beyond maximum timeline was accepted.");
        expectFailure([&] { beyond.end(-1); }, "Pre-origin stop marker was accepted.");
    }
}

void stopPaddingFixture(const SelfTestHooks& hooks) {
    // The stop came at frame 4800; a chunk drained after it is kept whole.
    TimelineRun onMarker(hooks);
    onMarker.place(4320, 480, 7200);
    check(onMarker.end(4800) == 4800, "Delayed final callback changed Stop padding.");
    TimelineRun pastMarker(hooks);
    pastMarker.place(4560, 480, 7200);
    check(pastMarker.end(4800) == 5040, "Final drain tail was truncated to the earlier Stop marker.");
}

}  // namespace selftestdetail

}  // namespace capture
