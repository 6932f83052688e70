/*
 * Tests transcriptTiming, which turns a result's text runs and its overall range into millisecond
 * bounds and per-run timings. When every word-bearing run has a usable range and starts and ends
 * never go backwards, the timing is measured. Its runs are then given as UTF-16 offsets, and
 * neighbours with equal times are merged. Otherwise the timing falls back to the result range's
 * rounded bounds with no runs. An unusable result range throws a SpeechFailure, and
 * transcriptBounds gives a range's unrounded bounds.
 */
#include <speech/TranscriptTiming.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <speech/AudioPacket.h>

namespace {

using namespace speech;
using speechframework::TranscriptionRun;

// A timescale of 1,000 makes start and duration plain milliseconds.
CMTimeRange ms(CMTimeValue start, CMTimeValue duration) {
    return CMTimeRangeMake(CMTimeMake(start, 1000), CMTimeMake(duration, 1000));
}

// A spans 14,647 to 14,800 ms.
const CMTimeRange A = ms(14'647, 153);
// B spans 15,050 to 16,200 ms, after A with a gap.
const CMTimeRange B = ms(15'050, 1'150);
// R, 12,004 to 12,006 ms, is the result range every parameterised case passes.
const CMTimeRange R = ms(12'004, 2);

// Timed runs set the flag with a range; untimed runs clear it and carry kCMTimeRangeInvalid.
TranscriptionRun timed(std::string text, CMTimeRange range) { return {std::move(text), true, range}; }
TranscriptionRun untimed(std::string text) { return {std::move(text), false, kCMTimeRangeInvalid}; }

// R's own bounds with no runs; every fallback case expects exactly this.
const TranscriptTiming resultRangeFallback{12'004, 12'006, resultRangeTimingSource, {}};

struct TimingCase {
    const char* name;
    std::vector<TranscriptionRun> text;
    TranscriptTiming expected;
};

// Lets gtest print a case by its name.
void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

class Timing : public testing::TestWithParam<TimingCase> {};

TEST_P(Timing, OfTheResultTextAndRange) {
    const TimingCase& c = GetParam();
    const TranscriptTiming timing = transcriptTiming(c.text, R);
    EXPECT_EQ(timing.startMs, c.expected.startMs);
    EXPECT_EQ(timing.endMs, c.expected.endMs);
    EXPECT_EQ(timing.timingSource, c.expected.timingSource);
    EXPECT_EQ(timing.runs, c.expected.runs);
}

// "Hi" covers offsets 0 to 2 and "世界" 4 to 6, leaving ", " and "!" as gaps. The emoji takes two
// UTF-16 units, so with the space, e, mark and space the first run ends at 6. A timed space or
// comma moves the bounds but forms no run. Runs merge only when both start and end match.
// 28,001/2,000 s is 14,000.5 ms, which rounds to 14,001.
const TimingCase measuredCases[] = {
    {"SpeechBoundsReplaceTheResultRangeAndKeepGaps",
     {timed("Hi", A), untimed(", "), timed("世界", B), untimed("!")},
     {14'647, 16'200, measuredTimingSource, {{0, 2, 14'647, 14'800}, {4, 6, 15'050, 16'200}}}},
    {"EqualTimeNeighboursMerge", {timed("hel", A), timed("lo", A)}, {14'647, 14'800, measuredTimingSource, {{0, 5, 14'647, 14'800}}}},
    {"OffsetsCountUtf16EmojiAndCombiningMarks",
     {timed("\U0001F642 e\u0301 ", A), timed("世界", B)},
     {14'647, 16'200, measuredTimingSource, {{0, 6, 14'647, 14'800}, {6, 8, 15'050, 16'200}}}},
    {"AMultiwordRunIsNeverSplit", {timed("a measured phrase", A)}, {14'647, 14'800, measuredTimingSource, {{0, 17, 14'647, 14'800}}}},
    {"AscendingOverlappingRangesStayAsTheyAre",
     {timed("one ", ms(14'000, 1'000)), timed("two", ms(14'900, 1'100))},
     {14'000, 16'000, measuredTimingSource, {{0, 4, 14'000, 15'000}, {4, 7, 14'900, 16'000}}}},
    {"ATimedSpaceSetsTheSegmentStart", {timed(" ", A), timed("two", B)}, {14'647, 16'200, measuredTimingSource, {{1, 4, 15'050, 16'200}}}},
    {"ATimedTrailingCommaSetsTheSegmentEnd",
     {timed("one", A), timed(",", ms(14'800, 300))},
     {14'647, 15'100, measuredTimingSource, {{0, 3, 14'647, 14'800}}}},
    {"EqualStartsAndEndsPass",
     {timed("one ", ms(14'000, 1'000)), timed("two", ms(14'000, 1'000)), timed("three", ms(14'000, 2'000))},
     {14'000, 16'000, measuredTimingSource, {{0, 7, 14'000, 15'000}, {7, 12, 14'000, 16'000}}}},
    {"TouchingRunsWithOtherTimesStayApart",
     {timed("ab", ms(100, 100)), timed("cd", ms(200, 100)), timed("ef", ms(100 + 100, 100))},
     {100, 300, measuredTimingSource, {{0, 2, 100, 200}, {2, 6, 200, 300}}}},
    {"ARangeEndingAtTheSevenDayLimitIsAccepted",
     {timed("late", ms(604'799'000, 1'000))},
     {604'799'000, 604'800'000, measuredTimingSource, {{0, 4, 604'799'000, 604'800'000}}}},
    {"HalfMillisecondsRoundAwayFromZero",
     {timed("one", CMTimeRangeMake(CMTimeMake(28'001, 2'000), CMTimeMake(2'000, 2'000)))},
     {14'001, 15'001, measuredTimingSource, {{0, 3, 14'001, 15'001}}}},
};
INSTANTIATE_TEST_SUITE_P(Measured, Timing, testing::ValuesIn(measuredCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fallback covers an untimed run holding a word, symbol, currency sign or combining mark, and a
// result with no word at all. It also covers starts or ends that go backwards, even through a
// timed space, any zero or negative duration, and a time outside zero to seven days. A time that
// is invalid, indefinite, infinite, of another epoch or with a zero timescale falls back too. So
// does 14,000.2 to 14,000.4 ms, which rounds to an empty range.
const TimingCase fallbackCases[] = {
    {"MissingAttributes", {untimed("Hi there")}, resultRangeFallback},
    {"PartialLeadingWord", {untimed("Hi "), timed("there", B)}, resultRangeFallback},
    {"PartialTrailingWord", {timed("Hi ", A), untimed("there")}, resultRangeFallback},
    {"PartialInteriorWord", {timed("one ", A), untimed("two "), timed("three", B)}, resultRangeFallback},
    {"NonLatinMissingRange", {timed("Hi ", A), untimed("世界")}, resultRangeFallback},
    {"SymbolMissingRange", {timed("Hi ", A), untimed("\U0001F642")}, resultRangeFallback},
    {"CurrencySignMissingRange", {timed("Hi ", A), untimed("€")}, resultRangeFallback},
    {"CombiningMarkMissingRange", {timed("Hi ", A), untimed("\u0301")}, resultRangeFallback},
    {"EmptyResult", {}, resultRangeFallback},
    {"PunctuationOnly", {timed("! ", A)}, resultRangeFallback},
    {"LineBreaksAndTabsOnly", {timed("\n\t\u2028", A)}, resultRangeFallback},
    {"BackwardsStarts", {timed("one ", B), timed("two", A)}, resultRangeFallback},
    {"BackwardsEnds", {timed("one ", ms(14'000, 2'000)), timed("two", ms(15'000, 500))}, resultRangeFallback},
    {"BackwardsAcrossATimedSpace", {timed("one", ms(15'000, 100)), timed(" ", ms(14'000, 100)), timed("two", ms(16'000, 100))},
     resultRangeFallback},
    {"ZeroDuration", {timed("one", ms(14'000, 0))}, resultRangeFallback},
    {"ZeroDurationSpace", {timed(" ", ms(14'000, 0)), timed("one", A)}, resultRangeFallback},
    {"NegativeDuration", {timed("one", ms(14'000, -1'000))}, resultRangeFallback},
    {"NegativeStart", {timed("one", ms(-1, 101))}, resultRangeFallback},
    {"PastRecordingLimit", {timed("one", ms(604'800'000, 1))}, resultRangeFallback},
    {"InvalidRange", {timed("one", kCMTimeRangeInvalid)}, resultRangeFallback},
    {"IndefiniteTime", {timed("one", CMTimeRangeMake(kCMTimeIndefinite, CMTimeMake(1, 1)))}, resultRangeFallback},
    {"InfiniteTime", {timed("one", CMTimeRangeMake(kCMTimePositiveInfinity, CMTimeMake(1, 1)))}, resultRangeFallback},
    {"WrongEpoch", {timed("one", CMTimeRangeMake(CMTimeMakeWithEpoch(1, 1, 1), CMTimeMake(1, 1)))}, resultRangeFallback},
    {"MalformedTimescale",
     {timed("one", CMTimeRangeMake(CMTime{1, 0, kCMTimeFlags_Valid, 0}, CMTimeMake(1, 1)))},
     resultRangeFallback},
    {"SubMillisecondRangeRoundsEmpty",
     {timed("one", CMTimeRangeMake(CMTimeMake(140'002, 10'000), CMTimeMake(2, 10'000)))},
     resultRangeFallback},
};
INSTANTIATE_TEST_SUITE_P(Fallback, Timing, testing::ValuesIn(fallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimingRevisions, AreTimedIndependently) {
    // One untimed word sends this revision to the fallback.
    EXPECT_EQ(transcriptTiming({timed("Hi ", A), untimed("there")}, R).timingSource, resultRangeTimingSource);
    // Timing the missing word makes the next call measured; nothing carries over between calls.
    const TranscriptTiming next = transcriptTiming({timed("Hi ", A), timed("there", B)}, R);
    EXPECT_EQ(next.timingSource, measuredTimingSource);
    EXPECT_EQ(next.startMs, 14'647);
}

TEST(TimingResultRange, WithoutBoundsIsRefusedWithItsSentence) {
    struct Case {
        const char* name;
        CMTimeRange range;
    };
    const Case cases[] = {
        {"Invalid", kCMTimeRangeInvalid},
        {"NegativeStart", ms(-1, 101)},
        {"NegativeDuration", ms(100, -1)},
        {"PastTheSevenDayLimit", ms(0, 604'800'001)},
        {"NonZeroEpoch", CMTimeRangeMake(CMTimeMakeWithEpoch(0, 1000, 2), CMTimeMake(1, 1000))},
        {"InfiniteDuration", CMTimeRangeMake(kCMTimeZero, kCMTimePositiveInfinity)},
    };
    // These runs would be measured, so each refusal comes from the result range alone.
    const std::vector<TranscriptionRun> text{timed("Hi", A), untimed(", "), timed("世界", B), untimed("!")};
    for (const Case& c : cases) {
        try {
            transcriptTiming(text, c.range);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SpeechFailure& failure) {
            EXPECT_EQ(failure.message, invalidResultRangeSentence) << c.name;
        }
    }
}

TEST(TimingResultRange, FallbackRoundsItsBoundsHalfAwayFromZero) {
    const TranscriptTiming timing =
        transcriptTiming({untimed("hi")}, CMTimeRangeMake(CMTimeMake(1, 2000), CMTimeMake(2, 2000)));
    // 1/2,000 s is 0.5 ms, which rounds to 1; the end, 3/2,000 s, is 1.5 ms and rounds to 2.
    EXPECT_EQ(timing, (TranscriptTiming{1, 2, resultRangeTimingSource, {}}));
}

TEST(TranscriptBoundsOfARange, AreItsMillisecondsUnrounded) {
    // One third of a second for both start and duration gives 333.33… and 666.66… ms, kept as
    // doubles.
    const std::optional<TranscriptBounds> bounds = transcriptBounds(CMTimeRangeMake(CMTimeMake(1, 3), CMTimeMake(1, 3)));
    ASSERT_TRUE(bounds);
    EXPECT_DOUBLE_EQ(bounds->startMs, 1000.0 / 3);
    EXPECT_DOUBLE_EQ(bounds->endMs, 2000.0 / 3);
    // A zero-length range at exactly 604,800,000 ms is accepted here, though a timed run of zero
    // duration sends transcriptTiming to the fallback.
    const std::optional<TranscriptBounds> empty = transcriptBounds(ms(604'800'000, 0));
    ASSERT_TRUE(empty) << "a zero duration ending exactly at seven days passes";
    EXPECT_EQ(empty->endMs, 604'800'000);
}

}  // namespace
