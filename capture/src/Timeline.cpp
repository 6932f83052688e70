#include <capture/Timeline.h>

#include <algorithm>

#include <capture/Failure.h>

namespace capture {

std::int64_t Timeline::offset(CMTime time, CMTimeRoundingMethod method) const {
    if (!isHostClockTime(origin) || !isHostClockTime(time)) fail("macOS supplied an invalid audio clock timestamp.");
    const CMTime frames =
        CMTimeConvertScale(CMTimeSubtract(time, origin), static_cast<CMTimeScale>(framesPerSecond), method);
    if (!CMTIME_IS_NUMERIC(frames) || frames.epoch != 0 || frames.value < earliestOffset ||
        frames.value > latestOffset)
        fail("macOS supplied an audio timestamp outside the supported recording timeline. Start a new recording.");
    return frames.value;
}

Timeline::Placement Timeline::target(CMTime sourceStamp, std::uint32_t frames, CMTime receiptStamp) {
    if (frames == 0 || frames > maxChunkFrames) fail("macOS supplied an invalid audio packet duration.");
    const std::int64_t n = frames;
    const std::int64_t s = offset(sourceStamp, CMTimeRoundingMethod::RoundHalfAwayFromZero);
    const std::int64_t r = offset(receiptStamp, CMTimeRoundingMethod::RoundHalfAwayFromZero);
    if (r < 0 || s > r + receiptLead) fail("macOS supplied an audio timestamp ahead of the recording clock.");
    if (s > latestOffset - n) fail("The recording exceeded the supported audio timeline.");
    constexpr const char* outOfOrder =
        "macOS delivered overlapping or out-of-order audio. Recording stopped to avoid corrupt timing.";
    // Judged against the end of the last chunk, not against the written timeline: the
    // source's clock may have drifted from the host clock by any number of frames
    // since the recording began, while consecutive stamps stay within a frame or two.
    std::int64_t gapFrames = 0;
    if (hasLast) {
        const Continuity follows = continuity(sourceStamp, lastSourceEnd, sourceRate);
        // A chunk starts after the last one began; but one of a later cycle (a later
        // receipt) has a stamp that strays on its own, so it may start before a last
        // chunk shorter than the strays began.
        const bool later = CMTimeCompare(sourceStamp, lastSource) > 0 ||
                           (CMTimeCompare(receiptStamp, lastReceipt) > 0 && follows == Continuity::continuous);
        if (!later) fail(outOfOrder);
        switch (follows) {
        case Continuity::overlap:
            fail(outOfOrder);
        case Continuity::gap:
            gapFrames = CMTimeConvertScale(CMTimeSubtract(sourceStamp, lastSourceEnd),
                                           static_cast<CMTimeScale>(framesPerSecond),
                                           CMTimeRoundingMethod::RoundHalfAwayFromZero)
                            .value;
            break;
        case Continuity::continuous:
            break;
        }
    }
    const bool followsKept = hasLast && lastPlacedEnd >= 0;
    const auto written = static_cast<std::int64_t>(nextFrame);
    if (!followsKept && written > 0 && s + 1 < written) fail(outOfOrder);

    const std::int64_t f = offset(sourceStamp, CMTimeRoundingMethod::RoundTowardNegativeInfinity);
    hasLast = true;
    lastSource = sourceStamp;
    lastReceipt = receiptStamp;
    lastSourceEnd = CMTimeAdd(sourceStamp, CMTimeMake(n, static_cast<CMTimeScale>(framesPerSecond)));

    const std::int64_t trimmed = f < 0 ? std::min(-f, n) : 0;
    discardedPreStartFrames += static_cast<std::uint64_t>(trimmed);
    if (trimmed == n) return {nextFrame, frames};

    std::int64_t p = std::max<std::int64_t>(s + trimmed, 0);
    if (followsKept) {
        p = lastPlacedEnd + gapFrames;
        if (p + 1 < written) fail(outOfOrder);
    }
    if (p >= written - 1 && p <= written + 1) p = written;
    if (p > latestOffset - (n - trimmed)) fail("The recording exceeded the supported audio timeline.");
    lastPlacedEnd = p + n - trimmed;
    return {static_cast<std::uint64_t>(p), static_cast<std::uint32_t>(trimmed)};
}

std::uint64_t Timeline::end(CMTime stopMarker) const {
    const std::int64_t e = offset(stopMarker, CMTimeRoundingMethod::RoundHalfAwayFromZero);
    if (e < 0) fail("Invalid recording duration.");
    return std::max(static_cast<std::uint64_t>(e), nextFrame);
}

}  // namespace capture
