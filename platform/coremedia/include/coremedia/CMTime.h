#pragma once
// CoreMedia time values: exact rational times with flags and epoch.
//
// A time is numeric when it is valid, neither infinite nor indefinite, and has a
// timescale of at least 1. A time marked valid whose timescale is 0 or negative is
// malformed: every function here treats it as invalid (CMTIME_IS_VALID is false).
// Arithmetic is exact (128-bit intermediates); when a result cannot be held exactly
// it is rounded half away from zero and marked kCMTimeFlags_HasBeenRounded.

#include <cstdint>

using CMTimeValue = std::int64_t;
using CMTimeScale = std::int32_t;
using CMTimeEpoch = std::int64_t;

enum CMTimeFlags : std::uint32_t {
    kCMTimeFlags_Valid = 1u << 0,
    kCMTimeFlags_HasBeenRounded = 1u << 1,
    kCMTimeFlags_PositiveInfinity = 1u << 2,
    kCMTimeFlags_NegativeInfinity = 1u << 3,
    kCMTimeFlags_Indefinite = 1u << 4,
    kCMTimeFlags_ImpliedValueFlagsMask =
        kCMTimeFlags_PositiveInfinity | kCMTimeFlags_NegativeInfinity | kCMTimeFlags_Indefinite,
};

// How CMTimeConvertScale rounds a value that does not fall on the new timescale.
enum class CMTimeRoundingMethod : std::uint32_t {
    RoundHalfAwayFromZero = 1,  // nearest; exact halves away from zero
    RoundTowardZero = 2,
    RoundAwayFromZero = 3,
    // Toward zero when converting to a smaller timescale (less precision), away from
    // zero when converting to a larger one; a negative time never rounds up to 0 but
    // to -1/newTimescale.
    QuickTime = 4,
    RoundTowardPositiveInfinity = 5,
    RoundTowardNegativeInfinity = 6,
    Default = RoundHalfAwayFromZero,
};

inline constexpr CMTimeScale kCMTimeMaxTimescale = 0x7fffffff;

struct CMTime {
    CMTimeValue value = 0;
    CMTimeScale timescale = 0;
    std::uint32_t flags = 0;
    CMTimeEpoch epoch = 0;
};

extern const CMTime kCMTimeInvalid;            // {0, 0, 0, 0}
extern const CMTime kCMTimeIndefinite;         // valid | indefinite
extern const CMTime kCMTimePositiveInfinity;   // valid | +infinity
extern const CMTime kCMTimeNegativeInfinity;   // valid | -infinity
extern const CMTime kCMTimeZero;               // 0/1

// value/timescale in the given epoch (0 for the first two); invalid when timescale <= 0.
CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);
CMTime CMTimeMakeWithEpoch(CMTimeValue value, CMTimeScale timescale, CMTimeEpoch epoch);

// seconds at the preferred timescale, rounded half away from zero (computed exactly from
// the double's binary value; marked rounded when inexact). When the value does not fit,
// the timescale is halved until it does, and a value too large even at timescale 1 gives
// the infinity of its sign. NaN gives invalid, +/-infinity the infinities; a preferred
// timescale <= 0 gives invalid.
CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale);

// NaN for invalid and indefinite times, +/-infinity for the infinities.
double CMTimeGetSeconds(CMTime time);

// The time at newTimescale with the given rounding (marked rounded when inexact).
// Non-numeric times stay as they are; newTimescale <= 0 gives invalid; a value that
// overflows 64 bits gives the infinity of its sign.
CMTime CMTimeConvertScale(CMTime time, CMTimeScale newTimescale, CMTimeRoundingMethod method);

// Sum and difference. Same timescales keep it; different ones give their least common
// multiple, or kCMTimeMaxTimescale with default rounding when the multiple is larger.
// A value that overflows halves the timescale (with rounding) until it fits; at
// timescale 1 it gives the infinity of its sign. Rounding in either operand carries over.
// Invalid operand -> invalid; one infinite operand -> that infinity; opposite infinities
// (+inf + -inf, +inf - +inf) -> invalid; otherwise indefinite dominates numeric.
// Epochs: epoch 0 is a duration and combines with any epoch (a time plus a duration
// keeps the time's epoch); a sum of two times of one epoch keeps it; a difference of
// two times of one epoch is a duration (epoch 0); other mixtures are invalid.
CMTime CMTimeAdd(CMTime lhs, CMTime rhs);
CMTime CMTimeSubtract(CMTime lhs, CMTime rhs);

// time x multiplier at the time's timescale (overflow as for CMTimeAdd). Infinities keep
// their sign for a multiplier >= 0 and flip it for a negative one; indefinite stays.
CMTime CMTimeMultiply(CMTime time, std::int32_t multiplier);

// -1, 0 or 1. A total order, so that sorting by time always terminates:
// negative infinity < numeric < indefinite < positive infinity < invalid.
// Invalid times are equal to each other; numeric times of a larger epoch are later
// than any time of a smaller epoch; within an epoch values compare exactly across
// timescales (1/2 equals 500/1000).
std::int32_t CMTimeCompare(CMTime time1, CMTime time2);
// The lesser/greater by CMTimeCompare; time1 when they compare equal.
CMTime CMTimeMinimum(CMTime time1, CMTime time2);
CMTime CMTimeMaximum(CMTime time1, CMTime time2);
// Numeric times lose their sign; negative infinity becomes positive infinity.
CMTime CMTimeAbsoluteValue(CMTime time);

bool CMTIME_IS_VALID(CMTime time);
bool CMTIME_IS_INVALID(CMTime time);
bool CMTIME_IS_POSITIVE_INFINITY(CMTime time);
bool CMTIME_IS_NEGATIVE_INFINITY(CMTime time);
bool CMTIME_IS_INDEFINITE(CMTime time);
bool CMTIME_IS_NUMERIC(CMTime time);
bool CMTIME_HAS_BEEN_ROUNDED(CMTime time);

struct CMTimeRange {
    CMTime start;
    CMTime duration;
};

extern const CMTimeRange kCMTimeRangeInvalid;

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration);
// start + duration; invalid for an invalid range.
CMTime CMTimeRangeGetEnd(CMTimeRange range);
// Valid: start and duration valid, duration in epoch 0, not negative (value >= 0 and not
// negative infinity).
bool CMTIMERANGE_IS_VALID(CMTimeRange range);
bool CMTIMERANGE_IS_INVALID(CMTimeRange range);
// Valid with a zero duration.
bool CMTIMERANGE_IS_EMPTY(CMTimeRange range);
