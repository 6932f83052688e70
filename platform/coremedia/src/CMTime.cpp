// CoreMedia time arithmetic, exact over 128-bit intermediates.

#include "coremedia/CMTime.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

// Products such as a 64-bit value times a 32-bit timescale reach about 2^95, so every intermediate
// below is held in 128 bits.
__extension__ typedef __int128 Int128;

const CMTime kCMTimeInvalid{0, 0, 0, 0};
// Infinities and indefinite carry timescale 0; kindOf looks at the timescale only when no implied
// flag is set, so these stay valid.
const CMTime kCMTimeIndefinite{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_Indefinite, 0};
const CMTime kCMTimePositiveInfinity{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0};
const CMTime kCMTimeNegativeInfinity{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_NegativeInfinity, 0};
const CMTime kCMTimeZero{0, 1, kCMTimeFlags_Valid, 0};
const CMTimeRange kCMTimeRangeInvalid{kCMTimeInvalid, kCMTimeInvalid};

namespace {

// The kinds of time, in the order CMTimeCompare gives them.
enum class Kind { negativeInfinity = 0, numeric = 1, indefinite = 2, positiveInfinity = 3, invalid = 4 };

// The valid flag decides first; then exactly one implied flag picks the kind, none means numeric
// only with a positive timescale, and two implied flags, e.g. +infinity with indefinite, give
// invalid.
Kind kindOf(const CMTime& time) {
    if ((time.flags & kCMTimeFlags_Valid) == 0) {
        return Kind::invalid;
    }
    switch (time.flags & kCMTimeFlags_ImpliedValueFlagsMask) {
        case 0:
            return time.timescale > 0 ? Kind::numeric : Kind::invalid;
        case kCMTimeFlags_PositiveInfinity:
            return Kind::positiveInfinity;
        case kCMTimeFlags_NegativeInfinity:
            return Kind::negativeInfinity;
        case kCMTimeFlags_Indefinite:
            return Kind::indefinite;
        default:
            return Kind::invalid;  // contradictory flags
    }
}

// CMTimeConvertScale maps the public rounding methods onto these, resolving QuickTime to one of
// them for each call.
enum class Rounding { halfAwayFromZero, towardZero, awayFromZero, towardPositive, towardNegative };

// n / d (d > 0) rounded as asked; inexact tells whether a remainder was dropped.
Int128 divide(Int128 n, Int128 d, Rounding rounding, bool& inexact) {
    // C++ division truncates toward zero and the remainder takes the sign of n: n = -7, d = 2
    // gives q = -3, r = -1.
    Int128 q = n / d;
    Int128 r = n % d;  // the sign of n
    inexact = r != 0;
    if (r == 0) {
        return q;
    }
    const Int128 away = n < 0 ? -1 : 1;
    switch (rounding) {
        case Rounding::towardZero:
            return q;
        case Rounding::awayFromZero:
            return q + away;
        case Rounding::towardPositive:
            // r is nonzero here, so n is nonzero: -7/2 gives -3, the ceiling of -3.5.
            return n > 0 ? q + 1 : q;
        case Rounding::towardNegative:
            return n < 0 ? q - 1 : q;
        case Rounding::halfAwayFromZero:
            break;
    }
    // Halves round away: -7/2 has twice = 2 >= 2 and gives -4; 5/3 has twice = 4 >= 3 and gives 2.
    const Int128 twice = r < 0 ? -2 * r : 2 * r;
    return twice >= d ? q + away : q;
}

bool fitsValue(Int128 v) {
    return v >= std::numeric_limits<CMTimeValue>::min() && v <= std::numeric_limits<CMTimeValue>::max();
}

// A zero sign gives positive infinity.
CMTime infinityOfSign(Int128 sign) {
    return sign < 0 ? kCMTimeNegativeInfinity : kCMTimePositiveInfinity;
}

// The exact rational num/den (den > 0) as a time at `preferred` (> 0), rounded half away
// from zero; when the value does not fit, the timescale is halved until it does, and at
// timescale 1 an overflow gives the infinity of the sign. Each attempt rounds from the
// exact rational, so a halving that loses nothing is not marked rounded.
// |num| * preferred must fit 127 bits.
CMTime fromRational(Int128 num, Int128 den, CMTimeScale preferred, bool rounded, CMTimeEpoch epoch) {
    // Example: num 10^10, den 1, preferred 10^9 needs 10^19, above the int64 maximum, so timescale
    // 500000000 gives value 5×10^18 exactly, not marked rounded.
    Int128 timescale = preferred;
    for (;;) {
        bool inexact = false;
        const Int128 value = divide(num * timescale, den, Rounding::halfAwayFromZero, inexact);
        if (fitsValue(value)) {
            std::uint32_t flags = kCMTimeFlags_Valid;
            if (rounded || inexact) {
                flags |= kCMTimeFlags_HasBeenRounded;
            }
            return CMTime{static_cast<CMTimeValue>(value), static_cast<CMTimeScale>(timescale), flags, epoch};
        }
        // Timescale 1 cannot be halved further, so the sign of num picks the infinity.
        if (timescale == 1) {
            return infinityOfSign(num);
        }
        // Integer halving drops odd remainders: 1000, 500, 250, 125, 62.
        timescale /= 2;
    }
}

bool wasRounded(const CMTime& time) {
    return (time.flags & kCMTimeFlags_HasBeenRounded) != 0;
}

// lhs + sign * rhs, sign being 1 or -1.
CMTime combine(const CMTime& lhs, const CMTime& rhs, int sign) {
    const Kind a = kindOf(lhs);
    Kind b = kindOf(rhs);
    if (a == Kind::invalid || b == Kind::invalid) {
        return kCMTimeInvalid;
    }
    // Negating an infinite rhs lets subtraction use the addition rules below: +inf - +inf becomes
    // +inf plus -inf, which are opposite and give invalid.
    if (sign < 0 && b == Kind::positiveInfinity) {
        b = Kind::negativeInfinity;
    } else if (sign < 0 && b == Kind::negativeInfinity) {
        b = Kind::positiveInfinity;
    }
    const bool aInfinite = a == Kind::positiveInfinity || a == Kind::negativeInfinity;
    const bool bInfinite = b == Kind::positiveInfinity || b == Kind::negativeInfinity;
    if (aInfinite && bInfinite) {
        if (a != b) {
            return kCMTimeInvalid;
        }
        return a == Kind::positiveInfinity ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    }
    if (aInfinite || bInfinite) {
        const Kind infinite = aInfinite ? a : b;
        return infinite == Kind::positiveInfinity ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    }
    // Checked only after the infinities, so indefinite plus an infinity gives the infinity.
    if (a == Kind::indefinite || b == Kind::indefinite) {
        return kCMTimeIndefinite;
    }

    // For a sum, an lhs in epoch 0 or in rhs's epoch takes rhs's epoch. For a difference, equal
    // epochs give a duration and an rhs duration keeps lhs's epoch, so a duration minus a time of
    // epoch 3 is invalid.
    CMTimeEpoch epoch = 0;
    if (sign > 0) {
        if (lhs.epoch == 0 || lhs.epoch == rhs.epoch) {
            epoch = rhs.epoch;
        } else if (rhs.epoch == 0) {
            epoch = lhs.epoch;
        } else {
            return kCMTimeInvalid;
        }
    } else {
        if (lhs.epoch == rhs.epoch) {
            epoch = 0;
        } else if (rhs.epoch == 0) {
            epoch = lhs.epoch;
        } else {
            return kCMTimeInvalid;
        }
    }

    const bool rounded = wasRounded(lhs) || wasRounded(rhs);
    // Both timescales are positive here, and the lcm of two int32 values fits int64. Example: 1/3
    // + 1/2 has common 6 and num 2 + 3 = 5, giving 5/6.
    const std::int64_t common = std::lcm(static_cast<std::int64_t>(lhs.timescale),
                                         static_cast<std::int64_t>(rhs.timescale));
    const Int128 num = static_cast<Int128>(lhs.value) * (common / lhs.timescale) +
                       sign * static_cast<Int128>(rhs.value) * (common / rhs.timescale);
    // An lcm above the maximum, e.g. of 2147483647 and 2147483646 (about 4.6×10^18), falls back to
    // kCMTimeMaxTimescale and fromRational rounds num/common onto it. num stays below about 2^95,
    // so num times preferred fits fromRational's 127-bit limit.
    const CMTimeScale preferred =
        common <= kCMTimeMaxTimescale ? static_cast<CMTimeScale>(common) : kCMTimeMaxTimescale;
    return fromRational(num, common, preferred, rounded, epoch);
}

}  // namespace

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale) {
    return CMTimeMakeWithEpoch(value, timescale, 0);
}

