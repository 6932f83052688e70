#pragma once
// The record stream's timebase: 48 kHz frames counted on the host clock from a
// recording's origin, the bound of seven days on that count, and the rule for a
// time stamp usable as a host-clock time.

#include <cstdint>

#include <coremedia/CMTime.h>

namespace capture {

// The rate of every record: converted chunks, startFrame and frame counts.
inline constexpr std::int32_t outputSampleRate = 48000;

// The end of the recording timeline: seven days of output frames.
inline constexpr std::uint64_t timelineEndFrame = std::uint64_t{7} * 24 * 60 * 60 * outputSampleRate;
static_assert(timelineEndFrame == 29030400000);

// A time usable as a host-clock time: numeric, with a positive timescale, in epoch 0,
// and not before the clock's zero. Safe on the real-time thread.
inline bool isHostClockTime(CMTime time) noexcept {
    return CMTIME_IS_NUMERIC(time) && time.timescale > 0 && time.epoch == 0 && time.value >= 0;
}

// The host clock's current time.
CMTime hostClockNow();

// How a stamp of a source at `sourceRate` Hz lies against the time at which its
// audio was due (the end of what came before). Each stamp may stray from its exact
// time by less than one source frame, and a device's clock drifts against the host
// clock by a little in every packet, so stamps less than two source frames from
// where they are due continue the audio; two or more frames later, audio is missing
// (a gap); two or more earlier, or not comparable at all, audio is repeated or out of
// order (an overlap).
enum class Continuity { overlap, continuous, gap };
Continuity continuity(CMTime stamp, CMTime due, std::int32_t sourceRate);

}  // namespace capture
