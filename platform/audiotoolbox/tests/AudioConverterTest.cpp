/*
 * Tests the audio converter end to end with 48 kHz stereo output. A Converter wrapper creates it
 * at a chosen input rate, and a Feed acts as the input procedure, handing out slices of a sample
 * vector. convert splits the input into packets, drains each through repeated fills, then ends the
 * stream with a final Feed. The tests compare bytes across packet sizes, output rooms and rates,
 * and check alignment, length, refusals, end-and-reset behaviour and statuses injected through a
 * ScopedMachine.
 */
#include <audiotoolbox/AudioConverter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <harness/ScopedMachine.h>

namespace {

// A nonzero status the feed returns to mean no input for now. The fill passes it back unchanged
// and keeps its state.
constexpr OSStatus noInputForNow = static_cast<OSStatus>(fourCharCode("smni"));

AudioStreamBasicDescription floatFormat(double rate, UInt32 channels = 2) {
    AudioStreamBasicDescription format;
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = 4 * channels;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4 * channels;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

// Hands out one packet of interleaved stereo frames per fill, then "no input for now",
// or the end of the stream once `final` is set.
struct Feed {
    const float* data = nullptr;
    std::size_t frames = 0;
    std::size_t consumed = 0;
    bool final = false;

    // Frames are taken as stereo: 8 bytes each, so the data pointer advances 2 samples per frame.
    // It gives at most the requested count.
    static OSStatus provide(AudioConverterRef, UInt32* packets, AudioBufferList* list, AudioStreamPacketDescription**,
                            void* user) {
        auto& feed = *static_cast<Feed*>(user);
        const std::size_t left = feed.frames - feed.consumed;
        // When out of frames, 0 packets with noErr ends the stream if final is set. Otherwise
        // noInputForNow makes the fill return with what it has.
        if (left == 0) {
            *packets = 0;
            list->mBuffers[0].mData = nullptr;
            list->mBuffers[0].mDataByteSize = 0;
            return feed.final ? noErr : noInputForNow;
        }
        const auto n = static_cast<UInt32>(std::min<std::size_t>(*packets, left));
        list->mBuffers[0].mData = const_cast<float*>(feed.data + feed.consumed * 2);
        list->mBuffers[0].mDataByteSize = n * 8;
        *packets = n;
        feed.consumed += n;
        return noErr;
    }
};

class Converter {
public:
    // Output is always 48 kHz stereo, so the parameter chooses only the input rate. Quality and
    // the Normal prime method are set before the first fill, while no resampler exists yet.
    explicit Converter(double rate, UInt32 quality = kAudioConverterQuality_High) {
        const auto in = floatFormat(rate);
        const auto out = floatFormat(48000);
        EXPECT_EQ(AudioConverterNew(&in, &out, &ref_), noErr);
        EXPECT_EQ(AudioConverterSetProperty(ref_, kAudioConverterSampleRateConverterQuality, 4, &quality), noErr);
        const UInt32 prime = kConverterPrimeMethod_Normal;
        EXPECT_EQ(AudioConverterSetProperty(ref_, kAudioConverterPrimeMethod, 4, &prime), noErr);
    }
    ~Converter() { AudioConverterDispose(ref_); }
    AudioConverterRef get() const { return ref_; }

    // Fills into `out` with `room` frames per call until a call ends short.
    void drain(Feed& feed, std::vector<float>& out, UInt32 room) {
        std::vector<float> buffer(std::size_t{room} * 2);
        for (;;) {
            AudioBufferList list{};
            list.mNumberBuffers = 1;
            list.mBuffers[0] = {2, room * 8, buffer.data()};
            UInt32 frames = room;
            const OSStatus status = AudioConverterFillComplexBuffer(ref_, Feed::provide, &feed, &frames, &list, nullptr);
            // noInputForNow is the only non-noErr status a drain accepts, since each non-final
            // Feed ends with it.
            ASSERT_TRUE(status == noErr || status == noInputForNow) << status;
            ASSERT_LE(frames, room);
            ASSERT_EQ(list.mBuffers[0].mDataByteSize, frames * 8);
            out.insert(out.end(), buffer.begin(), buffer.begin() + frames * 2);
            // A call ending on noInputForNow, or one producing nothing after the end, stops the
            // loop. A full buffer with noErr goes round again.
            if (status == noInputForNow || frames == 0) return;
        }
    }

    // Converts `input` fed in packets of `packet` frames, then ends the stream.
    std::vector<float> convert(const std::vector<float>& input, std::size_t packet, UInt32 room) {
        std::vector<float> out;
        const std::size_t frames = input.size() / 2;
        for (std::size_t at = 0; at < frames; at += packet) {
            // Each packet gets its own Feed, so consecutive fills see input arriving in pieces.
            Feed feed{input.data() + at * 2, std::min(packet, frames - at), 0, false};
            drain(feed, out, room);
            EXPECT_EQ(feed.consumed, feed.frames);
        }
        // An empty final Feed ends the stream and draws out the flushed tail.
        Feed end{nullptr, 0, 0, true};
        drain(end, out, room);
        return out;
    }

private:
    AudioConverterRef ref_ = nullptr;
};

std::vector<float> sine(double rate, std::size_t frames) {
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // A 440 Hz tone at amplitude 0.5, with the right channel negated so that swapped or
        // shifted channels change the bytes.
        const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / rate));
        samples[2 * i] = v;
        samples[2 * i + 1] = -v;
    }
    return samples;
}

