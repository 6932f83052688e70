/*
 * Describes, accepts and decodes the linear PCM source formats. linearPcmFormat builds a packed
 * description, and validateFormat refuses anything the sample decoders cannot read. sample decodes
 * one value through the same decoder choice that withSampleDecoder makes. holdsChannels proves
 * that a packet's recorded buffer layout fits inside its slot before any sample is read from it.
 */
#include <capture/SampleFormat.h>

#include <capture/Failure.h>

namespace capture {

AudioStreamBasicDescription linearPcmFormat(double rate, AudioFormatFlags sampleKind, UInt32 bits, UInt32 channels,
                                            bool nonInterleaved) {
    AudioStreamBasicDescription format;
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = sampleKind | kAudioFormatFlagIsPacked | (nonInterleaved ? kAudioFormatFlagIsNonInterleaved : 0);
    format.mFramesPerPacket = 1;
    // A non-interleaved buffer holds one channel, so 32-bit stereo gives 4 bytes per frame planar
    // and 8 interleaved.
    format.mBytesPerFrame = bits / 8 * (nonInterleaved ? 1 : channels);
    format.mBytesPerPacket = format.mBytesPerFrame;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = bits;
    return format;
}

double validateFormat(const AudioStreamBasicDescription& format) {
    // Requiring exactly the packed bit out of these three admits only little-endian, packed,
    // low-aligned samples.
    constexpr AudioFormatFlags layoutFlags =
        kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsPacked | kAudioFormatFlagIsAlignedHigh;
    const AudioFormatFlags flags = format.mFormatFlags;
    const bool isFloat = (flags & kAudioFormatFlagIsFloat) != 0;
    const bool isInteger = (flags & kAudioFormatFlagIsSignedInteger) != 0;
    const UInt32 bits = format.mBitsPerChannel;
    // Exactly one of float and signed integer must be set, with a bit depth that one of the
    // decoders handles.
    const bool sampleKind = (isFloat && !isInteger && (bits == 32 || bits == 64)) ||
                            (isInteger && !isFloat && (bits == 16 || bits == 24 || bits == 32));
    // The expected bytes per frame count the channels of one buffer; for example, 24-bit
    // interleaved stereo must declare 6 bytes and 24-bit planar stereo 3.
    const UInt32 channelsPerBuffer = (flags & kAudioFormatFlagIsNonInterleaved) != 0 ? 1 : format.mChannelsPerFrame;
    const bool valid = format.mFormatID == kAudioFormatLinearPCM &&
                       (format.mChannelsPerFrame == 1 || format.mChannelsPerFrame == 2) &&
                       std::isfinite(format.mSampleRate) && format.mSampleRate >= 8000 &&
                       format.mSampleRate <= 192000 && (flags & layoutFlags) == kAudioFormatFlagIsPacked && sampleKind &&
                       format.mBytesPerFrame == bits / 8 * channelsPerBuffer && format.mFramesPerPacket == 1;
    if (!valid) fail("The selected application's audio has an unsupported PCM format. Capture was not started.");
    return format.mSampleRate;
}

double sample(const std::uint8_t* address, const AudioStreamBasicDescription& format) {
    // The decoder is chosen anew on each call; loops over many samples use withSampleDecoder
    // directly instead.
    return withSampleDecoder(format, [address](auto decode) { return decode(address); });
}

bool holdsChannels(const Packet& packet, std::size_t bytesPerSample, std::size_t channels) {
    if (packet.bufferCount < 1 || packet.bufferCount > Packet::maxBuffers) return false;
    std::size_t channelSum = 0;
    for (std::uint32_t b = 0; b < packet.bufferCount; ++b) {
        // The frame count is widened to size_t before multiplying; for example, 256 frames × 2
        // channels × 4 bytes needs 2048 bytes from the buffer's offset.
        const std::size_t bufferBytes = std::size_t{packet.frames} * packet.bufferChannels[b] * bytesPerSample;
        // The offset is tested first so that capacity minus offset cannot wrap.
        if (packet.bufferOffset[b] > Packet::capacity || bufferBytes > Packet::capacity - packet.bufferOffset[b])
            return false;
        channelSum += packet.bufferChannels[b];
    }
    return channelSum == channels;
}

}  // namespace capture
