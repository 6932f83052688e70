/*
 * Tests the CMTime value type and the functions over it with gtest. The areas covered are the kind
 * predicates, construction, comparison, addition, subtraction, multiplication, timescale
 * conversion under each rounding method, conversion from seconds, and time ranges. Most tests are
 * table-driven: a constant array of cases is walked in a loop, and SCOPED_TRACE names each row so
 * a failure reports which case broke. Helpers build times straight from their fields, bypassing
 * CMTimeMake, so malformed inputs such as timescale 0 flagged valid can reach the functions under
 * test. Numeric results are checked field by field, including the rounded flag.
 */
#include <coremedia/CMTime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// The extremes of CMTimeValue drive the overflow, halving and infinity cases. In two's complement
// the minimum's magnitude is one larger than the maximum, and several cases depend on that
// asymmetry.
constexpr CMTimeValue kMaxValue = std::numeric_limits<CMTimeValue>::max();
constexpr CMTimeValue kMinValue = std::numeric_limits<CMTimeValue>::min();

// Sets only the valid flag and does no check on the timescale. That lets tests build malformed
// times such as numeric(1, 0), which CMTimeMake turns into invalid.
CMTime numeric(CMTimeValue value, CMTimeScale timescale, CMTimeEpoch epoch = 0) {
    return CMTime{value, timescale, kCMTimeFlags_Valid, epoch};
}

// Checks that the time is numeric and has the given value, timescale and rounded flag. It does not
// compare the epoch, so callers that care check it separately.
void expectTime(const CMTime& actual, CMTimeValue value, CMTimeScale timescale, bool rounded,
                const std::string& label) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(CMTIME_IS_NUMERIC(actual));
    EXPECT_EQ(actual.value, value);
    EXPECT_EQ(actual.timescale, timescale);
    EXPECT_EQ(CMTIME_HAS_BEEN_ROUNDED(actual), rounded);
}

// Every kind of time a caller may be handed, with what the predicates say about it.
struct TimeCase {
    const char* name;
    CMTime time;
    bool valid;
    bool numeric;
    bool positiveInfinity;
    bool negativeInfinity;
    bool indefinite;
    // Whether CMTimeGetSeconds gives NaN. Infinite kinds give a signed infinity instead, which the
    // test checks on its own.
    bool secondsNaN;
};

// Malformed rows are expected to read as invalid under every predicate. These are a valid flag
// with timescale 0 or -1, and a time flagged both positive infinity and indefinite. A nonzero
// epoch leaves a time numeric.
const TimeCase kTimeCases[] = {
    {"invalid", kCMTimeInvalid, false, false, false, false, false, true},
    {"indefinite", kCMTimeIndefinite, true, false, false, false, true, true},
    {"positive infinity", kCMTimePositiveInfinity, true, false, true, false, false, false},
    {"negative infinity", kCMTimeNegativeInfinity, true, false, false, true, false, false},
    {"minus one second", numeric(-1, 1), true, true, false, false, false, false},
    {"epoch 1", numeric(1, 1, 1), true, true, false, false, false, false},
    {"epoch -1", numeric(1, 1, -1), true, true, false, false, false, false},
    {"timescale 0 marked valid", numeric(1, 0), false, false, false, false, false, true},
    {"timescale -1 marked valid", numeric(1, -1), false, false, false, false, false, true},
    {"infinite and indefinite at once",
     CMTime{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity | kCMTimeFlags_Indefinite, 0}, false, false,
     false, false, false, true},
    {"zero", kCMTimeZero, true, true, false, false, false, false},
};

