// Accepted source formats and the decoding of one sample.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <capture/SampleFormat.h>

namespace {

using namespace capture;

// Short names for the two sample kinds the formats below use.
constexpr AudioFormatFlags isFloat = kAudioFormatFlagIsFloat;
constexpr AudioFormatFlags isInt = kAudioFormatFlagIsSignedInteger;

struct SampleCase {
    const char* name;
    AudioFormatFlags kind;
    UInt32 bits;
    std::vector<std::uint8_t> bytes;
    double expected;
};

// Integers are signed little-endian and scaled by 2^-(bits-1): 0x800000 gives -1, 0x7FFFFF gives
// (2^23 - 1) / 2^23, and 0x008000 is positive because only the top byte's high bit is the sign.
// Floats pass unchanged, even 3.5.
TEST(Sample, DecodesEveryAcceptedEncoding) {
    const auto float32 = [](float v) {
        std::vector<std::uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    const auto float64 = [](double v) {
        std::vector<std::uint8_t> b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    const SampleCase cases[] = {
        {"24-bit negative full scale", isInt, 24, {0x00, 0x00, 0x80}, -1.0},
        {"24-bit positive maximum", isInt, 24, {0xFF, 0xFF, 0x7F}, 0.9999998807907104},
        {"24-bit minus one step", isInt, 24, {0xFF, 0xFF, 0xFF}, -0x1p-23},
        {"24-bit one step", isInt, 24, {0x01, 0x00, 0x00}, 0x1p-23},
        {"24-bit sign from the third byte only", isInt, 24, {0x00, 0x80, 0x00}, 32768 * 0x1p-23},
        {"16-bit negative full scale", isInt, 16, {0x00, 0x80}, -1.0},
        {"16-bit positive maximum", isInt, 16, {0xFF, 0x7F}, 32767 * 0x1p-15},
        {"16-bit half", isInt, 16, {0x00, 0x40}, 0.5},
        {"32-bit negative full scale", isInt, 32, {0x00, 0x00, 0x00, 0x80}, -1.0},
        {"32-bit positive maximum", isInt, 32, {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647 * 0x1p-31},
        {"float64", isFloat, 64, float64(-0.75), -0.75},
        {"float64 beyond full scale", isFloat, 64, float64(3.5), 3.5},
        {"float32", isFloat, 32, float32(0.25f), 0.25},
    };
    // Each case reads one sample under a stereo 48 kHz format of its kind and width; EXPECT_EQ
    // compares exactly, so the scaling may not add rounding.
    for (const SampleCase& c : cases)
        EXPECT_EQ(sample(c.bytes.data(), linearPcmFormat(48000, c.kind, c.bits, 2)), c.expected) << c.name;
}

// usableSample turns NaN and infinities into 0 and clamps the rest to [-1, 1]; values inside pass
// unchanged.
TEST(Sample, UsableValuesAreFiniteAndWithinFullScale) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in, out;
    } cases[] = {{nan, 0.0}, {inf, 0.0}, {-inf, 0.0}, {2.0, 1.0}, {-1.5, -1.0}, {1.0, 1.0}, {-0.3, -0.3}};
    for (const auto& c : cases) EXPECT_EQ(usableSample(c.in), c.out) << c.in;
}

// validateFormat returns the format's sample rate; rates from 8 to 192 kHz inclusive, fractional
// ones too, mono or stereo, interleaved or planar, are accepted.
TEST(ValidateFormat, AcceptsDecodablePcmAndReturnsItsRate) {
    const struct {
        const char* name;
        AudioStreamBasicDescription format;
    } cases[] = {
        {"float32 stereo 48 kHz", linearPcmFormat(48000, isFloat, 32, 2)},
        {"float64 planar stereo", linearPcmFormat(44100, isFloat, 64, 2, true)},
        {"int16 mono 8 kHz", linearPcmFormat(8000, isInt, 16, 1)},
        {"int24 stereo 192 kHz", linearPcmFormat(192000, isInt, 24, 2)},
        {"int32 planar mono", linearPcmFormat(96000, isInt, 32, 1, true)},
        {"fractional rate", linearPcmFormat(44099.5, isFloat, 32, 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(validateFormat(c.format), c.format.mSampleRate) << c.name;
}

TEST(ValidateFormat, RefusesEverythingElse) {
    const auto base = linearPcmFormat(48000, isFloat, 32, 2);
    // Each case copies the accepted base and changes one thing, so its refusal comes from that
    // change alone.
    const auto with = [&](auto change) {
        auto format = base;
        change(format);
        return format;
    };
    using F = AudioStreamBasicDescription;
    // Refused: other than linear PCM, zero or three channels, rates outside 8 to 192 kHz or not
    // finite, big-endian, unpacked or high-aligned samples, both or neither of float and integer,
    // float16, float24, int8 and int64, bytes per frame not matching the layout, and two frames
    // per packet.
    const struct {
        const char* name;
        AudioStreamBasicDescription format;
    } cases[] = {
        {"not linear PCM", with([](F& f) { f.mFormatID = fourCharCode("aac "); })},
        {"no channels", with([](F& f) { f.mChannelsPerFrame = 0; })},
        {"three channels", linearPcmFormat(48000, isFloat, 32, 3)},
        {"rate below 8 kHz", linearPcmFormat(7999, isFloat, 32, 2)},
        {"rate above 192 kHz", linearPcmFormat(192001, isFloat, 32, 2)},
        {"rate not a number", linearPcmFormat(std::numeric_limits<double>::quiet_NaN(), isFloat, 32, 2)},
        {"rate infinite", linearPcmFormat(std::numeric_limits<double>::infinity(), isFloat, 32, 2)},
        {"big-endian", with([](F& f) { f.mFormatFlags |= kAudioFormatFlagIsBigEndian; })},
        {"not packed", with([](F& f) { f.mFormatFlags &= ~kAudioFormatFlagIsPacked; })},
        {"aligned high", with([](F& f) { f.mFormatFlags |= kAudioFormatFlagIsAlignedHigh; })},
        {"float and integer", with([](F& f) { f.mFormatFlags |= kAudioFormatFlagIsSignedInteger; })},
        {"neither float nor integer", with([](F& f) { f.mFormatFlags &= ~kAudioFormatFlagIsFloat; })},
        {"float16", linearPcmFormat(48000, isFloat, 16, 2)},
        {"float24", linearPcmFormat(48000, isFloat, 24, 2)},
        {"int8", linearPcmFormat(48000, isInt, 8, 2)},
        {"int64", linearPcmFormat(48000, isInt, 64, 2)},
        {"bytes per frame of one channel, interleaved", with([](F& f) { f.mBytesPerFrame = 4; })},
        {"bytes per frame of two channels, planar",
         with([](F& f) { f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved; })},
        {"two frames per packet", with([](F& f) { f.mFramesPerPacket = 2; })},
    };
    // An accepted format adds a failure; each refusal must be a std::runtime_error with this one
    // message, and any other exception type escapes the catch and fails the test.
    for (const auto& c : cases) {
        try {
            validateFormat(c.format);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "The selected application's audio has an unsupported PCM format. Capture was not started.")
                << c.name;
        }
    }
}

}  // namespace
