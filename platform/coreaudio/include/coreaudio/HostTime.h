#pragma once
// The host clock: mach_absolute_time()-style ticks on the monotonic clock, and the
// CoreMedia host-time clock built on them.
//
// One host tick is 1/24,000,000 s (a 24 MHz timebase: numerator 125, denominator 3
// nanoseconds per tick, as on Apple silicon). Ticks count CLOCK_MONOTONIC, which
// does not advance while the machine sleeps. A 48 kHz frame is exactly 500 ticks.
// Host-clock CMTimes carry the tick count as value with timescale 24,000,000 and
// epoch 0.

#include <cstdint>

#include <coreaudio/CoreAudioTypes.h>
#include <coremedia/CMTime.h>

inline constexpr std::uint64_t kHostTicksPerSecond = 24'000'000;

struct mach_timebase_info_data_t {
    std::uint32_t numer = 0;
    std::uint32_t denom = 0;
};
using kern_return_t = int;

std::uint64_t mach_absolute_time();
kern_return_t mach_timebase_info(mach_timebase_info_data_t* info);  // 125/3; returns 0

UInt64 AudioGetCurrentHostTime();
Float64 AudioGetHostClockFrequency();  // ticks per second
UInt64 AudioConvertHostTimeToNanos(UInt64 hostTime);
UInt64 AudioConvertNanosToHostTime(UInt64 nanos);

// Host ticks as a CMTime (value = ticks, timescale 24,000,000); ticks beyond
// INT64_MAX give positive infinity.
CMTime CMClockMakeHostTimeFromSystemUnits(std::uint64_t hostTime);
// A CMTime on the host clock back to ticks, rounded to the nearest tick (halves away
// from zero); 0 for a time that is not numeric or is negative.
std::uint64_t CMClockConvertHostTimeToSystemUnits(CMTime hostTime);

struct OpaqueCMClock;
using CMClockRef = OpaqueCMClock*;
// The host-time clock; CMClockGetTime on it is the host clock's current time.
CMClockRef CMClockGetHostTimeClock();
CMTime CMClockGetTime(CMClockRef clock);