// Each row is checked against every predicate, and IS_INVALID must be the exact negation of
// IS_VALID.
TEST(CMTimeKinds, PredicatesAndSecondsOfEveryKind) {
    for (const auto& c : kTimeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CMTIME_IS_VALID(c.time), c.valid);
        EXPECT_EQ(CMTIME_IS_INVALID(c.time), !c.valid);
        EXPECT_EQ(CMTIME_IS_NUMERIC(c.time), c.numeric);
        EXPECT_EQ(CMTIME_IS_POSITIVE_INFINITY(c.time), c.positiveInfinity);
        EXPECT_EQ(CMTIME_IS_NEGATIVE_INFINITY(c.time), c.negativeInfinity);
        EXPECT_EQ(CMTIME_IS_INDEFINITE(c.time), c.indefinite);
        const double seconds = CMTimeGetSeconds(c.time);
        EXPECT_EQ(std::isnan(seconds), c.secondsNaN);
        // The exact infinity checks run only for infinite rows; NaN rows are already covered by
        // the isnan comparison.
        if (c.positiveInfinity) {
            EXPECT_EQ(seconds, std::numeric_limits<double>::infinity());
        }
        if (c.negativeInfinity) {
            EXPECT_EQ(seconds, -std::numeric_limits<double>::infinity());
        }
    }
}

// Both constructors refuse any timescale below one. A valid construction keeps its epoch and is
// not marked rounded; here -7 at timescale 3 is -2.333… seconds.
TEST(CMTimeKinds, MakeRefusesTimescalesBelowOne) {
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMake(1, 0)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMake(1, -1)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMakeWithEpoch(1, 0, 3)));
    const CMTime t = CMTimeMakeWithEpoch(-7, 3, 2);
    EXPECT_TRUE(CMTIME_IS_NUMERIC(t));
    EXPECT_EQ(t.epoch, 2);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(t), -7.0 / 3.0);
    EXPECT_FALSE(CMTIME_HAS_BEEN_ROUNDED(t));
}

// Exact double equality requires one correctly rounded division: 14647/1000 must equal the literal
// 14.647. kMaxValue seconds rounds to the double 2^63, and kMinValue/2 is exactly -2^62.
TEST(CMTimeKinds, SecondsOfLargeValuesStayClose) {
    EXPECT_EQ(CMTimeGetSeconds(CMTimeMake(14647, 1000)), 14.647);
    EXPECT_EQ(CMTimeGetSeconds(CMTimeMake(kMaxValue, 1)), 9223372036854775807.0);
    EXPECT_EQ(CMTimeGetSeconds(CMTimeMake(kMinValue, 2)), -4611686018427387904.0);
}

// Comparison: a total order over every kind, numeric values exact across timescales.
TEST(CMTimeCompareTest, OrdersEveryKind) {
    // Ascending, with equal neighbours marked.
    struct Entry {
        CMTime time;
        // True when this entry equals the one before it, so an equal run shares a single position
        // in the order.
        bool equalsPrevious;
    };
    // The expected total order runs from negative infinity, through numeric values, then later
    // epochs, indefinite and positive infinity, and ends with invalid. Malformed times compare
    // equal to invalid. Entry 0 must not have equalsPrevious set, or the walk-back below would run
    // off the front of the array.
    const Entry ascending[] = {
        {kCMTimeNegativeInfinity, false},
        {numeric(kMinValue, 1), false},
        {numeric(-1, 1), false},
        {numeric(-1000, 1000), true},
        {numeric(-1, 48000), false},
        {kCMTimeZero, false},
        {numeric(0, 48000), true},
        {numeric(1, 48000), false},
        {numeric(1, 2), false},
        {numeric(500, 1000), true},
        {numeric(24000, 48000), true},
        {numeric(kMaxValue, 1), false},
        {numeric(-5, 1, 1), false},  // any time of a later epoch is later
        {numeric(0, 1, 2), false},
        {kCMTimeIndefinite, false},
        {kCMTimePositiveInfinity, false},
        {kCMTimeInvalid, false},
        {numeric(1, 0), true},  // malformed times are invalid
    };
    const std::size_t n = std::size(ascending);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            SCOPED_TRACE("entries " + std::to_string(i) + " and " + std::to_string(j));
            // Walks back to the first entry of the equal run. For example, entry 3 (-1000/1000)
            // maps to entry 2 (-1/1), so comparing them expects 0.
            std::size_t ri = i;
            while (ascending[ri].equalsPrevious) {
                --ri;
            }
            std::size_t rj = j;
            while (ascending[rj].equalsPrevious) {
                --rj;
            }
            // Expected sign of the comparison: -1, 0 or 1 from the run positions. Every ordered
            // pair, including each entry with itself, is checked, so both argument orders are
            // covered.
            const int expected = ri < rj ? -1 : (ri > rj ? 1 : 0);
            EXPECT_EQ(CMTimeCompare(ascending[i].time, ascending[j].time), expected);
        }
    }
}