CMTime CMTimeMakeWithEpoch(CMTimeValue value, CMTimeScale timescale, CMTimeEpoch epoch) {
    if (timescale <= 0) {
        return kCMTimeInvalid;
    }
    return CMTime{value, timescale, kCMTimeFlags_Valid, epoch};
}

CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale) {
    if (preferredTimescale <= 0 || std::isnan(seconds)) {
        return kCMTimeInvalid;
    }
    if (std::isinf(seconds)) {
        return seconds > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    }
    // Both +0.0 and -0.0 give an exact 0 at the preferred timescale, not marked rounded.
    if (seconds == 0) {
        return CMTimeMake(0, preferredTimescale);
    }
    // Too large for a 64-bit value even at timescale 1.
    if (std::fabs(seconds) >= 0x1p64) {
        return seconds > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    }
    // seconds = mantissa * 2^exponent exactly, with a 53-bit integer mantissa.
    int exponent = 0;
    // frexp returns a fraction in [0.5, 1) carrying the sign, and scaling by 2^53 makes it an
    // exact integer: 3.0 = 0.75 × 2^2 gives mantissa 3 × 2^51 and exponent -51, so 3 = mantissa /
    // 2^51.
    const double fraction = std::frexp(seconds, &exponent);
    const auto mantissa = static_cast<std::int64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    if (exponent >= 0) {
        // |seconds| < 2^64, so the shifted mantissa fits 65 bits.
        const Int128 num = static_cast<Int128>(mantissa) << exponent;
        return fromRational(num, 1, preferredTimescale, false, 0);
    }
    // Below 2^-100 the magnitude is under 2^-47, and times any timescale below 2^31 it stays under
    // 2^-16, so it rounds to 0. The guard also keeps the shift for den within 128 bits. The sign
    // is lost: tiny negatives also give 0.
    if (exponent < -100) {
        // Far below half a unit at any timescale.
        return CMTime{0, preferredTimescale, kCMTimeFlags_Valid | kCMTimeFlags_HasBeenRounded, 0};
    }
    const Int128 den = static_cast<Int128>(1) << -exponent;
    return fromRational(mantissa, den, preferredTimescale, false, 0);
}

