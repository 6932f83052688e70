/*
 * Tests segmentLine, which turns a source, a segment number and a recognizer result into the JSON
 * object for one output line. The helpers build runs with or without a measured audio range, and
 * `wire` serializes with sorted keys so expected strings compare byte for byte. The cases cover
 * measured runs against the fallback to the result range, the UTF-8 byte bound on the whole text,
 * refusal of an invalid result range, dropping `textRuns` once the serialized line would exceed
 * maximumLineBytesWithTextRuns, and keeping the runs when the size trial itself cannot serialize.
 */
#include <speech/SegmentLine.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <speech/TranscriptTiming.h>

namespace {

using namespace speech;
using foundation::JsonObject;
using speechframework::TranscriptionResult;
using speechframework::TranscriptionRun;

// Start and duration are milliseconds on a 1000 timescale, so ms(1'000, 200) covers 1.000 s to
// 1.200 s.
CMTimeRange ms(CMTimeValue start, CMTimeValue duration) {
    return CMTimeRangeMake(CMTimeMake(start, 1000), CMTimeMake(duration, 1000));
}

// The middle field marks whether the run carries a measured range; untimed runs pair false with
// kCMTimeRangeInvalid.
TranscriptionRun timed(std::string text, CMTimeRange range) { return {std::move(text), true, range}; }
TranscriptionRun untimed(std::string text) { return {std::move(text), false, kCMTimeRangeInvalid}; }

// Sorted keys make the output independent of insertion order, which is why every expected string
// lists its keys alphabetically.
std::string wire(const JsonObject& line) { return foundation::serializeJson(line, {.sortedKeys = true}); }

TEST(SegmentLineOf, AResultIsItsTextTimesAndRuns) {
    struct Case {
        const char* name;
        Source source;
        std::int64_t number;
        TranscriptionResult result;
        std::string expected;
    };
    // In the first case startMs and endMs come from the first and last timed runs (1000 and 1600 +
    // 100), not from the result range 900..1900. textRange offsets are bytes into the joined text
    // "one two 3/4": "one" 0..3, "two" 4..7, "3/4" 8..11. Untimed spaces get no run and no id, and
    // the slash is written escaped. The second case has only untimed text, so its times fall back
    // to the result range (12004 + 2 = 12006) and the line has no textRuns key.
    const Case cases[] = {
        {"MeasuredRunsInTextOrder",
         Source::microphone,
         0,
         {{timed("one", ms(1'000, 200)), untimed(" "), timed("two", ms(1'300, 200)), untimed(" "), timed("3/4", ms(1'600, 100))},
          ms(900, 1'000),
          false},
         R"({"endMs":1700,"id":"microphone-0","isFinal":false,"source":"microphone","startMs":1000,"text":"one two 3\/4",)"
         R"("textRuns":[)"
         R"({"confidence":null,"id":"run-0","textRange":{"end":3,"start":0},"timing":{"meetingRange":{"endMs":1200,"startMs":1000},"origin":"recognizer"}},)"
         R"({"confidence":null,"id":"run-1","textRange":{"end":7,"start":4},"timing":{"meetingRange":{"endMs":1500,"startMs":1300},"origin":"recognizer"}},)"
         R"({"confidence":null,"id":"run-2","textRange":{"end":11,"start":8},"timing":{"meetingRange":{"endMs":1700,"startMs":1600},"origin":"recognizer"}}],)"
         R"("timingSource":"speech-audio-range","type":"segment"})"},
        {"FallbackHasNoTextRunsKey",
         Source::systemAudio,
         3,
         {{untimed("Hi there")}, ms(12'004, 2), true},
         R"({"endMs":12006,"id":"system-audio-3","isFinal":true,"source":"system-audio","startMs":12004,)"
         R"("text":"Hi there","timingSource":"result-range","type":"segment"})"},
        {"EmptyFinalResult",
         Source::microphone,
         12,
         {{}, ms(0, 0), true},
         R"({"endMs":0,"id":"microphone-12","isFinal":true,"source":"microphone","startMs":0,"text":"",)"
         R"("timingSource":"result-range","type":"segment"})"},
    };
    // The case name is streamed with each expectation so a failure names its row.
    for (const Case& c : cases) {
        EXPECT_EQ(wire(segmentLine(c.source, c.number, c.result)), c.expected) << c.name;
    }
}

TEST(SegmentLineOf, TextIsBoundedInUtf8Bytes) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    std::string twoByteLetters;
    // Each "é" is two bytes in UTF-8, so this text is 32'768 bytes but only 16'384 letters; the
    // case names take that byte count to be maximumSegmentTextBytes, so the bound is checked in
    // bytes, not letters.
    for (int i = 0; i < 16'384; ++i) twoByteLetters += "é";
    const Case cases[] = {
        {"ExactlyTheLimit", std::string(maximumSegmentTextBytes, 'a'), true},
        {"TwoByteLettersToTheLimit", twoByteLetters, true},
        {"OneByteOver", std::string(maximumSegmentTextBytes + 1, 'a'), false},
        {"OneLetterOverInBytesOnly", twoByteLetters + "a", false},
    };
    for (const Case& c : cases) {
        // Split across two runs: the bound is on the whole text, not on a run.
        const std::size_t half = c.text.size() / 2 / 2 * 2;
        const TranscriptionResult result{
            {untimed(c.text.substr(0, half)), untimed(c.text.substr(half))}, ms(0, 100), false};
        // Exactly one branch must be reached per case: an accepted text comes back whole, and a
        // refused one throws invalidResultSentence.
        try {
            const JsonObject line = segmentLine(Source::microphone, 0, result);
            EXPECT_TRUE(c.accepted) << c.name;
            EXPECT_EQ(line.find("text")->asString(), c.text) << c.name;
        } catch (const SpeechFailure& failure) {
            EXPECT_FALSE(c.accepted) << c.name;
            EXPECT_EQ(failure.message, invalidResultSentence) << c.name;
        }
    }
}

TEST(SegmentLineOf, AnInvalidResultRangeIsRefused) {
    try {
        // A negative duration makes the result range invalid, and it is refused even though the
        // one run has a measured range.
        segmentLine(Source::systemAudio, 0, {{timed("one", ms(0, 100))}, ms(100, -1), true});
        // Reached only if segmentLine returned instead of throwing.
        ADD_FAILURE() << "accepted";
    } catch (const SpeechFailure& failure) {
        EXPECT_EQ(failure.message, invalidResultRangeSentence);
    }
}

// Words with distinct times make many runs; trailing untimed spaces lengthen the line
// by one byte each without changing the runs, so the line can be set to any length.
TranscriptionResult manyRuns(std::size_t padding) {
    // The result range is far wider than the runs, so an endMs of 64'950 can only come from the
    // last word (649 * 100 + 50).
    TranscriptionResult result{{}, ms(0, 1'000'000), true};
    for (int i = 0; i < 650; ++i) {
        result.text.push_back(timed("w" + std::to_string(i), ms(i * 100, 50)));
        result.text.push_back(untimed(" "));
    }
    // With padding 0 this appends an empty untimed run, which leaves the text and runs unchanged.
    result.text.push_back(untimed(std::string(padding, ' ')));
    return result;
}

TEST(SegmentLineOf, ALongLineDropsItsRunsButKeepsItsMeasuredTimes) {
    const JsonObject unpaddedLine = segmentLine(Source::microphone, 0, manyRuns(0));
    ASSERT_TRUE(unpaddedLine.contains("textRuns"));
    // The serialized size does not depend on key order, so no sorted-keys option is needed here.
    const std::size_t unpadded = foundation::serializeJson(unpaddedLine).size();
    ASSERT_LT(unpadded, maximumLineBytesWithTextRuns);
    // Each padding space adds exactly one byte to the serialized text, so this padding brings the
    // line exactly to maximumLineBytesWithTextRuns.
    const std::size_t toTheLimit = maximumLineBytesWithTextRuns - unpadded;
    // Keeps the text under its own bound, so the refusal tested above cannot fire before the
    // line-length rule does.
    ASSERT_LT(toTheLimit + unpaddedLine.find("text")->asString().size(), maximumSegmentTextBytes)
        << "the padding keeps the text within its own bound";
    struct Case {
        const char* name;
        std::size_t padding;
        bool keepsRuns;
    };
    const Case cases[] = {
        {"ExactlyTheLimit", toTheLimit, true},
        {"OneByteOver", toTheLimit + 1, false},
    };
    for (const Case& c : cases) {
        const JsonObject line = segmentLine(Source::microphone, 0, manyRuns(c.padding));
        // One byte past the limit drops textRuns, yet timingSource, startMs and endMs must stay as
        // measured from the runs.
        EXPECT_EQ(line.contains("textRuns"), c.keepsRuns) << c.name;
        EXPECT_EQ(line.find("timingSource")->asString(), measuredTimingSource) << c.name;
        EXPECT_EQ(line.find("startMs")->asInteger(), 0) << c.name;
        EXPECT_EQ(line.find("endMs")->asInteger(), 64'950) << c.name;
        if (c.keepsRuns) {
            EXPECT_EQ(foundation::serializeJson(line).size(), maximumLineBytesWithTextRuns) << c.name;
        }
    }
}

TEST(SegmentLineOf, AnUnwritableTrialKeepsTheRunsForTheWriterToRefuse) {
    // A lone 0xff byte is not valid UTF-8, so segmentLine's size trial cannot serialize the line;
    // it keeps textRuns and the JSON writer throws when the line is written.
    const TranscriptionResult result{{timed("bad\xff", ms(0, 100))}, ms(0, 100), false};
    const JsonObject line = segmentLine(Source::microphone, 0, result);
    EXPECT_TRUE(line.contains("textRuns"));
    EXPECT_THROW(foundation::serializeJson(line), foundation::JsonError);
}

}  // namespace
