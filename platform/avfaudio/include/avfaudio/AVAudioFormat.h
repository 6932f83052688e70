#pragma once
// AVFAudio's audio formats: linear PCM in one of the common sample formats.

#include <cstdint>
#include <optional>

#include <coreaudio/CoreAudioTypes.h>

namespace avfaudio {

using AVAudioChannelCount = std::uint32_t;
using AVAudioFrameCount = std::uint32_t;
using AVAudioPacketCount = std::uint32_t;
using AVAudioFramePosition = std::int64_t;

enum class AVAudioCommonFormat : unsigned {
    otherFormat = 0,
    pcmFormatFloat32 = 1,
    pcmFormatFloat64 = 2,
    pcmFormatInt16 = 3,
    pcmFormatInt32 = 4,
};

// A linear PCM format: native-endian packed samples of a common format, interleaved
// or one buffer per channel. This stand-in makes 32-bit float and 16-bit signed
// integer formats of 1 to `maxChannelCount` channels at a finite positive rate.
class AVAudioFormat {
public:
    static constexpr AVAudioChannelCount maxChannelCount = 16;

    // Absent when the format cannot be made.
    static std::optional<AVAudioFormat> make(AVAudioCommonFormat commonFormat, double sampleRate,
                                             AVAudioChannelCount channels, bool interleaved);

    AVAudioCommonFormat commonFormat() const { return commonFormat_; }
    double sampleRate() const { return description_.mSampleRate; }
    AVAudioChannelCount channelCount() const { return description_.mChannelsPerFrame; }
    bool isInterleaved() const { return (description_.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0; }
    // Bytes of one sample of one channel.
    UInt32 bytesPerSample() const { return description_.mBitsPerChannel / 8; }
    // How many buffers a buffer list of this format holds: 1 when interleaved (or
    // mono), otherwise one per channel.
    UInt32 bufferCount() const { return isInterleaved() ? 1 : channelCount(); }
    // Bytes of one frame in each of those buffers.
    UInt32 bytesPerBufferFrame() const { return description_.mBytesPerFrame; }
    const AudioStreamBasicDescription& streamDescription() const { return description_; }

    friend bool operator==(const AVAudioFormat& a, const AVAudioFormat& b) {
        return a.commonFormat_ == b.commonFormat_ && a.sampleRate() == b.sampleRate() &&
               a.channelCount() == b.channelCount() && a.isInterleaved() == b.isInterleaved();
    }

private:
    AVAudioFormat(AVAudioCommonFormat commonFormat, const AudioStreamBasicDescription& description)
        : commonFormat_(commonFormat), description_(description) {}

    AVAudioCommonFormat commonFormat_;
    AudioStreamBasicDescription description_;
};

}  // namespace avfaudio
