/*
 * Tests the library's host-clock conversions against a fixed timebase of 125/3 nanoseconds per
 * tick, which is 24 MHz. They check conversions between ticks and nanoseconds, compare the current
 * host time with CLOCK_MONOTONIC and the CoreMedia host clock, and convert between ticks and
 * CMTime values, including how results are rounded and which inputs map to 0 or to infinity.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <coreaudio/HostTime.h>

namespace {

// At 125/3 ns per tick, one second is 24,000,000 ticks. Going the other way, 124 ns × 3/125 =
// 2.976, which is truncated to 2.
TEST(HostTime, TimebaseIsTwentyFourMegahertz) {
    mach_timebase_info_data_t info;
    ASSERT_EQ(mach_timebase_info(&info), 0);
    EXPECT_EQ(info.numer, 125u);
    EXPECT_EQ(info.denom, 3u);
    EXPECT_EQ(AudioGetHostClockFrequency(), 24'000'000.0);
    EXPECT_EQ(AudioConvertHostTimeToNanos(24'000'000), 1'000'000'000u);
    EXPECT_EQ(AudioConvertHostTimeToNanos(3), 125u);
    EXPECT_EQ(AudioConvertNanosToHostTime(1'000'000'000), 24'000'000u);
    EXPECT_EQ(AudioConvertNanosToHostTime(124), 2u);  // truncated, as ticks count whole periods
}

TEST(HostTime, CountsTheMonotonicClock) {
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const UInt64 now = AudioGetCurrentHostTime();
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Monotonic readings taken on either side are converted to ticks by truncation, so a host time
    // read from the same clock must satisfy ticks(before) ≤ now ≤ ticks(after).
    const auto ticks = [](const timespec& t) {
        return AudioConvertNanosToHostTime(static_cast<UInt64>(t.tv_sec) * 1'000'000'000 +
                                           static_cast<UInt64>(t.tv_nsec));
    };
    EXPECT_LE(ticks(before), now);
    EXPECT_GE(ticks(after), now);

    // Reading ticks, then the CMTime host clock, then raw ticks in that order places the clock's
    // value between the first and last readings.
    const UInt64 first = AudioGetCurrentHostTime();
    const CMTime clock = CMClockGetTime(CMClockGetHostTimeClock());
    const UInt64 last = mach_absolute_time();
    EXPECT_EQ(clock.timescale, 24'000'000);
    EXPECT_EQ(clock.flags, kCMTimeFlags_Valid);
    EXPECT_EQ(clock.epoch, 0);
    EXPECT_GE(static_cast<UInt64>(clock.value), first);
    EXPECT_LE(static_cast<UInt64>(clock.value), last);
}

TEST(HostTime, HostTicksBecomeExactCMTimes) {
    const CMTime thousandSeconds = CMClockMakeHostTimeFromSystemUnits(24'000'000'000ull);
    EXPECT_EQ(thousandSeconds.value, 24'000'000'000ll);
    EXPECT_EQ(thousandSeconds.timescale, 24'000'000);
    EXPECT_EQ(thousandSeconds.flags, kCMTimeFlags_Valid);
    EXPECT_EQ(thousandSeconds.epoch, 0);

    // All 64 bits set do not fit CMTime's signed value, so the result is flagged as positive
    // infinity rather than wrapping.
    const CMTime beyond = CMClockMakeHostTimeFromSystemUnits(~0ull);
    EXPECT_TRUE(beyond.flags & kCMTimeFlags_PositiveInfinity);

    // Every value up to 2^62 + 7 fits the signed value and survives the round trip unchanged.
    for (std::uint64_t ticks : {0ull, 1ull, 500ull, 24'000'000'000ull, (1ull << 62) + 7}) {
        EXPECT_EQ(CMClockConvertHostTimeToSystemUnits(CMClockMakeHostTimeFromSystemUnits(ticks)), ticks);
    }
}

struct ToTicksCase {
    CMTime time;
    std::uint64_t ticks;
};

// Worked example: 1/44,100 s × 24,000,000 = 544.2 ticks, which rounds to 544. Likewise
// 3/48,000,000 s is 1.5 ticks, which rounds up to 2. Negative, invalid, infinite, indefinite and
// zero-timescale times all yield 0 ticks.
TEST(HostTime, CMTimesBecomeTicksRoundedToNearest) {
    const ToTicksCase cases[] = {
        {{1000, 1, kCMTimeFlags_Valid, 0}, 24'000'000'000ull},
        {{1, 48'000, kCMTimeFlags_Valid, 0}, 500},          // one 48 kHz frame
        {{1, 44'100, kCMTimeFlags_Valid, 0}, 544},          // 544.2 ticks
        {{3, 48'000'000, kCMTimeFlags_Valid, 0}, 2},        // 1.5 ticks: half away from zero
        {{1'000'000'000, 1'000'000'000, kCMTimeFlags_Valid, 0}, 24'000'000},
        {{-1, 1, kCMTimeFlags_Valid, 0}, 0},                // before the clock's start
        {{5, 1, 0, 0}, 0},                                  // invalid
        {{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0}, 0},
        {{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_Indefinite, 0}, 0},
        {{5, 0, kCMTimeFlags_Valid, 0}, 0},                 // no timescale
    };
    for (const ToTicksCase& c : cases) {
        EXPECT_EQ(CMClockConvertHostTimeToSystemUnits(c.time), c.ticks)
            << c.time.value << "/" << c.time.timescale << " flags " << c.time.flags;
    }
}

}  // namespace
