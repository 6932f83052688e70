// Validation of one input line: the stop message, sentence A for what is not a
// message, sentence B for an unacceptable audio packet, and the JSON reader's own
// failure for what is not JSON.

#include <speech/InputMessage.h>
#include <speech/LineDecoder.h>

#include <foundation/Base64.h>
#include <foundation/Json.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace speech {
namespace {

using foundation::JsonObject;
using foundation::JsonValue;

// Builds `bytes` bytes of PCM and base64-encodes them; at two bytes per 16-bit sample, 64,000
// bytes are 16,000 mono frames, one second at 16 kHz.
std::string pcmBase64(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    // Each byte is i * 7 cut to its low eight bits, so neighbouring bytes differ and the data is
    // not all zero.
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    return foundation::base64Encode(data);
}

// One second of 16 kHz mono from the microphone at 12.5 ms, with `members` replaced
// (a null value removes the key).
std::string audioLine(std::initializer_list<JsonObject::Member> members = {}) {
    JsonObject message{{"type", "audio"}, {"source", "microphone"}, {"sampleRate", 16000},
                       {"channels", 1},   {"startMs", 12.5},        {"data", pcmBase64(64000)}};
    // Later members win over the defaults, and a member may add a key the defaults lack.
    for (const auto& [key, value] : members) {
        // A null value deletes the key, which is how `absent` makes a required key go missing; any
        // other value replaces or adds it.
        if (value.isNull()) message.erase(key);
        else message.set(key, value);
    }
    // The result is a single JSON object in text form with no line feed, as parseMessage receives
    // it after framing.
    return foundation::serializeJson(JsonValue(message));
}

// How a line is expected to end: accepted as a stop or an audio packet, refused with one of the
// two sentences, or refused by the JSON reader before any message check runs.
enum class Outcome { stop, audio, sentenceA, sentenceB, readerFailure };

struct ParseCase {
    const char* name;
    std::string line;
    Outcome outcome;
};

// GoogleTest prints a failing parameter through this, so a case shows by its name and not by its
// line, which for the line-cap case holds maximumInputLineBytes of padding.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseMessage : public ::testing::TestWithParam<ParseCase> {};

// Maps what parseMessage does onto an Outcome: a returned StopMessage or AudioPacket must match
// the expected kind, a SpeechFailure must carry the sentence the outcome names, and a JsonError
// counts only when a reader failure is expected. Any other exception type escapes to GoogleTest
// and fails the case.
TEST_P(ParseMessage, DecidesAsTheFirstFailingCheckSays) {
    const ParseCase& c = GetParam();
    try {
        InputMessage message = parseMessage(c.line);
        if (std::holds_alternative<StopMessage>(message)) {
            EXPECT_EQ(c.outcome, Outcome::stop) << "parsed as a stop message";
        } else {
            EXPECT_EQ(c.outcome, Outcome::audio) << "parsed as an audio packet";
        }
    } catch (const SpeechFailure& failure) {
        if (c.outcome == Outcome::sentenceA) EXPECT_EQ(failure.message, invalidMessageSentence);
        else if (c.outcome == Outcome::sentenceB) EXPECT_EQ(failure.message, invalidAudioSentence);
        else ADD_FAILURE() << "refused with " << failure.message;
    } catch (const foundation::JsonError& error) {
        EXPECT_EQ(c.outcome, Outcome::readerFailure) << "the reader refused: " << error.what();
    }
}

// Given as a member value to audioLine, this deletes that key from the message.
const JsonValue absent = nullptr;

// The cases show that a stop ignores any other keys and that a carriage return before the end is
// accepted; an unknown type gets sentence B, but a missing or non-string type gets sentence A. The
// 44100 and 8000 cases carry 3,200 bytes so the rate decides, and ChannelsThree carries 6 bytes,
// one whole 3-channel frame. At 16 kHz mono, 64,002 bytes make 16,001 frames. At 48 kHz stereo,
// 192,002 bytes are half a 4-byte frame past 192,000. The padded stop line is over the cap and
// gets sentence A.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseMessage,
    ::testing::Values(
        ParseCase{"Stop", R"({"type":"stop"})", Outcome::stop},
        ParseCase{"StopWithFurtherKeys", R"({"type":"stop","sampleRate":true,"data":"!"})", Outcome::stop},
        ParseCase{"StopWithCarriageReturn", "{\"type\":\"stop\"}\r", Outcome::stop},
        ParseCase{"OtherType", R"({"type":"pause"})", Outcome::sentenceB},
        ParseCase{"NoType", R"({"source":"microphone"})", Outcome::sentenceA},
        ParseCase{"TypeNotAString", R"({"type":1})", Outcome::sentenceA},
        ParseCase{"EmptyObject", "{}", Outcome::sentenceA},
        ParseCase{"Array", R"([{"type":"stop"}])", Outcome::sentenceA},
        ParseCase{"NotJson", "stop", Outcome::readerFailure},
        ParseCase{"StringFragment", R"("stop")", Outcome::readerFailure},
        ParseCase{"NumberFragment", "16000", Outcome::readerFailure},
        ParseCase{"TrailingGarbage", R"({"type":"stop"}x)", Outcome::readerFailure},
        ParseCase{"LineOverTheCap",
                  R"({"type":"stop","pad":")" + std::string(maximumInputLineBytes, 'p') + R"("})", Outcome::sentenceA},
        ParseCase{"OneSecondSixteenKilohertzMono", audioLine(), Outcome::audio},
        ParseCase{"SampleRateWrittenWithAFraction", audioLine({{"sampleRate", 16000.0}}), Outcome::audio},
        ParseCase{"SampleRateBoolean", audioLine({{"sampleRate", true}}), Outcome::sentenceB},
        ParseCase{"SampleRateDigitsInAString", audioLine({{"sampleRate", "16000"}}), Outcome::sentenceB},
        ParseCase{"SampleRate44100", audioLine({{"sampleRate", 44100}, {"data", pcmBase64(3200)}}), Outcome::sentenceB},
        ParseCase{"SampleRate8000", audioLine({{"sampleRate", 8000}, {"data", pcmBase64(3200)}}), Outcome::sentenceB},
        ParseCase{"SampleRateMissing", audioLine({{"sampleRate", absent}}), Outcome::sentenceB},
        ParseCase{"ChannelsBoolean", audioLine({{"channels", true}}), Outcome::sentenceB},
        ParseCase{"ChannelsThree", audioLine({{"channels", 3}, {"data", pcmBase64(6)}}), Outcome::sentenceB},
        ParseCase{"StartMsBoolean", audioLine({{"startMs", false}}), Outcome::sentenceB},
        ParseCase{"StartMsString", audioLine({{"startMs", "12.5"}}), Outcome::sentenceB},
        ParseCase{"StartMsZero", audioLine({{"startMs", 0}}), Outcome::audio},
        ParseCase{"StartMsSevenDays", audioLine({{"startMs", 604800000}}), Outcome::audio},
        ParseCase{"StartMsBelowZero", audioLine({{"startMs", -0.5}}), Outcome::sentenceB},
        ParseCase{"StartMsJustOverSevenDays", audioLine({{"startMs", 604800000.001}}), Outcome::sentenceB},
        ParseCase{"StartMsMissing", audioLine({{"startMs", absent}}), Outcome::sentenceB},
        ParseCase{"SourceSystemAudio", audioLine({{"source", "system-audio"}}), Outcome::audio},
        ParseCase{"SourceUnknown", audioLine({{"source", "speaker"}}), Outcome::sentenceB},
        ParseCase{"SourceNotAString", audioLine({{"source", 1}}), Outcome::sentenceB},
        ParseCase{"SourceMissing", audioLine({{"source", absent}}), Outcome::sentenceB},
        ParseCase{"SixteenKilohertzMonoOneFrameOverASecond", audioLine({{"data", pcmBase64(64002)}}),
                  Outcome::sentenceB},
        ParseCase{"FortyEightKilohertzStereoOneSecond",
                  audioLine({{"sampleRate", 48000}, {"channels", 2}, {"data", pcmBase64(192000)}}), Outcome::audio},
        ParseCase{"FortyEightKilohertzStereoHalfAFrameOverASecond",
                  audioLine({{"sampleRate", 48000}, {"channels", 2}, {"data", pcmBase64(192002)}}), Outcome::sentenceB},
        ParseCase{"SixteenKilohertzStereoOverItsCap",
                  audioLine({{"channels", 2}, {"data", pcmBase64(64004)}}), Outcome::sentenceB},
        ParseCase{"ThreeBytesOfMono", audioLine({{"data", pcmBase64(3)}}), Outcome::sentenceB},
        ParseCase{"SixBytesOfStereo", audioLine({{"channels", 2}, {"data", pcmBase64(6)}}), Outcome::sentenceB},
        ParseCase{"FourBytesOfStereo", audioLine({{"channels", 2}, {"data", pcmBase64(4)}}), Outcome::audio},
        ParseCase{"DataWithoutPadding", audioLine({{"data", "AAA"}}), Outcome::sentenceB},
        ParseCase{"DataWithALineBreak", audioLine({{"data", "AAAA\nAAAA"}}), Outcome::sentenceB},
        ParseCase{"DataWithSpareBitsSet", audioLine({{"data", "AAB="}}), Outcome::sentenceB},
        ParseCase{"DataOutsideTheAlphabet", audioLine({{"data", "!!!!"}}), Outcome::sentenceB},
        ParseCase{"DataEmpty", audioLine({{"data", ""}}), Outcome::sentenceB},
        ParseCase{"DataNotAString", audioLine({{"data", 0}}), Outcome::sentenceB},
        ParseCase{"DataMissing", audioLine({{"data", absent}}), Outcome::sentenceB},
        ParseCase{"DataTextOverItsCap", audioLine({{"data", std::string(maximumDataTextBytes + 4, 'A')}}),
                  Outcome::sentenceB}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// 48000.0 comes back as the integer rate 48000. 604,799,999.5 ms is half a millisecond under the
// seven-day bound of 604,800,000 ms and is kept exactly. Eight bytes of 16-bit stereo give
// frames() of 2.
TEST(ParseMessage, AudioPacketCarriesTheMessagesValues) {
    std::vector<std::uint8_t> pcm{1, 2, 3, 4, 5, 6, 7, 8};
    InputMessage message = parseMessage(audioLine({{"source", "system-audio"},
                                                   {"sampleRate", 48000.0},
                                                   {"channels", 2},
                                                   {"startMs", 604799999.5},
                                                   {"data", foundation::base64Encode(pcm)}}));
    // get_if yields null unless the variant holds an AudioPacket; the ASSERT ends the test before
    // any dereference.
    const AudioPacket* packet = std::get_if<AudioPacket>(&message);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->source, Source::systemAudio);
    EXPECT_EQ(packet->sampleRate, 48000);
    EXPECT_EQ(packet->channels, 2);
    EXPECT_EQ(packet->startMs, 604799999.5);
    EXPECT_EQ(packet->data, pcm);
    EXPECT_EQ(packet->frames(), 2);
}

// Links framing to parsing: the first 17 bytes give no line, the rest with its line feed completes
// exactly one, finish raises nothing because no partial line remains, and that line parses as
// audio.
TEST(ParseMessage, FramedSplitMessageParses) {
    const std::string line = audioLine();
    LineDecoder decoder;
    EXPECT_TRUE(decoder.append(line.substr(0, 17)).lines.empty());
    FramedLines framed = decoder.append(line.substr(17) + "\n");
    ASSERT_EQ(framed.lines.size(), 1u);
    EXPECT_NO_THROW(decoder.finish());
    EXPECT_TRUE(std::holds_alternative<AudioPacket>(parseMessage(framed.lines.front())));
}

// strictNumber takes a pointer to a JSON value and gives a double only for a finite number;
// booleans, numeric strings, null, objects, a null pointer, infinity and NaN all give nullopt.
TEST(StrictNumber, TakesOnlyFiniteJsonNumbers) {
    struct Case {
        const char* name;
        const char* json;
        std::optional<double> expected;
    };
    // Each value is written as a one-element array and read back with front(); an integer too wide
    // for 64 bits is still expected to come back as its nearest double.
    const Case cases[] = {
        {"Integer", "[16000]", 16000},
        {"Fraction", "[16000.0]", 16000},
        {"Exponent", "[1.6e4]", 16000},
        {"Negative", "[-0.5]", -0.5},
        {"IntegerBeyondSixtyFourBits", "[123456789012345678901234567890]", 123456789012345678901234567890.0},
        {"True", "[true]", std::nullopt},
        {"False", "[false]", std::nullopt},
        {"DigitsInAString", R"(["16000"])", std::nullopt},
        {"Null", "[null]", std::nullopt},
        {"Object", "[{}]", std::nullopt},
    };
    for (const Case& c : cases) {
        JsonValue value = foundation::parseJson(c.json);
        EXPECT_EQ(strictNumber(&value.asArray().front()), c.expected) << c.name;
    }
    EXPECT_EQ(strictNumber(nullptr), std::nullopt) << "absent";
    // JSON text has no way to write infinity or NaN, so these values are built directly rather
    // than parsed.
    const JsonValue infinite(std::numeric_limits<double>::infinity());
    const JsonValue notANumber(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(strictNumber(&infinite), std::nullopt) << "infinite";
    EXPECT_EQ(strictNumber(&notANumber), std::nullopt) << "not a number";
}

}  // namespace
}  // namespace speech