TEST(CMTimeCompareTest, MinimumMaximumAndAbsoluteValue) {
    // Minimum and maximum return one argument unchanged, so its timescale shows which one: 1/3 <
    // 1/2 gives timescale 3.
    const CMTime half = CMTimeMake(1, 2);
    const CMTime third = CMTimeMake(1, 3);
    EXPECT_EQ(CMTimeMinimum(half, third).timescale, 3);
    EXPECT_EQ(CMTimeMaximum(third, half).timescale, 2);
    // Equal values: the first argument.
    EXPECT_EQ(CMTimeMinimum(half, CMTimeMake(500, 1000)).timescale, 2);
    // On a tie the first argument wins here too: 500/1000 comes back, not 1/2.
    EXPECT_EQ(CMTimeMaximum(CMTimeMake(500, 1000), half).timescale, 1000);
    EXPECT_TRUE(CMTIME_IS_NEGATIVE_INFINITY(CMTimeMinimum(kCMTimeNegativeInfinity, half)));
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeMaximum(half, kCMTimePositiveInfinity)));

    // Absolute value keeps the timescale when the negated value fits.
    expectTime(CMTimeAbsoluteValue(CMTimeMake(-3, 7)), 3, 7, false, "negative");
    expectTime(CMTimeAbsoluteValue(CMTimeMake(3, 7)), 3, 7, false, "positive");
    // |min| does not fit at timescale 2: the timescale halves, exactly.
    expectTime(CMTimeAbsoluteValue(CMTimeMake(kMinValue, 2)), CMTimeValue{1} << 62, 1, false, "minimum value");
    // At timescale 1 there is nothing left to halve, so the magnitude of kMinValue, which exceeds
    // kMaxValue, becomes positive infinity.
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeAbsoluteValue(CMTimeMake(kMinValue, 1))));
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeAbsoluteValue(kCMTimeNegativeInfinity)));
    EXPECT_TRUE(CMTIME_IS_INDEFINITE(CMTimeAbsoluteValue(kCMTimeIndefinite)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeAbsoluteValue(kCMTimeInvalid)));
}

// Addition and subtraction.
struct ArithmeticCase {
    const char* name;
    CMTime lhs;
    CMTime rhs;
    // Selects CMTimeSubtract instead of CMTimeAdd for the row.
    bool subtract;
    CMTime expected;  // compared field by field for numeric results, by kind otherwise
    // The expected rounded flag, checked only when the expected result is numeric.
    bool rounded;
};

// Like numeric() but with the rounded flag set. It serves both as an expected result and as an
// input, to show the flag propagates.
CMTime rounded(CMTimeValue value, CMTimeScale timescale) {
    return CMTime{value, timescale, kCMTimeFlags_Valid | kCMTimeFlags_HasBeenRounded, 0};
}

