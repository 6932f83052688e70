// The records of a recording's stream and the bounds their builders enforce.

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/Base64.h>
#include <foundation/Json.h>

#include <capture/RecordEvents.h>

namespace {

using namespace capture;

using foundation::JsonObject;
using foundation::JsonValue;

// captureStartedAtMs is accepted from 0 to 8640000000000000 inclusive, and the refusals below
// reject one past each bound; the rate and channel count are fixed at 48000 and 2.
TEST(RecordEventsTest, StartedCarriesTheFormatAndStartTime) {
    const JsonObject expected{
        {"type", "started"}, {"sampleRate", 48000}, {"channels", 2}, {"captureStartedAtMs", 1788586400000LL}};
    EXPECT_EQ(startedEvent(1788586400000), expected);
    EXPECT_EQ(*startedEvent(0).find("captureStartedAtMs"), JsonValue(0));
    EXPECT_EQ(*startedEvent(8640000000000000).find("captureStartedAtMs"), JsonValue(8640000000000000LL));
}

// The record holds only type, data, peak and startFrame, and data decodes back to the same bytes.
TEST(RecordEventsTest, AudioRoundTripsItsBytes) {
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    const JsonObject record = audioEvent(bytes, 0.25, 144000);
    EXPECT_EQ(record.size(), 4u);
    EXPECT_EQ(*record.find("type"), JsonValue("audio"));
    EXPECT_EQ(foundation::base64Decode(record.find("data")->asString()), bytes);
    EXPECT_EQ(*record.find("peak"), JsonValue(0.25));
    EXPECT_EQ(*record.find("startFrame"), JsonValue(144000));

    // Four bytes make a frame (the largest payload, 65536 bytes, ends 16384 frames before the
    // end), so these 19200 zero bytes are 4800 frames; the start frame need not be a multiple of
    // anything.
    const std::vector<std::uint8_t> zeros(19200, 0);
    const JsonObject silent = audioEvent(zeros, 0, 144002);
    EXPECT_EQ(*silent.find("startFrame"), JsonValue(144002));
    EXPECT_EQ(foundation::base64Decode(silent.find("data")->asString()), zeros);
    // The largest payload, ending exactly at the end of the timeline.
    EXPECT_NO_THROW(audioEvent(std::vector<std::uint8_t>(65536), 1.0, timelineEndFrame - 16384));
}

TEST(RecordEventsTest, SilenceIsCompact) {
    // Counts go up to 29030400000 frames, which starting at 0 fill the timeline to its end, 604800
    // seconds at 48 kHz; the serialized record stays within 128 bytes however large the count.
    for (const std::uint64_t frames : {1ULL, 4800ULL, 28800000ULL, 29030400000ULL}) {
        const JsonObject record = silenceEvent(0, frames);
        const JsonObject expected{{"type", "silence"}, {"startFrame", 0}, {"frames", frames}};
        EXPECT_EQ(record, expected);
        EXPECT_LE(foundation::serializeJson(record).size(), 128u);
    }
    EXPECT_EQ(*silenceEvent(144000, 4800).find("startFrame"), JsonValue(144000));
}

// A builder call that must throw std::runtime_error with exactly the given sentence; name labels
// the case in test output.
struct Refusal {
    const char* name;
    std::function<void()> build;
    std::string sentence;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class RecordEventsRefusalTest : public testing::TestWithParam<Refusal> {};

// A build that returns is a failure; an exception of another type is not caught and fails the case
// too.
TEST_P(RecordEventsRefusalTest, FailsWithItsSentence) {
    try {
        GetParam().build();
        ADD_FAILURE() << "the record was built";
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(failure.what(), GetParam().sentence);
    }
}

// The expected sentences are the library's own constants, so the comparison follows any change to
// their text.
const std::string badStart(invalidStartTimeSentence);
const std::string badAudio(invalidAudioTimelineSentence);
const std::string badSilence(invalidSilentTimelineSentence);
const std::vector<std::uint8_t> eightBytes(8);

// Each case sits one step past a bound: a negative or too-late start time, audio that is empty or
// not whole four-byte frames, 65540 bytes against the 65536 limit, two frames from 29030399999
// ending one past the end, a peak outside 0 to 1 or not finite, and silence that starts at the
// end, has no frames, or ends one past it. The wrapping counts make start plus length overflow 64
// bits, and these must still be refused.
INSTANTIATE_TEST_SUITE_P(
    Bounds, RecordEventsRefusalTest,
    testing::Values(
        Refusal{"NegativeStart", [] { startedEvent(-1); }, badStart},
        Refusal{"StartAfterLatestDate", [] { startedEvent(8640000000000001); }, badStart},
        Refusal{"LowestStart", [] { startedEvent(std::numeric_limits<std::int64_t>::min()); }, badStart},
        Refusal{"EmptyAudio", [] { audioEvent({}, 0, 0); }, badAudio},
        Refusal{"ThreeBytes", [] { audioEvent(std::vector<std::uint8_t>(3), 0, 0); }, badAudio},
        Refusal{"PartialFrame", [] { audioEvent(std::vector<std::uint8_t>(6), 0, 0); }, badAudio},
        Refusal{"OversizedAudio", [] { audioEvent(std::vector<std::uint8_t>(65540), 0, 0); }, badAudio},
        Refusal{"AudioPastTheEnd", [] { audioEvent(eightBytes, 0, 29030399999); }, badAudio},
        Refusal{"AudioStartPastTheEnd", [] { audioEvent(eightBytes, 0, 29030400001); }, badAudio},
        Refusal{"AudioStartNearWrap", [] { audioEvent(eightBytes, 0, ~std::uint64_t{0}); }, badAudio},
        Refusal{"NegativePeak", [] { audioEvent(eightBytes, -0.01, 0); }, badAudio},
        Refusal{"PeakAboveOne", [] { audioEvent(eightBytes, 1.0001, 0); }, badAudio},
        Refusal{"NotANumberPeak", [] { audioEvent(eightBytes, std::nan(""), 0); }, badAudio},
        Refusal{"InfinitePeak", [] { audioEvent(eightBytes, INFINITY, 0); }, badAudio},
        Refusal{"SilenceAtTheEnd", [] { silenceEvent(29030400000, 1); }, badSilence},
        Refusal{"NoSilentFrames", [] { silenceEvent(0, 0); }, badSilence},
        Refusal{"SilencePastTheEnd", [] { silenceEvent(1, 29030400000); }, badSilence},
        Refusal{"SilenceCountThatWraps", [] { silenceEvent(2, ~std::uint64_t{0}); }, badSilence}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
