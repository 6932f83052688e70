#pragma once
// AVFAudio's PCM buffers: room for a number of frames of one format, of which the
// first `frameLength` are valid.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <avfaudio/AVAudioFormat.h>

namespace avfaudio {

class AVAudioPCMBuffer {
public:
    // Absent when the buffer cannot be made: a capacity of 0, or one whose bytes do
    // not fit a buffer list's 32-bit sizes. The samples start as zeros.
    static std::shared_ptr<AVAudioPCMBuffer> make(const AVAudioFormat& format, AVAudioFrameCount frameCapacity);

    AVAudioPCMBuffer(const AVAudioPCMBuffer&) = delete;
    AVAudioPCMBuffer& operator=(const AVAudioPCMBuffer&) = delete;

    const AVAudioFormat& format() const { return format_; }
    AVAudioFrameCount frameCapacity() const { return frameCapacity_; }
    AVAudioFrameCount frameLength() const { return frameLength_; }
    // Also sets each buffer's mDataByteSize; a length above the capacity throws
    // std::out_of_range (the platform raises an exception).
    void setFrameLength(AVAudioFrameCount frameLength);

    // The buffer list over the samples: `format().bufferCount()` buffers, each
    // `frameCapacity` frames long.
    const AudioBufferList* audioBufferList() const { return list(); }
    AudioBufferList* mutableAudioBufferList() { return list(); }

    // One pointer per channel (the first sample of that channel; interleaved channels
    // are `stride()` samples apart), or nullptr when the format's samples are not of
    // that type.
    float* const* floatChannelData() const;
    std::int16_t* const* int16ChannelData() const;
    // Samples from one frame of a channel to the next.
    std::size_t stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

private:
    AVAudioPCMBuffer(const AVAudioFormat& format, AVAudioFrameCount frameCapacity);
    AudioBufferList* list() const;

    AVAudioFormat format_;
    AVAudioFrameCount frameCapacity_;
    AVAudioFrameCount frameLength_ = 0;
    std::vector<std::uint64_t> samples_;     // 8-byte aligned storage of every buffer
    std::vector<std::uint64_t> listStorage_;  // the AudioBufferList with its buffers
    std::vector<float*> floatChannels_;       // per-channel pointers of the one sample type
    std::vector<std::int16_t*> int16Channels_;
};

}  // namespace avfaudio