double CMTimeGetSeconds(CMTime time) {
    switch (kindOf(time)) {
        case Kind::invalid:
        case Kind::indefinite:
            return std::numeric_limits<double>::quiet_NaN();
        case Kind::positiveInfinity:
            return std::numeric_limits<double>::infinity();
        case Kind::negativeInfinity:
            return -std::numeric_limits<double>::infinity();
        case Kind::numeric:
            break;
    }
    // Every integer of magnitude below 2^53 is exactly representable as a double.
    constexpr CMTimeValue exactLimit = CMTimeValue{1} << 53;
    if (time.value > -exactLimit && time.value < exactLimit) {
        // Both operands are exact doubles, so the quotient is correctly rounded.
        return static_cast<double>(time.value) / static_cast<double>(time.timescale);
    }
    return static_cast<double>(static_cast<long double>(time.value) / time.timescale);
}

CMTime CMTimeConvertScale(CMTime time, CMTimeScale newTimescale, CMTimeRoundingMethod method) {
    const Kind kind = kindOf(time);
    // The timescale check applies to every kind, so converting +infinity to timescale 0 gives
    // invalid, not +infinity.
    if (kind == Kind::invalid || newTimescale <= 0) {
        return kCMTimeInvalid;
    }
    // The same timescale returns the time untouched, keeping its rounded flag and epoch.
    if (kind != Kind::numeric || newTimescale == time.timescale) {
        return time;
    }
    Rounding rounding = Rounding::halfAwayFromZero;
    switch (method) {
        case CMTimeRoundingMethod::RoundHalfAwayFromZero:
            rounding = Rounding::halfAwayFromZero;
            break;
        case CMTimeRoundingMethod::RoundTowardZero:
            rounding = Rounding::towardZero;
            break;
        case CMTimeRoundingMethod::RoundAwayFromZero:
            rounding = Rounding::awayFromZero;
            break;
        case CMTimeRoundingMethod::QuickTime:
            // Example from 1/3: to timescale 2 (smaller) 2/3 truncates to 0/2; to timescale 10
            // (larger) 10/3 rounds up to 4/10.
            rounding = newTimescale < time.timescale ? Rounding::towardZero : Rounding::awayFromZero;
            break;
        case CMTimeRoundingMethod::RoundTowardPositiveInfinity:
            rounding = Rounding::towardPositive;
            break;
        case CMTimeRoundingMethod::RoundTowardNegativeInfinity:
            rounding = Rounding::towardNegative;
            break;
        default:
            return kCMTimeInvalid;  // not a rounding method
    }
    bool inexact = false;
    Int128 value = divide(static_cast<Int128>(time.value) * newTimescale, time.timescale, rounding, inexact);
    // Example: -1/1000 to timescale 1 truncates to 0 and is replaced by -1, giving -1/1.
    if (method == CMTimeRoundingMethod::QuickTime && time.value < 0 && value == 0) {
        value = -1;  // QuickTime never turns a negative time into zero
    }
    // Only a larger timescale can overflow, e.g. value 2^62 at timescale 1 converted to timescale
    // 4 needs 2^64 and gives +infinity.
    if (!fitsValue(value)) {
        return infinityOfSign(time.value);
    }
    std::uint32_t flags = kCMTimeFlags_Valid;
    if (inexact || wasRounded(time)) {
        flags |= kCMTimeFlags_HasBeenRounded;
    }
    return CMTime{static_cast<CMTimeValue>(value), newTimescale, flags, time.epoch};
}

