// Audio formats, PCM buffers and the errors of AVFAudio's calls.

#include <avfaudio/AVAudioError.h>
#include <avfaudio/AVAudioFormat.h>
#include <avfaudio/AVAudioPCMBuffer.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace avfaudio {

namespace {

// Builds the message text for an OSStatus code, with the code in decimal, so -50 gives
// "...(OSStatus error -50.)".
std::string describe(OSStatus code) {
    // The platform's own description of an error of the OSStatus domain.
    return "The operation couldn\u2019t be completed. (OSStatus error " + std::to_string(code) + ".)";
}

}  // namespace

// what() returns the text from describe, and code_ keeps the raw status so callers can compare
// codes.
AVAudioError::AVAudioError(OSStatus code) : std::runtime_error(describe(code)), code_(code) {}

// Returns nullopt instead of throwing for any format it cannot describe; only Float32 and Int16
// linear PCM get past the switch.
std::optional<AVAudioFormat> AVAudioFormat::make(AVAudioCommonFormat commonFormat, double sampleRate,
                                                 AVAudioChannelCount channels, bool interleaved) {
    UInt32 bits = 0;
    // Every accepted format is packed; the switch adds the sample-type flag and the bit depth.
    AudioFormatFlags flags = kAudioFormatFlagIsPacked;
    switch (commonFormat) {
    case AVAudioCommonFormat::pcmFormatFloat32:
        bits = 32;
        flags |= kAudioFormatFlagIsFloat;
        break;
    case AVAudioCommonFormat::pcmFormatInt16:
        bits = 16;
        flags |= kAudioFormatFlagIsSignedInteger;
        break;
    // Any other common format, such as Float64 or otherFormat, yields no format.
    default:
        return std::nullopt;
    }
    // The rate must be a positive finite number, which also refuses NaN; the channel count must
    // lie from 1 to maxChannelCount.
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || channels < 1 || channels > maxChannelCount)
        return std::nullopt;
    if (!interleaved) flags |= kAudioFormatFlagIsNonInterleaved;
    AudioStreamBasicDescription description;
    description.mSampleRate = sampleRate;
    description.mFormatID = kAudioFormatLinearPCM;
    description.mFormatFlags = flags;
    description.mBitsPerChannel = bits;
    description.mChannelsPerFrame = channels;
    // Linear PCM has one frame per packet, so a packet's byte size equals a frame's.
    description.mFramesPerPacket = 1;
    // An interleaved frame holds every channel and a non-interleaved buffer holds one: Int16
    // stereo gives 2 * 2 = 4 bytes interleaved, or 2 bytes per buffer otherwise.
    description.mBytesPerFrame = bits / 8 * (interleaved ? channels : 1);
    description.mBytesPerPacket = description.mBytesPerFrame;
    return AVAudioFormat(commonFormat, description);
}

// Returns nullptr rather than throwing when the capacity is zero, when one list buffer's byte size
// would not fit the UInt32 mDataByteSize, or when allocation fails.
std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::make(const AVAudioFormat& format, AVAudioFrameCount frameCapacity) {
    // The product is taken in 64 bits so the check itself cannot wrap: 4 bytes per frame times
    // 2^30 frames is 2^32, one past the limit, and is refused.
    if (frameCapacity == 0 ||
        std::uint64_t{frameCapacity} * format.bytesPerBufferFrame() > std::numeric_limits<UInt32>::max())
        return nullptr;
    // A bad_alloc from the constructor's vectors becomes nullptr, so make has a single failure
    // signal.
    try {
        return std::shared_ptr<AVAudioPCMBuffer>(new AVAudioPCMBuffer(format, frameCapacity));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

AVAudioPCMBuffer::AVAudioPCMBuffer(const AVAudioFormat& format, AVAudioFrameCount frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    // Byte size of one list buffer at full capacity: Int16 stereo interleaved with a capacity of
    // 100 gives 400.
    const std::size_t bufferBytes = std::size_t{frameCapacity} * format.bytesPerBufferFrame();
    const std::size_t buffers = format.bufferCount();
    // All list buffers share one zero-filled block, rounded up to whole eight-byte elements, so a
    // new buffer reads as silence; the example above needs 50 elements.
    samples_.assign((bufferBytes * buffers + 7) / 8, 0);
    // The list is laid out as the platform's: a count, then `buffers` AudioBuffers.
    const std::size_t listBytes = offsetof(AudioBufferList, mBuffers) + buffers * sizeof(AudioBuffer);
    // The list's bytes are likewise rounded up to whole eight-byte words of storage.
    listStorage_.assign((listBytes + 7) / 8, 0);
    // Placement new starts the list's lifetime inside that storage; list() later reaches it
    // through std::launder.
    AudioBufferList* bufferList = new (listStorage_.data()) AudioBufferList;
    bufferList->mNumberBuffers = static_cast<UInt32>(buffers);
    auto* base = reinterpret_cast<unsigned char*>(samples_.data());
    for (std::size_t i = 0; i < buffers; ++i) {
        // Buffers past the first lie beyond the one element AudioBufferList declares, so each one
        // is constructed in place as well.
        AudioBuffer* buffer = new (&bufferList->mBuffers[i]) AudioBuffer;
        buffer->mNumberChannels = format.isInterleaved() ? format.channelCount() : 1;
        // Holds zero bytes of data until setFrameLength sets a length.
        buffer->mDataByteSize = 0;
        // The buffers follow one another in the block, bufferBytes apart.
        buffer->mData = base + i * bufferBytes;
    }
    // Interleaved channels start bytesPerSample apart within the one buffer and are read with a
    // stride; non-interleaved channels each start their own buffer.
    for (AVAudioChannelCount channel = 0; channel < format.channelCount(); ++channel) {
        unsigned char* first =
            format.isInterleaved() ? base + channel * format.bytesPerSample() : base + channel * bufferBytes;
        // Only the vector that matches the sample type is filled, so the other stays empty and its
        // accessor returns nullptr.
        if (format.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32)
            floatChannels_.push_back(reinterpret_cast<float*>(first));
        else
            int16Channels_.push_back(reinterpret_cast<std::int16_t*>(first));
    }
}

AudioBufferList* AVAudioPCMBuffer::list() const {
    // Casts away const so that a const method can return a mutable list; std::launder is needed
    // because the list was created by placement new in storage of another type.
    return std::launder(reinterpret_cast<AudioBufferList*>(const_cast<std::uint64_t*>(listStorage_.data())));
}

void AVAudioPCMBuffer::setFrameLength(AVAudioFrameCount frameLength) {
    // The check comes before any change, so a request above capacity throws and leaves the old
    // length and byte sizes in place.
    if (frameLength > frameCapacity_) throw std::out_of_range("frame length above the buffer's frame capacity");
    frameLength_ = frameLength;
    AudioBufferList* bufferList = list();
    // Every list buffer gets the same byte size: 60 frames of Int16 stereo interleaved give 240
    // bytes.
    for (UInt32 i = 0; i < bufferList->mNumberBuffers; ++i)
        bufferList->mBuffers[i].mDataByteSize = frameLength * format_.bytesPerBufferFrame();
}

float* const* AVAudioPCMBuffer::floatChannelData() const {
    // Null for an Int16 buffer, whose channel pointers are in int16Channels_.
    return floatChannels_.empty() ? nullptr : floatChannels_.data();
}

std::int16_t* const* AVAudioPCMBuffer::int16ChannelData() const {
    // Null for a Float32 buffer.
    return int16Channels_.empty() ? nullptr : int16Channels_.data();
}

}  // namespace avfaudio
