#pragma once
// The recording timeline: 48 kHz frames counted from the recording's origin on the
// host clock. Places each converted chunk, trims audio that lies before the origin,
// continues the audio across stamps that stray by less than a source frame and across
// a source clock that drifts from the host clock, refuses audio that goes backwards,
// and fixes the frame at which the recording ends.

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
    std::int32_t sourceRate = outputSampleRate;  // of the source the chunks were converted from
    bool hasLast = false;
    CMTime lastSource{};
    CMTime lastReceipt{};
    CMTime lastSourceEnd{};           // the last placed chunk's source stamp plus its duration
    std::int64_t lastPlacedEnd = -1;  // where the last placed chunk's kept frames end; -1: it kept none
    std::uint64_t nextFrame = 0;  // end of what has been written; advanced by the writer
    std::uint64_t discardedPreStartFrames = 0;

    // (time - origin) in 48 kHz frames, rounded by `method`; fails for a time or
    // origin that is not a numeric host-clock time, or an offset off the timeline.
    std::int64_t offset(CMTime time, CMTimeRoundingMethod method) const;

    // Where a chunk of `frames` frames stamped `sourceStamp` and received at
    // `receiptStamp` goes; records it as the last placed chunk. A chunk that continues
    // the last one (see continuity) goes where that one's kept frames end; one after a
    // gap goes as far beyond that as the gap is long; any other by its own stamp, one
    // frame of rounding snapped onto the written end.
    Placement target(CMTime sourceStamp, std::uint32_t frames, CMTime receiptStamp);

    // The frame at which the recording ends, for a stop requested at `stopMarker`:
    // never before what has been written.
    std::uint64_t end(CMTime stopMarker) const;
};

}  // namespace capture
