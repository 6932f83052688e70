// Framing of standard input into lines: the line cap, empty lines, partial lines, and
// the lines a chunk completed before a framing failure.

#include <speech/LineDecoder.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace speech {
namespace {

// Only the bytes of these lines matter to the decoder; the audio line is long enough to be split
// after its seventeenth byte.
const std::string stop = R"({"type":"stop"})";
const std::string audio = R"({"type":"audio","source":"microphone","sampleRate":16000,"channels":1,"startMs":0,"data":"AAAA"})";

struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;
    // Lines from all chunks fed before the failure, including those completed in the chunk that
    // failed.
    std::vector<std::string> lines;         // every line returned, in order
    // A string_view so the sentence constants can be named directly; it is compared as a
    // std::string.
    std::optional<std::string_view> failure;  // held back by append, or raised by finish
};

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class Framing : public ::testing::TestWithParam<FramingCase> {};

// Feeds the chunks until one holds a failure, then finishes the input if none did.
TEST_P(Framing, YieldsItsLinesThenItsFailure) {
    const FramingCase& c = GetParam();
    LineDecoder decoder;
    std::vector<std::string> lines;
    std::optional<std::string> failure;
    // Feeding stops at the first chunk whose result holds a failure. The lines that chunk
    // completed are still kept, matching the cases where a stop line shares its chunk with a bad
    // byte.
    for (const std::string& chunk : c.chunks) {
        FramedLines framed = decoder.append(chunk);
        lines.insert(lines.end(), framed.lines.begin(), framed.lines.end());
        if (framed.failure) {
            failure = framed.failure->message;
            break;
        }
    }
    // finish runs only when no chunk failed, so any failure it throws is the input's last failure,
    // such as a partial last line.
    if (!failure) {
        try {
            decoder.finish();
        } catch (const SpeechFailure& finished) {
            failure = finished.message;
        }
    }
    EXPECT_EQ(lines, c.lines);
    // An expected nullopt means neither append nor finish may report a failure.
    EXPECT_EQ(failure, c.failure ? std::optional<std::string>(*c.failure) : std::nullopt);
}

// longest is exactly maximumInputLineBytes and must pass. oneOver is one byte more and must fail
// even before its line feed arrives, as OverTheCapWithoutALineFeed and the later-chunk case
// require.
const std::string longest(maximumInputLineBytes, 'x');
const std::string oneOver(maximumInputLineBytes + 1, 'x');

// CarriageReturnIsPartOfTheLine shows that only the line feed is removed. TwoLineFeedsInARow hands
// out "a" and then fails on the empty line, so "b" is never reached.
INSTANTIATE_TEST_SUITE_P(
    Lines, Framing,
    ::testing::Values(
        FramingCase{"MessageSplitAfterSeventeenBytes", {audio.substr(0, 17), audio.substr(17) + "\n"}, {audio}, {}},
        FramingCase{"SeveralLinesInOneChunk", {"a\nbc\nd\n"}, {"a", "bc", "d"}, {}},
        FramingCase{"LineOverManyChunks", {"a", "b", "c", "\nd\n"}, {"abc", "d"}, {}},
        FramingCase{"CarriageReturnIsPartOfTheLine", {"a\r\n"}, {"a\r"}, {}},
        FramingCase{"InputEndingAfterALineFeed", {"a\n"}, {"a"}, {}},
        FramingCase{"NoInputAtAll", {}, {}, {}},
        FramingCase{"LongestLine", {longest + "\n"}, {longest}, {}},
        FramingCase{"LongestLineOverChunks", {longest.substr(0, 1000), longest.substr(1000), "\n"}, {longest}, {}},
        FramingCase{"OneByteOverTheLineCap", {oneOver + "\n"}, {}, lineTooLargeSentence},
        FramingCase{"OneByteOverTheLineCapInALaterChunk", {longest, "x"}, {}, lineTooLargeSentence},
        FramingCase{"OverTheCapWithoutALineFeed", {oneOver}, {}, lineTooLargeSentence},
        FramingCase{"EmptyFirstLine", {"\n"}, {}, emptyLineSentence},
        FramingCase{"TwoLineFeedsInARow", {"a\n\nb\n"}, {"a"}, emptyLineSentence},
        FramingCase{"PartialLastLine", {"a\nb"}, {"a"}, partialLineSentence},
        FramingCase{"PartialOnlyLine", {R"({"type":)"}, {}, partialLineSentence},
        // The lines before a bad byte are handed out with its failure, whether or
        // not the pipe put them in the same chunk.
        FramingCase{"StopThenEmptyLineInOneChunk", {stop + "\n\n"}, {stop}, emptyLineSentence},
        FramingCase{"StopThenEmptyLineInTwoChunks", {stop + "\n", "\n"}, {stop}, emptyLineSentence},
        FramingCase{"StopThenOversizedLineInOneChunk", {stop + "\n" + oneOver}, {stop}, lineTooLargeSentence}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// The first append leaves the 17 bytes buffered and reports no failure; only the chunk carrying
// the line feed releases the whole line.
TEST(LineDecoder, SplitMessageYieldsNothingUntilItsLineFeed) {
    LineDecoder decoder;
    EXPECT_TRUE(decoder.append(audio.substr(0, 17)).lines.empty());
    FramedLines framed = decoder.append(audio.substr(17) + "\n");
    EXPECT_EQ(framed.lines, std::vector<std::string>{audio});
    EXPECT_FALSE(framed.failure);
}

// After a failure the decoder stays failed. A later complete line is not handed out, the same
// empty-line sentence is repeated, and finish throws.
TEST(LineDecoder, StaysFailedAfterAFailure) {
    LineDecoder decoder;
    ASSERT_TRUE(decoder.append("\n").failure);
    FramedLines later = decoder.append("a\n");
    EXPECT_TRUE(later.lines.empty());
    ASSERT_TRUE(later.failure);
    EXPECT_EQ(later.failure->message, emptyLineSentence);
    EXPECT_THROW(decoder.finish(), SpeechFailure);
}

}  // namespace
}  // namespace speech
