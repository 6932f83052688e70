#pragma once
// The recording timeline: 48 kHz frames counted from the recording's origin on the
// host clock. Places each converted chunk, trims audio that lies before the origin,
// snaps one frame of clock rounding onto the written end, refuses audio that goes
// backwards, and fixes the frame at which the recording ends.

#include <cstdint>

#include <coremedia/CMTime.h>

#include <capture/Timebase.h>

namespace capture {

struct Timeline {
    static constexpr std::int64_t framesPerSecond = outputSampleRate;
    static constexpr std::int64_t earliestOffset = -2 * framesPerSecond;  // 2 s before the origin
    static constexpr auto latestOffset = static_cast<std::int64_t>(timelineEndFrame);
    static constexpr std::uint32_t maxChunkFrames = 16384;
    static constexpr std::int64_t receiptLead = 2 * framesPerSecond;  // how far audio may claim to precede its receipt

    struct Placement {
        std::uint64_t startFrame = 0;     // where the chunk's first kept frame goes
        std::uint32_t trimmedFrames = 0;  // leading frames before the origin, dropped
    };

    CMTime origin{};  // frame 0 on the host clock
    bool hasLast = false;
    CMTime lastSource{};
    std::int64_t lastEnd = 0;
    std::uint64_t nextFrame = 0;  // end of what has been written; advanced by the writer
    std::uint64_t discardedPreStartFrames = 0;

    // (time - origin) in 48 kHz frames, rounded by `method`; fails for a time or
    // origin that is not a numeric host-clock time, or an offset off the timeline.
    std::int64_t offset(CMTime time, CMTimeRoundingMethod method) const;

    // Where a chunk of `frames` frames stamped `sourceStamp` and received at
    // `receiptStamp` goes; records it as the last placed chunk.
    Placement target(CMTime sourceStamp, std::uint32_t frames, CMTime receiptStamp);

    // The frame at which the recording ends, for a stop requested at `stopMarker`:
    // never before what has been written.
    std::uint64_t end(CMTime stopMarker) const;
};

}  // namespace capture