// Exact sums use the least common multiple of the timescales: 1001/1000 + 1/48000 is 48048 + 1 =
// 48049 at 48000, and 1/6 + 1/4 is 2 + 3 = 5 at 12. With 1/2 plus 1/(2^31-1), the result goes to
// the largest timescale: 1073741823.5 + 1 rounds half away to 1073741825. When a sum overflows,
// the timescale halves. For example, 2·kMaxValue - 1 over 2 becomes kMaxValue - 0.5, which rounds
// to kMaxValue. At timescale 1 an overflow becomes an infinity.
const ArithmeticCase kArithmeticCases[] = {
    {"same timescale", numeric(480, 48000), numeric(960, 48000), false, numeric(1440, 48000), false},
    {"1000 and 48000 exact", numeric(1001, 1000), numeric(1, 48000), false, numeric(48049, 48000), false},
    {"48000 minus 1000 exact", numeric(1, 48000), numeric(1, 1000), true, numeric(-47, 48000), false},
    {"coprime timescales use their product", numeric(1, 3), numeric(1, 7), false, numeric(10, 21), false},
    {"least common multiple, not product", numeric(1, 6), numeric(1, 4), false, numeric(5, 12), false},
    // 2^31 - 1 is prime, so the common multiple with 2 exceeds the largest timescale.
    {"multiple beyond the largest timescale rounds", numeric(1, 2), numeric(1, kCMTimeMaxTimescale), false,
     rounded(1073741825, kCMTimeMaxTimescale), true},
    {"halving that loses nothing", numeric(kMaxValue - 1, 2), numeric(kMaxValue - 1, 2), false,
     numeric(kMaxValue - 1, 1), false},
    {"halving with rounding", numeric(kMaxValue, 2), numeric(kMaxValue - 1, 2), false,
     rounded(kMaxValue, 1), true},
    {"overflow at timescale 1", numeric(kMaxValue, 1), numeric(1, 1), false, kCMTimePositiveInfinity, false},
    {"negative overflow", numeric(kMinValue, 1), numeric(1, 1), true, kCMTimeNegativeInfinity, false},
    {"minimum value minus zero stays", numeric(kMinValue, 1), kCMTimeZero, true, numeric(kMinValue, 1), false},
    {"rounding carries over", rounded(1, 10), numeric(1, 10), false, rounded(2, 10), true},
    {"invalid operand", kCMTimeInvalid, numeric(1, 1), false, kCMTimeInvalid, false},
    {"malformed operand", numeric(1, 1), numeric(1, 0), false, kCMTimeInvalid, false},
    {"infinity plus numeric", kCMTimePositiveInfinity, numeric(-5, 1), false, kCMTimePositiveInfinity, false},
    {"numeric minus infinity", numeric(5, 1), kCMTimePositiveInfinity, true, kCMTimeNegativeInfinity, false},
    {"same infinities", kCMTimeNegativeInfinity, kCMTimeNegativeInfinity, false, kCMTimeNegativeInfinity, false},
    {"opposite infinities", kCMTimePositiveInfinity, kCMTimeNegativeInfinity, false, kCMTimeInvalid, false},
    {"infinity minus itself", kCMTimePositiveInfinity, kCMTimePositiveInfinity, true, kCMTimeInvalid, false},
    {"infinity minus negative infinity", kCMTimePositiveInfinity, kCMTimeNegativeInfinity, true,
     kCMTimePositiveInfinity, false},
    {"infinity beats indefinite", kCMTimeIndefinite, kCMTimeNegativeInfinity, false, kCMTimeNegativeInfinity,
     false},
    {"indefinite beats numeric", numeric(1, 1), kCMTimeIndefinite, false, kCMTimeIndefinite, false},
    {"time plus duration keeps the epoch", numeric(1, 1, 3), numeric(1, 1, 0), false, numeric(2, 1, 3), false},
    {"duration plus time keeps the epoch", numeric(1, 1, 0), numeric(1, 1, 3), false, numeric(2, 1, 3), false},
    {"times of different epochs", numeric(1, 1, 1), numeric(1, 1, 2), false, kCMTimeInvalid, false},
    {"difference within an epoch is a duration", numeric(5, 1, 4), numeric(2, 1, 4), true, numeric(3, 1, 0),
     false},
    {"time minus duration keeps the epoch", numeric(5, 1, 4), numeric(2, 1, 0), true, numeric(3, 1, 4), false},
    {"duration minus time", numeric(5, 1, 0), numeric(2, 1, 4), true, kCMTimeInvalid, false},
};

