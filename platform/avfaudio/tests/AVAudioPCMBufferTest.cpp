/*
 * Tests which formats AVAudioFormat::make accepts and how AVAudioPCMBuffer lays out its samples
 * and its AudioBufferList. A parameterized table gives each requested format and whether make
 * should return one. The buffer tests check the interleaved layout with one list buffer and the
 * non-interleaved layout with one buffer per channel, and compare channel pointers with the list's
 * data pointers. They also check the byte sizes setFrameLength sets and the capacities make
 * refuses.
 */
#include <avfaudio/AVAudioFormat.h>
#include <avfaudio/AVAudioPCMBuffer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <ostream>
#include <string>

namespace {

using avfaudio::AVAudioCommonFormat;
using avfaudio::AVAudioFormat;
using avfaudio::AVAudioPCMBuffer;

struct FormatCase {
    std::string name;
    AVAudioCommonFormat commonFormat;
    double sampleRate;
    unsigned channels;
    // Whether make is expected to return a format.
    bool made;
};

// Lets gtest print a parameter as its case name.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatMaking : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatMaking, MakesOnlyTheFormatsItCanServe) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(AVAudioFormat::make(c.commonFormat, c.sampleRate, c.channels, true).has_value(), c.made);
}

// Float32 and Int16 with a positive finite rate and 1 to 16 channels are made. 17 or 0 channels, a
// zero, negative or NaN rate, and Float64 or otherFormat are refused.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatMaking,
    testing::Values(FormatCase{"Float32Mono16k", AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, true},
                    FormatCase{"Int16Stereo48k", AVAudioCommonFormat::pcmFormatInt16, 48000, 2, true},
                    FormatCase{"Int16SixteenChannels", AVAudioCommonFormat::pcmFormatInt16, 44100, 16, true},
                    FormatCase{"SeventeenChannels", AVAudioCommonFormat::pcmFormatInt16, 44100, 17, false},
                    FormatCase{"NoChannels", AVAudioCommonFormat::pcmFormatFloat32, 16000, 0, false},
                    FormatCase{"ZeroRate", AVAudioCommonFormat::pcmFormatFloat32, 0, 1, false},
                    FormatCase{"NegativeRate", AVAudioCommonFormat::pcmFormatFloat32, -16000, 1, false},
                    FormatCase{"NaNRate", AVAudioCommonFormat::pcmFormatFloat32, std::nan(""), 1, false},
                    FormatCase{"Float64", AVAudioCommonFormat::pcmFormatFloat64, 16000, 1, false},
                    FormatCase{"OtherFormat", AVAudioCommonFormat::otherFormat, 16000, 1, false}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(AVAudioPCMBuffer, InterleavedBufferHasOneListBufferWithTheChannelsSideBySide) {
    const auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 48000, 2, true);
    const auto buffer = AVAudioPCMBuffer::make(*format, 100);
    ASSERT_TRUE(buffer);
    const AudioBufferList* list = buffer->audioBufferList();
    ASSERT_EQ(list->mNumberBuffers, 1u);
    EXPECT_EQ(list->mBuffers[0].mNumberChannels, 2u);
    EXPECT_EQ(buffer->floatChannelData(), nullptr);
    std::int16_t* const* channels = buffer->int16ChannelData();
    ASSERT_NE(channels, nullptr);
    // The interleaved stride equals the channel count, here 2.
    EXPECT_EQ(buffer->stride(), 2u);
    EXPECT_EQ(channels[0], list->mBuffers[0].mData);
    // Channel 1 starts one Int16 sample after channel 0.
    EXPECT_EQ(channels[1], channels[0] + 1);

    buffer->setFrameLength(60);
    EXPECT_EQ(buffer->frameLength(), 60u);
    // 60 frames times 2 channels times 2 bytes give 240.
    EXPECT_EQ(list->mBuffers[0].mDataByteSize, 240u);
    // 101 is past the capacity of 100; the throw leaves the length at 60.
    EXPECT_THROW(buffer->setFrameLength(101), std::out_of_range);
    EXPECT_EQ(buffer->frameLength(), 60u);
}

TEST(AVAudioPCMBuffer, NonInterleavedBufferHasOneListBufferPerChannel) {
    const auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 2, false);
    const auto buffer = AVAudioPCMBuffer::make(*format, 10);
    ASSERT_TRUE(buffer);
    const AudioBufferList* list = buffer->audioBufferList();
    ASSERT_EQ(list->mNumberBuffers, 2u);
    float* const* channels = buffer->floatChannelData();
    ASSERT_NE(channels, nullptr);
    // Non-interleaved samples of a channel are adjacent, so the stride is 1.
    EXPECT_EQ(buffer->stride(), 1u);
    for (unsigned channel = 0; channel < 2; ++channel) {
        EXPECT_EQ(list->mBuffers[channel].mNumberChannels, 1u);
        EXPECT_EQ(list->mBuffers[channel].mData, channels[channel]);
    }
    // Writing all of one channel leaves the other untouched.
    for (int frame = 0; frame < 10; ++frame) channels[0][frame] = 1.0f;
    // The channels' buffers do not overlap.
    for (int frame = 0; frame < 10; ++frame) EXPECT_EQ(channels[1][frame], 0.0f);
    buffer->setFrameLength(10);
    // Each channel buffer holds 10 frames of 4-byte floats, 40 bytes.
    EXPECT_EQ(list->mBuffers[1].mDataByteSize, 40u);
}

TEST(AVAudioPCMBuffer, RefusesCapacitiesItCannotHold) {
    const auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 2, true);
    EXPECT_FALSE(AVAudioPCMBuffer::make(*format, 0));
    // Float32 stereo interleaved takes 8 bytes per frame, so (2^32 - 1) / 8 + 1 = 2^29 frames need
    // 2^32 bytes, one past the UInt32 limit.
    EXPECT_FALSE(AVAudioPCMBuffer::make(*format, std::numeric_limits<std::uint32_t>::max() / 8 + 1));
}

}  // namespace
