/*
 * Implements the simulated Mach and Core Audio host clock and its conversions. A host tick is
 * 125/3 ns of CLOCK_MONOTONIC. From the first reading on, host time runs timeScale times faster
 * than that, anchored so that both agree at the anchor. mach_absolute_time scales forward,
 * steadyTimeOfHostTime inverts the scaling for waits, and the CMClock functions wrap host ticks in
 * CMTime. CMClockMakeHostTimeFromSystemUnits also fires a stall point armed on the calling thread.
 */
#include <coreaudio/HostTime.h>

#include <cmath>
#include <ctime>
#include <limits>

#include <simulator/SimulatedMac.h>

#include "HostClock.h"
#include "StallPoint.h"

namespace coreaudio {
namespace {
__extension__ typedef unsigned __int128 UInt128;

// Per thread, so only the I/O thread that armed a stall can trigger it.
thread_local StallPoint* armedStall = nullptr;

constexpr std::uint32_t timebaseNumer = 125;
constexpr std::uint32_t timebaseDenom = 3;

// CLOCK_MONOTONIC in host ticks: (seconds × 10⁹ + nanoseconds) × 3 / 125, exactly,
// without overflow.
std::uint64_t monotonicTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kHostTicksPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec) * timebaseDenom / timebaseNumer;
}

// The host clock's rate against the monotonic clock, taken at its first reading.
struct ClockRate {
    std::uint64_t anchor = 0;  // monotonic ticks at the first reading; host time equals them there
    double scale = 1;
};

const ClockRate& clockRate() {
    // A function-local static is initialised once and thread-safely, on the first reading through
    // any of the functions below; the anchor and scale never change after that.
    static const ClockRate rate = [] {
        ClockRate taken{monotonicTicks(), 1};
        try {
            taken.scale = simulator::machine().timeScale;
        } catch (...) {
            // A machine.json that cannot be read leaves the clock at real speed; the
            // program meets the error where it reads the machine itself.
        }
        return taken;
    }();
    return rate;
}

}  // namespace

void armStall(StallPoint* stall) { armedStall = stall; }

std::chrono::steady_clock::time_point steadyTimeOfHostTime(std::uint64_t hostTime) {
    const ClockRate& rate = clockRate();
    std::uint64_t ticks = hostTime;
    // Inverts mach_absolute_time: the elapsed host ticks are divided by the scale and rounded up.
    // Host times at or before the anchor map one to one.
    if (rate.scale != 1 && hostTime > rate.anchor)
        ticks = rate.anchor + static_cast<std::uint64_t>(std::ceil(static_cast<double>(hostTime - rate.anchor) / rate.scale));
    // The steady clock is CLOCK_MONOTONIC; round up to whole nanoseconds.
    const std::uint64_t nanos = ticks / timebaseDenom * timebaseNumer + (ticks % timebaseDenom * timebaseNumer + 2) / 3;
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
}

}  // namespace coreaudio

std::uint64_t mach_absolute_time() {
    const std::uint64_t ticks = coreaudio::monotonicTicks();
    const coreaudio::ClockRate& rate = coreaudio::clockRate();
    // Example with timeScale 10: one real second after the anchor reads as ten seconds of host
    // ticks past it. Readings at or before the anchor are unscaled.
    if (rate.scale == 1 || ticks <= rate.anchor) return ticks;
    return rate.anchor + static_cast<std::uint64_t>(std::llround(static_cast<double>(ticks - rate.anchor) * rate.scale));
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
    // Truncates the remainder and saturates at the maximum instead of overflowing. Example: 3
    // ticks give 125 ns; 4 ticks give 125 + 125 / 3 = 166 ns.
    return whole * coreaudio::timebaseNumer +
           hostTime % coreaudio::timebaseDenom * coreaudio::timebaseNumer / coreaudio::timebaseDenom;
}

UInt64 AudioConvertNanosToHostTime(UInt64 nanos) {
    // Splits the value the same way so the multiply cannot overflow, and truncates. Example: 200
    // ns give 3 + 75 × 3 / 125 = 4 ticks.
    return nanos / coreaudio::timebaseNumer * coreaudio::timebaseDenom +
           nanos % coreaudio::timebaseNumer * coreaudio::timebaseDenom / coreaudio::timebaseNumer;
}

CMTime CMClockMakeHostTimeFromSystemUnits(std::uint64_t hostTime) {
    if (coreaudio::StallPoint* stall = coreaudio::armedStall) {
        // Disarms before calling reached, so an armed stall fires once, on the first such
        // conversion made on that thread.
        coreaudio::armedStall = nullptr;
        stall->reached();
    }
    // Host times beyond CMTimeValue's range come back as positive infinity rather than a wrapped
    // negative value.
    if (hostTime > static_cast<std::uint64_t>(std::numeric_limits<CMTimeValue>::max())) {
        return CMTime{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0};
    }
    return CMTime{static_cast<CMTimeValue>(hostTime), static_cast<CMTimeScale>(kHostTicksPerSecond),
                  kCMTimeFlags_Valid, 0};
}

std::uint64_t CMClockConvertHostTimeToSystemUnits(CMTime hostTime) {
    // Only a valid, finite CMTime with a positive timescale converts; anything else, or a negative
    // value, gives 0.
    const bool numeric = (hostTime.flags & kCMTimeFlags_Valid) != 0 &&
                         (hostTime.flags & kCMTimeFlags_ImpliedValueFlagsMask) == 0 && hostTime.timescale > 0;
    if (!numeric || hostTime.value < 0) return 0;
    const coreaudio::UInt128 scaled = static_cast<coreaudio::UInt128>(hostTime.value) * kHostTicksPerSecond;
    const coreaudio::UInt128 scale = static_cast<coreaudio::UInt128>(hostTime.timescale);
    // The 128-bit product keeps large values from overflowing. Adding half the timescale rounds to
    // the nearest tick, and results past 64 bits saturate.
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
    // The host time clock is identified by the address of its single static object. Any other
    // clock gets a CMTime with no flags set, which is not valid.
    if (clock != CMClockGetHostTimeClock()) return CMTime{0, 0, 0, 0};
    return CMClockMakeHostTimeFromSystemUnits(mach_absolute_time());
}