// For epochs, an operand with epoch 0 acts as a duration and the other epoch carries through.
// Times in two different nonzero epochs are invalid, a difference within one epoch is a duration
// of epoch 0, and a duration minus a time is invalid.
TEST(CMTimeArithmetic, AddAndSubtract) {
    for (const auto& c : kArithmeticCases) {
        SCOPED_TRACE(c.name);
        const CMTime result = c.subtract ? CMTimeSubtract(c.lhs, c.rhs) : CMTimeAdd(c.lhs, c.rhs);
        // Every row compares all five kind predicates, so non-numeric results are identified by
        // kind alone.
        EXPECT_EQ(CMTIME_IS_VALID(result), CMTIME_IS_VALID(c.expected));
        EXPECT_EQ(CMTIME_IS_NUMERIC(result), CMTIME_IS_NUMERIC(c.expected));
        EXPECT_EQ(CMTIME_IS_POSITIVE_INFINITY(result), CMTIME_IS_POSITIVE_INFINITY(c.expected));
        EXPECT_EQ(CMTIME_IS_NEGATIVE_INFINITY(result), CMTIME_IS_NEGATIVE_INFINITY(c.expected));
        EXPECT_EQ(CMTIME_IS_INDEFINITE(result), CMTIME_IS_INDEFINITE(c.expected));
        // Value, timescale, epoch and rounded flag are compared only for numeric expectations,
        // since those fields carry no meaning otherwise.
        if (CMTIME_IS_NUMERIC(c.expected)) {
            EXPECT_EQ(result.value, c.expected.value);
            EXPECT_EQ(result.timescale, c.expected.timescale);
            EXPECT_EQ(result.epoch, c.expected.epoch);
            EXPECT_EQ(CMTIME_HAS_BEEN_ROUNDED(result), c.rounded);
        }
    }
}

TEST(CMTimeArithmetic, MillisecondPacketsOnAFrameClockNeverDrift) {
    // A 48 kHz origin plus a day of 10 ms steps stays exact.
    CMTime t = CMTimeMake(123457, 48000);
    // The loop runs 8640 times (0 to 8,640,000 in steps of 1000). Each step adds 10000/1000, which
    // is exactly 480000 at timescale 48000, so the sum keeps timescale 48000 and is never marked
    // rounded.
    for (int i = 0; i < 8'640'000; i += 1000) {
        t = CMTimeAdd(t, CMTimeMake(10'000, 1000));
    }
    expectTime(t, 123457 + 8640 * 480'000LL, 48000, false, "after 8640 steps of 10 s");
}

TEST(CMTimeArithmetic, Multiply) {
    // -4 × 3 = -12 keeps timescale 1000; a negative multiplier just negates.
    expectTime(CMTimeMultiply(CMTimeMake(3, 1000), -4), -12, 1000, false, "negative multiplier");
    // 2·kMaxValue overflows at timescale 4; halving to timescale 2 gives kMaxValue exactly.
    expectTime(CMTimeMultiply(CMTimeMake(kMaxValue, 4), 2), kMaxValue, 2, false, "halves the timescale");
    // 2·kMaxValue/3 is about 6148914691236517204.67 seconds, so at timescale 1 it rounds to
    // 6148914691236517205, written as 2^62 plus the rest, and is marked rounded.
    expectTime(CMTimeMultiply(CMTimeMake(kMaxValue, 3), 2), 4611686018427387904LL + 1537228672809129301LL, 1,
               true, "halves with rounding");
    // At timescale 1 an overflowing product becomes an infinity whose sign follows the result.
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeMultiply(CMTimeMake(kMaxValue, 1), 2)));
    EXPECT_TRUE(CMTIME_IS_NEGATIVE_INFINITY(CMTimeMultiply(CMTimeMake(kMaxValue, 1), -2)));
    EXPECT_TRUE(CMTIME_IS_NEGATIVE_INFINITY(CMTimeMultiply(kCMTimePositiveInfinity, -1)));
    // Infinity times zero stays positive infinity rather than becoming invalid.
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeMultiply(kCMTimePositiveInfinity, 0)));
    EXPECT_TRUE(CMTIME_IS_INDEFINITE(CMTimeMultiply(kCMTimeIndefinite, 3)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMultiply(numeric(1, 0), 3)));
    // Multiplying keeps the time's epoch.
    EXPECT_EQ(CMTimeMultiply(CMTimeMakeWithEpoch(2, 1, 5), 3).epoch, 5);
}