CMTime CMTimeAdd(CMTime lhs, CMTime rhs) {
    return combine(lhs, rhs, 1);
}

CMTime CMTimeSubtract(CMTime lhs, CMTime rhs) {
    return combine(lhs, rhs, -1);
}

CMTime CMTimeMultiply(CMTime time, std::int32_t multiplier) {
    switch (kindOf(time)) {
        case Kind::invalid:
            return kCMTimeInvalid;
        case Kind::indefinite:
            return kCMTimeIndefinite;
        case Kind::positiveInfinity:
            return multiplier < 0 ? kCMTimeNegativeInfinity : kCMTimePositiveInfinity;
        case Kind::negativeInfinity:
            return multiplier < 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
        case Kind::numeric:
            break;
    }
    // The product is under 2^95; with den equal to the preferred timescale, fromRational returns
    // it exactly when it fits and otherwise halves the timescale.
    const Int128 num = static_cast<Int128>(time.value) * multiplier;
    return fromRational(num, time.timescale, time.timescale, wasRounded(time), time.epoch);
}

std::int32_t CMTimeCompare(CMTime time1, CMTime time2) {
    const Kind a = kindOf(time1);
    const Kind b = kindOf(time2);
    if (a != b) {
        // Kind values follow the total order, so, e.g., indefinite is above every numeric time.
        return static_cast<int>(a) < static_cast<int>(b) ? -1 : 1;
    }
    // Two non-numeric times of one kind compare equal whatever their epochs.
    if (a != Kind::numeric) {
        return 0;
    }
    // Epoch decides before value: 0/1 in epoch 1 is later than 100/1 in epoch 0.
    if (time1.epoch != time2.epoch) {
        return time1.epoch < time2.epoch ? -1 : 1;
    }
    // Cross-multiplying by positive timescales keeps the order exact: 1/2 against 500/1000
    // compares 1000 with 1000 and gives 0.
    const Int128 left = static_cast<Int128>(time1.value) * time2.timescale;
    const Int128 right = static_cast<Int128>(time2.value) * time1.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

CMTime CMTimeMinimum(CMTime time1, CMTime time2) {
    // Comparing time2 against time1 strictly keeps time1 on a tie, so 1/2 and 500/1000 give 1/2.
    return CMTimeCompare(time2, time1) < 0 ? time2 : time1;
}

CMTime CMTimeMaximum(CMTime time1, CMTime time2) {
    return CMTimeCompare(time2, time1) > 0 ? time2 : time1;
}

CMTime CMTimeAbsoluteValue(CMTime time) {
    switch (kindOf(time)) {
        case Kind::invalid:
            return kCMTimeInvalid;
        case Kind::negativeInfinity:
            return kCMTimePositiveInfinity;
        case Kind::positiveInfinity:
        case Kind::indefinite:
            return time;
        case Kind::numeric:
            break;
    }
    if (time.value >= 0) {
        return time;
    }
    // Negating in 128 bits avoids int64 overflow for the most negative value. Its magnitude 2^63
    // does not fit, so fromRational halves: -2^63 at timescale 2 becomes 2^62 at timescale 1,
    // exact and not marked.
    return fromRational(-static_cast<Int128>(time.value), time.timescale, time.timescale, wasRounded(time),
                        time.epoch);
}

bool CMTIME_IS_VALID(CMTime time) {
    return kindOf(time) != Kind::invalid;
}

bool CMTIME_IS_INVALID(CMTime time) {
    return kindOf(time) == Kind::invalid;
}

bool CMTIME_IS_POSITIVE_INFINITY(CMTime time) {
    return kindOf(time) == Kind::positiveInfinity;
}

bool CMTIME_IS_NEGATIVE_INFINITY(CMTime time) {
    return kindOf(time) == Kind::negativeInfinity;
}

bool CMTIME_IS_INDEFINITE(CMTime time) {
    return kindOf(time) == Kind::indefinite;
}

bool CMTIME_IS_NUMERIC(CMTime time) {
    return kindOf(time) == Kind::numeric;
}

// Only numeric times report rounding, so a stray flag on an infinity is ignored.
bool CMTIME_HAS_BEEN_ROUNDED(CMTime time) {
    return kindOf(time) == Kind::numeric && wasRounded(time);
}

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration) {
    return CMTimeRange{start, duration};
}

CMTime CMTimeRangeGetEnd(CMTimeRange range) {
    // An invalid range, including one with a negative or epoch-bearing duration, has an invalid
    // end.
    if (!CMTIMERANGE_IS_VALID(range)) {
        return kCMTimeInvalid;
    }
    return CMTimeAdd(range.start, range.duration);
}

bool CMTIMERANGE_IS_VALID(CMTimeRange range) {
    // Infinite durations carry value 0, so the value test alone would let negative infinity
    // through; the last test excludes it, while +infinity and indefinite durations pass.
    return CMTIME_IS_VALID(range.start) && CMTIME_IS_VALID(range.duration) && range.duration.epoch == 0 &&
           range.duration.value >= 0 && !CMTIME_IS_NEGATIVE_INFINITY(range.duration);
}

bool CMTIMERANGE_IS_INVALID(CMTimeRange range) {
    return !CMTIMERANGE_IS_VALID(range);
}

bool CMTIMERANGE_IS_EMPTY(CMTimeRange range) {
    // Comparing with kCMTimeZero treats 0/600 as empty but not an infinite or indefinite duration,
    // whose value field is also 0.
    return CMTIMERANGE_IS_VALID(range) && CMTimeCompare(range.duration, kCMTimeZero) == 0;
}
