#include "SampleFormat.h"

#include <cstring>

#include "Failure.h"

double validateFormat(const AudioStreamBasicDescription& format) {
    constexpr AudioFormatFlags layoutFlags =
        kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsPacked | kAudioFormatFlagIsAlignedHigh;
    const AudioFormatFlags flags = format.mFormatFlags;
    const bool isFloat = (flags & kAudioFormatFlagIsFloat) != 0;
    const bool isInteger = (flags & kAudioFormatFlagIsSignedInteger) != 0;
    const UInt32 bits = format.mBitsPerChannel;
    const bool sampleKind = (isFloat && !isInteger && (bits == 32 || bits == 64)) ||
                            (isInteger && !isFloat && (bits == 16 || bits == 24 || bits == 32));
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
    const bool isFloat = (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    switch (format.mBitsPerChannel) {
    case 16: {
        const auto value = static_cast<std::int16_t>(address[0] | (address[1] << 8));
        return value * 0x1p-15;
    }
    case 24: {
        // Sign taken from the third byte.
        const std::int32_t value = (static_cast<std::int8_t>(address[2]) * 65536) | (address[1] << 8) | address[0];
        return value * 0x1p-23;
    }
    case 32: {
        if (isFloat) {
            float value;
            std::memcpy(&value, address, sizeof value);
            return value;
        }
        const auto value = static_cast<std::int32_t>(std::uint32_t{address[0]} | (std::uint32_t{address[1]} << 8) |
                                                     (std::uint32_t{address[2]} << 16) |
                                                     (std::uint32_t{address[3]} << 24));
        return value * 0x1p-31;
    }
    case 64: {
        double value;
        std::memcpy(&value, address, sizeof value);
        return value;
    }
    default:
        return 0.0;
    }
}