// Conversion to another timescale with each rounding method.
struct ConvertCase {
    CMTimeValue value;
    CMTimeScale from;
    CMTimeScale to;
    // Expected values for: half away from zero, toward zero, away from zero, QuickTime,
    // toward +infinity, toward -infinity.
    CMTimeValue expected[6];
    // Set when the conversion is inexact; it holds for all six methods of the row.
    bool rounded;
};

// The order must match the columns of ConvertCase::expected.
const CMTimeRoundingMethod kMethods[6] = {
    CMTimeRoundingMethod::RoundHalfAwayFromZero,      CMTimeRoundingMethod::RoundTowardZero,
    CMTimeRoundingMethod::RoundAwayFromZero,          CMTimeRoundingMethod::QuickTime,
    CMTimeRoundingMethod::RoundTowardPositiveInfinity, CMTimeRoundingMethod::RoundTowardNegativeInfinity,
};

// The QuickTime method truncates toward zero, except that a negative time never becomes zero: -1/4
// gives -1. Converting to a larger timescale, it rounds away from zero: 1/3 to tenths gives 4.
// Exact rows (6/4 to 2, 1001/1000 to 48000) agree across all methods and stay unrounded.
const ConvertCase kConvertCases[] = {
    {5, 4, 1, {1, 1, 2, 1, 2, 1}, true},            // 1.25
    {-5, 4, 1, {-1, -1, -2, -1, -1, -2}, true},     // -1.25
    {7, 4, 1, {2, 1, 2, 1, 2, 1}, true},            // 1.75
    {-7, 4, 1, {-2, -1, -2, -1, -1, -2}, true},     // -1.75
    {1, 96000, 48000, {1, 0, 1, 0, 1, 0}, true},    // exactly half a frame
    {-1, 96000, 48000, {-1, 0, -1, -1, 0, -1}, true},  // QuickTime keeps a negative time negative
    {3, 96000, 48000, {2, 1, 2, 1, 2, 1}, true},    // 1.5
    {-3, 96000, 48000, {-2, -1, -2, -1, -1, -2}, true},
    {-1, 4, 1, {0, 0, -1, -1, 0, -1}, true},        // -0.25
    {1, 3, 10, {3, 3, 4, 4, 4, 3}, true},           // 3.33 to a larger timescale: QuickTime rounds away
    {-1, 3, 10, {-3, -3, -4, -4, -3, -4}, true},
    {6, 4, 2, {3, 3, 3, 3, 3, 3}, false},           // exact
    {1001, 1000, 48000, {48048, 48048, 48048, 48048, 48048, 48048}, false},
};

TEST(CMTimeConvert, EachRoundingMethod) {
    for (const auto& c : kConvertCases) {
        for (int m = 0; m < 6; ++m) {
            const std::string label = std::to_string(c.value) + "/" + std::to_string(c.from) + " to " +
                                      std::to_string(c.to) + " method " + std::to_string(m);
            // The input carries epoch 7 so the test can confirm conversion preserves the epoch
            // under every method.
            const CMTime result = CMTimeConvertScale(CMTimeMakeWithEpoch(c.value, c.from, 7), c.to, kMethods[m]);
            expectTime(result, c.expected[m], c.to, c.rounded, label);
            EXPECT_EQ(result.epoch, 7) << label;
        }
    }
}

