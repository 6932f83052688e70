#include <coreaudio/HostTime.h>

#include <ctime>
#include <limits>

#include "StallPoint.h"

namespace coreaudio {
namespace {
__extension__ typedef unsigned __int128 UInt128;

thread_local StallPoint* armedStall = nullptr;

constexpr std::uint32_t timebaseNumer = 125;
constexpr std::uint32_t timebaseDenom = 3;
}  // namespace

void armStall(StallPoint* stall) { armedStall = stall; }

}  // namespace coreaudio

std::uint64_t mach_absolute_time() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // (seconds × 10⁹ + nanoseconds) × 3 / 125, exactly, without overflow.
    return static_cast<std::uint64_t>(now.tv_sec) * kHostTicksPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec) * coreaudio::timebaseDenom / coreaudio::timebaseNumer;
}

kern_return_t mach_timebase_info(mach_timebase_info_data_t* info) {
    if (info == nullptr) return 4;  // invalid argument
    info->numer = coreaudio::timebaseNumer;
    info->denom = coreaudio::timebaseDenom;
    return 0;
}

UInt64 AudioGetCurrentHostTime() { return mach_absolute_time(); }

Float64 AudioGetHostClockFrequency() { return static_cast<Float64>(kHostTicksPerSecond); }

UInt64 AudioConvertHostTimeToNanos(UInt64 hostTime) {
    const UInt64 whole = hostTime / coreaudio::timebaseDenom;
    if (whole > std::numeric_limits<UInt64>::max() / coreaudio::timebaseNumer) return std::numeric_limits<UInt64>::max();
    return whole * coreaudio::timebaseNumer +
           hostTime % coreaudio::timebaseDenom * coreaudio::timebaseNumer / coreaudio::timebaseDenom;
}

UInt64 AudioConvertNanosToHostTime(UInt64 nanos) {
    return nanos / coreaudio::timebaseNumer * coreaudio::timebaseDenom +
           nanos % coreaudio::timebaseNumer * coreaudio::timebaseDenom / coreaudio::timebaseNumer;
}

CMTime CMClockMakeHostTimeFromSystemUnits(std::uint64_t hostTime) {
    if (coreaudio::StallPoint* stall = coreaudio::armedStall) {
        coreaudio::armedStall = nullptr;
        stall->reached();
    }
    if (hostTime > static_cast<std::uint64_t>(std::numeric_limits<CMTimeValue>::max())) {
        return CMTime{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0};
    }
    return CMTime{static_cast<CMTimeValue>(hostTime), static_cast<CMTimeScale>(kHostTicksPerSecond),
                  kCMTimeFlags_Valid, 0};
}

std::uint64_t CMClockConvertHostTimeToSystemUnits(CMTime hostTime) {
    const bool numeric = (hostTime.flags & kCMTimeFlags_Valid) != 0 &&
                         (hostTime.flags & kCMTimeFlags_ImpliedValueFlagsMask) == 0 && hostTime.timescale > 0;
    if (!numeric || hostTime.value < 0) return 0;
    const coreaudio::UInt128 scaled = static_cast<coreaudio::UInt128>(hostTime.value) * kHostTicksPerSecond;
    const coreaudio::UInt128 scale = static_cast<coreaudio::UInt128>(hostTime.timescale);
    const coreaudio::UInt128 ticks = (scaled + scale / 2) / scale;
    return ticks > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(ticks);
}

struct OpaqueCMClock {};

CMClockRef CMClockGetHostTimeClock() {
    static OpaqueCMClock hostClock;
    return &hostClock;
}

CMTime CMClockGetTime(CMClockRef clock) {
    if (clock != CMClockGetHostTimeClock()) return CMTime{0, 0, 0, 0};
    return CMClockMakeHostTimeFromSystemUnits(mach_absolute_time());
}