bool sameBytes(const std::vector<float>& a, const std::vector<float>& b) {
    // The comparison is bitwise, not approximate, because independence from partitioning must hold
    // exactly.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

class RateTest : public testing::TestWithParam<double> {};

// The same input divided differently, and drawn out through different output room,
// gives the same bytes, of exactly the input's duration at 48 kHz.
TEST_P(RateTest, OutputIsIndependentOfPartitionAndHasTheInputsDuration) {
    const double rate = GetParam();
    // The lengths are one second, an odd length and a single frame. At 44100 Hz a single frame
    // must still give round(48000 / 44100) = 1 frame.
    for (const std::size_t frames : {static_cast<std::size_t>(rate), std::size_t{4411}, std::size_t{1}}) {
        const auto input = sine(rate, frames);
        Converter reference(rate);
        const auto expected = reference.convert(input, 1024, 8192);
        // For example, 4411 frames at 44100 Hz give 4801 frames at 48 kHz.
        EXPECT_EQ(expected.size() / 2, static_cast<std::size_t>(std::llround(frames * 48000.0 / rate))) << frames;
        struct Way {
            std::size_t packet;
            UInt32 room;
        };
        // Packets of 1, 137 and 16384 frames with rooms of 1, 100 and 8192 frames exercise both
        // the direct path and the pending buffer.
        for (const Way way : {Way{137, 8192}, Way{1, 8192}, Way{16384, 8192}, Way{1024, 100}, Way{137, 1}}) {
            if ((way.packet == 1 || way.room == 1) && frames > 5000) continue;  // slow, and no different
            Converter converter(rate);
            const auto actual = converter.convert(input, way.packet, way.room);
            ASSERT_EQ(actual.size(), expected.size()) << frames << " " << way.packet << " " << way.room;
            EXPECT_TRUE(sameBytes(actual, expected)) << frames << " " << way.packet << " " << way.room;
        }
    }
}

// Output frame j is the signal at input time j / 48 kHz: an impulse comes out where it went in.
TEST_P(RateTest, OutputIsAlignedWithTheInput) {
    const double rate = GetParam();
    // A tenth of a second with an impulse halfway. At 8000 Hz that is 800 frames with the impulse
    // at 400, expected near output frame 2400.
    const auto frames = static_cast<std::size_t>(rate / 10);
    const std::size_t at = frames / 2;
    std::vector<float> input(frames * 2, 0.0f);
    input[at * 2] = 1.0f;
    input[at * 2 + 1] = -1.0f;
    Converter converter(rate);
    const auto out = converter.convert(input, 137, 8192);
    std::size_t peak = 0;
    for (std::size_t j = 0; j < out.size() / 2; ++j)
        if (std::fabs(out[j * 2]) > std::fabs(out[peak * 2])) peak = j;
    EXPECT_NEAR(static_cast<double>(peak), static_cast<double>(at) * 48000.0 / rate, 0.5);
    // The right channel carries -1, so its sample at the peak must be negative, which shows the
    // channels stay in order.
    EXPECT_LT(out[peak * 2 + 1], 0.0f);
}

// 48000 makes input and output rates equal, so it exercises the copy path.
INSTANTIATE_TEST_SUITE_P(Rates, RateTest, testing::Values(8000.0, 16000.0, 44100.0, 48000.0, 96000.0, 192000.0));

TEST(AudioConverter, EqualRatesCopyTheInput) {
    const auto input = sine(48000, 3000);
    Converter converter(48000);
    const auto out = converter.convert(input, 137, 100);
    // At equal rates the output is the input itself, even with a room of 100 frames cutting across
    // 137-frame packets.
    EXPECT_TRUE(sameBytes(out, input));
}

TEST(AudioConverter, EndedStreamGivesNothingUntilResetThenStartsAfresh) {
    const auto input = sine(44100, 2000);
    Converter converter(44100);
    const auto first = converter.convert(input, 441, 8192);

    std::vector<float> more;
    Feed again{input.data(), 441, 0, false};
    // After the end, a fill produces nothing and never calls the input procedure.
    converter.drain(again, more, 8192);
    EXPECT_TRUE(more.empty());
    EXPECT_EQ(again.consumed, 0u);

    ASSERT_EQ(AudioConverterReset(converter.get()), noErr);
    const auto second = converter.convert(input, 441, 8192);
    // Reset starts afresh, so the same input gives bitwise the same output.
    EXPECT_TRUE(sameBytes(second, first));
}

TEST(AudioConverter, RefusesWhatItCannotDo) {
    const auto stereo44 = floatFormat(44100);
    const auto stereo48 = floatFormat(48000);
    auto int16 = floatFormat(44100);
    int16.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    int16.mBitsPerChannel = 16;
    int16.mBytesPerFrame = int16.mBytesPerPacket = 4;
    auto planar = floatFormat(44100);
    planar.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    const auto mono48 = floatFormat(48000, 1);
    auto zeroRate = floatFormat(0);

    struct Case {
        const char* name;
        const AudioStreamBasicDescription* in;
        const AudioStreamBasicDescription* out;
    };
    for (const Case c : {Case{"int16", &int16, &stereo48}, Case{"planar", &planar, &stereo48},
                         Case{"channel change", &stereo44, &mono48}, Case{"zero rate", &zeroRate, &stereo48}}) {
        // The handle starts non-null to show that New clears it when it refuses.
        AudioConverterRef ref = reinterpret_cast<AudioConverterRef>(1);
        EXPECT_EQ(AudioConverterNew(c.in, c.out, &ref), kAudioConverterErr_FormatNotSupported) << c.name;
        EXPECT_EQ(ref, nullptr) << c.name;
    }

    Converter converter(44100);
    const UInt32 none = kConverterPrimeMethod_None;
    const UInt32 pre = kConverterPrimeMethod_Pre;
    // One above kAudioConverterQuality_Max.
    const UInt32 tooHigh = 0x80;
    // A 2-byte value, refused for its size.
    const std::uint16_t shortValue = 1;
    EXPECT_EQ(AudioConverterSetProperty(converter.get(), kAudioConverterPrimeMethod, 4, &none),
              kAudioConverterErr_ParameterError);
    EXPECT_EQ(AudioConverterSetProperty(converter.get(), kAudioConverterPrimeMethod, 4, &pre),
              kAudioConverterErr_ParameterError);
    EXPECT_EQ(AudioConverterSetProperty(converter.get(), kAudioConverterSampleRateConverterQuality, 4, &tooHigh),
              kAudioConverterErr_ParameterError);
    EXPECT_EQ(AudioConverterSetProperty(converter.get(), kAudioConverterSampleRateConverterQuality, 2, &shortValue),
              kAudioConverterErr_BadPropertySizeError);
    // An unknown property is refused before its value is looked at.
    EXPECT_EQ(AudioConverterSetProperty(converter.get(), fourCharCode("xxxx"), 4, &none),
              kAudioConverterErr_PropertyNotSupported);
}

// Each call returns the status the simulated Mac names for it, and does nothing else.
TEST(AudioConverter, InjectedFailures) {
    harness::ScopedMachine machine;
    const auto in = floatFormat(44100);
    const auto out = floatFormat(48000);
    const UInt32 high = kAudioConverterQuality_High;
    const UInt32 normal = kConverterPrimeMethod_Normal;

    // The converter reads the written state on each call, so each write changes what the following
    // calls return.
    machine.write("audiotoolbox", R"({"failures":{"new":-50}})");
    AudioConverterRef ref = nullptr;
    EXPECT_EQ(AudioConverterNew(&in, &out, &ref), -50);
    EXPECT_EQ(ref, nullptr);

    machine.write("audiotoolbox",
                  R"({"failures":{"setQuality":1718449215,"setPrimeMethod":-10868,"fill":-66690,"reset":560947818}})");
    ASSERT_EQ(AudioConverterNew(&in, &out, &ref), noErr);
    EXPECT_EQ(AudioConverterSetProperty(ref, kAudioConverterSampleRateConverterQuality, 4, &high), 1718449215);
    EXPECT_EQ(AudioConverterSetProperty(ref, kAudioConverterPrimeMethod, 4, &normal), -10868);
    const auto input = sine(44100, 441);
    Feed feed{input.data(), 441, 0, false};
    std::vector<float> buffer(8192 * 2);
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, 8192 * 8, buffer.data()};
    UInt32 frames = 8192;
    // The injected fill fails before the input procedure runs, so nothing is consumed and frames
    // stays 0.
    EXPECT_EQ(AudioConverterFillComplexBuffer(ref, Feed::provide, &feed, &frames, &list, nullptr), -66690);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(feed.consumed, 0u);
    EXPECT_EQ(AudioConverterReset(ref), 560947818);

    // With fill set to 0 and the other keys gone, every call works again.
    machine.write("audiotoolbox", R"({"failures":{"fill":0}})");
    frames = 8192;
    // The converter takes all 441 frames and returns the feed's noInputForNow. Because setQuality
    // failed, it runs at the default Medium quality.
    EXPECT_EQ(AudioConverterFillComplexBuffer(ref, Feed::provide, &feed, &frames, &list, nullptr), noInputForNow);
    EXPECT_EQ(feed.consumed, 441u);
    EXPECT_EQ(AudioConverterReset(ref), noErr);
    AudioConverterDispose(ref);

    machine.write("audiotoolbox", R"({"failures":{"fil":-50}})");
    // A misspelt key in failures is refused by allowOnlyKeys, which surfaces as std::runtime_error
    // from New.
    EXPECT_THROW(AudioConverterNew(&in, &out, &ref), std::runtime_error);
}

}  // namespace