TEST(CMTimeConvert, NonNumericOverflowAndBadTimescales) {
    // Indefinite and infinite times pass through with their flags unchanged.
    for (const CMTime special : {kCMTimeIndefinite, kCMTimePositiveInfinity, kCMTimeNegativeInfinity}) {
        const CMTime result = CMTimeConvertScale(special, 48000, CMTimeRoundingMethod::Default);
        EXPECT_EQ(result.flags, special.flags);
    }
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeConvertScale(kCMTimeInvalid, 48000, CMTimeRoundingMethod::Default)));
    // A malformed source timescale or a target timescale below one gives invalid.
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeConvertScale(numeric(1, 0), 48000, CMTimeRoundingMethod::Default)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeConvertScale(CMTimeMake(1, 1), 0, CMTimeRoundingMethod::Default)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeConvertScale(CMTimeMake(1, 1), -1, CMTimeRoundingMethod::Default)));
    // kMaxValue/2 seconds times 48000 cannot fit, so the result saturates to the matching infinity
    // instead of wrapping.
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(
        CMTimeConvertScale(CMTimeMake(kMaxValue / 2, 1), 48000, CMTimeRoundingMethod::Default)));
    EXPECT_TRUE(CMTIME_IS_NEGATIVE_INFINITY(
        CMTimeConvertScale(CMTimeMake(kMinValue / 2, 1), 48000, CMTimeRoundingMethod::Default)));
    // Rounding already done stays marked through an exact conversion.
    EXPECT_TRUE(CMTIME_HAS_BEEN_ROUNDED(CMTimeConvertScale(rounded(1, 10), 20, CMTimeRoundingMethod::Default)));
}

// Seconds to time.
struct SecondsCase {
    double seconds;
    CMTimeScale timescale;
    CMTimeValue value;
    // It can differ from the requested timescale, because it halves until the value fits.
    CMTimeScale expectedTimescale;
    bool rounded;
};

// 2^62 seconds at timescale 4 is 2^64; that does not fit, and neither does 2^63 at 2, so the
// timescale goes to 1. -2^62 stops at timescale 2, because -2^63 is kMinValue. 0.49999999999999994
// gives 0, which shows the product is rounded exactly rather than first becoming 0.5 as a double.
// 0.2 and 1e-300 are inexact in binary, so they come out marked rounded.
const SecondsCase kSecondsCases[] = {
    {1.5, 1000, 1500, 1000, false},
    {0.25, 48000, 12000, 48000, false},
    {-0.75, 4, -3, 4, false},
    {0.5, 1, 1, 1, true},     // halves away from zero
    {-0.5, 1, -1, 1, true},
    {2.5, 1, 3, 1, true},
    {-2.5, 1, -3, 1, true},
    {0.49999999999999994, 1, 0, 1, true},  // just below a half: exact arithmetic, no double rounding
    {0.2, 48000, 9600, 48000, true},       // 0.2 is not exact in binary
    {1e-300, 48000, 0, 48000, true},
    {0x1p62, 4, CMTimeValue{1} << 62, 1, false},  // halved twice, nothing lost
    {-0x1p62, 4, kMinValue, 2, false},   // the negative range reaches one further
    {-0x1p63, 1, kMinValue, 1, false},
    {0.0, 600, 0, 600, false},
};

TEST(CMTimeSeconds, MakeWithSeconds) {
    for (const auto& c : kSecondsCases) {
        expectTime(CMTimeMakeWithSeconds(c.seconds, c.timescale), c.value, c.expectedTimescale, c.rounded,
                   std::to_string(c.seconds) + " at " + std::to_string(c.timescale));
    }
    // NaN seconds or a timescale of zero gives invalid.
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMakeWithSeconds(std::nan(""), 1000)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMakeWithSeconds(1.0, 0)));
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeMakeWithSeconds(std::numeric_limits<double>::infinity(), 1000)));
    EXPECT_TRUE(
        CMTIME_IS_NEGATIVE_INFINITY(CMTimeMakeWithSeconds(-std::numeric_limits<double>::infinity(), 1000)));
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeMakeWithSeconds(1e300, 1000)));
    // 2^63 at timescale 1 exceeds kMaxValue and saturates, whereas -2^63 is exactly kMinValue (see
    // the table). -2^64 saturates negative.
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeMakeWithSeconds(0x1p63, 1)));
    EXPECT_TRUE(CMTIME_IS_NEGATIVE_INFINITY(CMTimeMakeWithSeconds(-0x1p64, 1)));
}

TEST(CMTimeSeconds, MillisecondsRoundTripAtEveryScaleUsed) {
    for (const CMTimeScale timescale : {1000, 16000, 48000}) {
        // Each timescale is a multiple of 1000, so a whole millisecond count maps to an exact
        // value: 14647 ms at 48000 is 14647 × 48 = 703056.
        for (std::int64_t ms : {0LL, 1LL, -1LL, 14647LL, 604'800'000LL, 604'800'001LL, -96'000LL}) {
            const double seconds = static_cast<double>(ms) / 1000.0;
            const CMTime t = CMTimeMakeWithSeconds(seconds, timescale);
            SCOPED_TRACE(std::to_string(ms) + " ms at " + std::to_string(timescale));
            EXPECT_EQ(t.timescale, timescale);
            EXPECT_EQ(t.value, ms * (timescale / 1000));
            // The round trip back through seconds must recover the same millisecond count after
            // rounding.
            EXPECT_EQ(std::llround(CMTimeGetSeconds(t) * 1000.0), ms);
        }
    }
}

// Ranges.
TEST(CMTimeRangeTest, ValidityEmptinessAndEnd) {
    struct RangeCase {
        const char* name;
        CMTimeRange range;
        bool valid;
        bool empty;
    };
    // A valid range needs a valid start and a numeric, non-negative duration in epoch 0. The start
    // may be indefinite or in an epoch. Only a valid range with zero duration is empty; invalid
    // ranges report not empty.
    const RangeCase cases[] = {
        {"ordinary", CMTimeRangeMake(CMTimeMake(12004, 1000), CMTimeMake(2, 1000)), true, false},
        {"empty", CMTimeRangeMake(CMTimeMake(5, 1), kCMTimeZero), true, true},
        {"invalid constant", kCMTimeRangeInvalid, false, false},
        {"negative duration", CMTimeRangeMake(CMTimeMake(14, 1), CMTimeMake(-1, 1)), false, false},
        {"duration in an epoch", CMTimeRangeMake(CMTimeMake(14, 1), CMTimeMakeWithEpoch(1, 1, 1)), false, false},
        {"malformed start", CMTimeRangeMake(numeric(1, 0), CMTimeMake(1, 1)), false, false},
        {"invalid duration", CMTimeRangeMake(CMTimeMake(1, 1), kCMTimeInvalid), false, false},
        {"negative infinite duration", CMTimeRangeMake(CMTimeMake(1, 1), kCMTimeNegativeInfinity), false, false},
        {"indefinite start", CMTimeRangeMake(kCMTimeIndefinite, CMTimeMake(1, 1)), true, false},
        {"start in an epoch", CMTimeRangeMake(CMTimeMakeWithEpoch(1, 1, 3), CMTimeMake(1, 1)), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CMTIMERANGE_IS_VALID(c.range), c.valid);
        EXPECT_EQ(CMTIMERANGE_IS_INVALID(c.range), !c.valid);
        EXPECT_EQ(CMTIMERANGE_IS_EMPTY(c.range), c.empty);
        // The end of any invalid range is invalid.
        if (!c.valid) {
            EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeRangeGetEnd(c.range)));
        }
    }
    const CMTime end = CMTimeRangeGetEnd(CMTimeRangeMake(CMTimeMake(14647, 1000), CMTimeMake(153, 1000)));
    // The end is start plus duration: 14647 + 153 = 14800 at 1000.
    expectTime(end, 14800, 1000, false, "end");
    const CMTime mixed = CMTimeRangeGetEnd(CMTimeRangeMake(CMTimeMake(1, 48000), CMTimeMake(1, 1000)));
    // Across timescales the end is exact: 1/48000 + 1/1000 is 1 + 48 = 49 at 48000.
    expectTime(mixed, 49, 48000, false, "end across timescales");
    // The end keeps the start's epoch, and an indefinite start gives an indefinite end.
    EXPECT_EQ(CMTimeRangeGetEnd(CMTimeRangeMake(CMTimeMakeWithEpoch(1, 1, 3), CMTimeMake(1, 1))).epoch, 3);
    EXPECT_TRUE(CMTIME_IS_INDEFINITE(CMTimeRangeGetEnd(CMTimeRangeMake(kCMTimeIndefinite, CMTimeMake(1, 1)))));
}

}  // namespace
