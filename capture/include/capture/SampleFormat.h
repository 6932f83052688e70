#pragma once
// The source formats the recorder accepts and the decoding of source samples, one
// at a time or a whole packet's.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <coreaudio/CoreAudioTypes.h>

#include <capture/Packet.h>

namespace capture {

// Packed linear PCM of `channels` channels at `rate`, each sample of `bits` bits of
// `sampleKind` (kAudioFormatFlagIsFloat or kAudioFormatFlagIsSignedInteger),
// little-endian, one frame per packet, the channels interleaved or, with
// `nonInterleaved`, one buffer per channel.
AudioStreamBasicDescription linearPcmFormat(double rate, AudioFormatFlags sampleKind, UInt32 bits, UInt32 channels,
                                            bool nonInterleaved = false);

// Checks that `format` is linear PCM the recorder can decode: 1 or 2 channels,
// 8 to 192 kHz, little-endian packed float32/float64 or signed 16/24/32-bit, one
// frame per packet, consistent bytes per frame. Returns its sample rate, or fails.
double validateFormat(const AudioStreamBasicDescription& format);

// The sample at `address` under an accepted `format`, as a number where full scale
// is 1 (floats as stored, integers scaled by 2^-(bits-1)). May be out of range or
// not finite for float formats: see usableSample.
double sample(const std::uint8_t* address, const AudioStreamBasicDescription& format);

// Decoders of one sample of each accepted encoding (see sample).
namespace sampleDecoding {
// float32 or float64, as stored.
template <typename Float>
struct FloatSample {
    static constexpr std::size_t bytes = sizeof(Float);
    double operator()(const std::uint8_t* address) const {
        Float value;
        std::memcpy(&value, address, sizeof value);
        return value;
    }
};
struct Int16Sample {
    static constexpr std::size_t bytes = 2;
    double operator()(const std::uint8_t* a) const { return static_cast<std::int16_t>(a[0] | (a[1] << 8)) * 0x1p-15; }
};
struct Int24Sample {
    static constexpr std::size_t bytes = 3;
    // The sign is taken from the third byte.
    double operator()(const std::uint8_t* a) const {
        return ((static_cast<std::int8_t>(a[2]) * 65536) | (a[1] << 8) | a[0]) * 0x1p-23;
    }
};
struct Int32Sample {
    static constexpr std::size_t bytes = 4;
    double operator()(const std::uint8_t* a) const {
        return static_cast<std::int32_t>(std::uint32_t{a[0]} | (std::uint32_t{a[1]} << 8) |
                                         (std::uint32_t{a[2]} << 16) | (std::uint32_t{a[3]} << 24)) *
               0x1p-31;
    }
};
// A format that is not accepted decodes as silence.
struct UnsupportedSample {
    static constexpr std::size_t bytes = 1;
    double operator()(const std::uint8_t*) const { return 0.0; }
};
}  // namespace sampleDecoding

// Calls `visit` with the decoder of `format`'s encoding, so that a loop over many
// samples chooses the encoding once.
template <typename Visit>
decltype(auto) withSampleDecoder(const AudioStreamBasicDescription& format, Visit&& visit) {
    if ((format.mFormatFlags & kAudioFormatFlagIsFloat) != 0) {
        if (format.mBitsPerChannel == 32) return visit(sampleDecoding::FloatSample<float>{});
        if (format.mBitsPerChannel == 64) return visit(sampleDecoding::FloatSample<double>{});
        return visit(sampleDecoding::UnsupportedSample{});
    }
    switch (format.mBitsPerChannel) {
    case 16:
        return visit(sampleDecoding::Int16Sample{});
    case 24:
        return visit(sampleDecoding::Int24Sample{});
    case 32:
        return visit(sampleDecoding::Int32Sample{});
    default:
        return visit(sampleDecoding::UnsupportedSample{});
    }
}

// A decoded sample as the recorder uses it: 0 when not finite, clamped to [-1, 1].
inline double usableSample(double value) {
    const double finite = std::isfinite(value) ? value : 0.0;
    return std::min(std::max(finite, -1.0), 1.0);
}

// The bits of a float32 sample made usable exactly as usableSample makes it (0 when
// not finite, its magnitude clamped to 1), by integer operations alone: with no
// comparison of floats and no branch, a loop of these vectorises.
inline std::uint32_t usableFloat32Bits(std::uint32_t bits) {
    constexpr std::uint32_t oneBits = 0x3F800000;       // 1.0f
    constexpr std::uint32_t infinityBits = 0x7F800000;  // the exponent all ones: not finite
    const std::uint32_t magnitude = bits & 0x7FFFFFFF;
    // All ones when finite, else 0, by the sign of the difference (a comparison here
    // would let the compiler turn the mask back into a branch).
    const auto finite = static_cast<std::uint32_t>(static_cast<std::int32_t>(magnitude - infinityBits) >> 31);
    return ((bits & 0x80000000) | std::min(magnitude, oneBits)) & finite;
}

// Whether `format`'s samples are float32.
inline bool holdsFloat32(const AudioStreamBasicDescription& format) {
    return (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 && format.mBitsPerChannel == 32;
}

// Whether the packet has one or two buffers that lie inside its data and carry
// `channels` channels in all, for samples of `bytesPerSample` bytes.
bool holdsChannels(const Packet& packet, std::size_t bytesPerSample, std::size_t channels);

// For a packet of float32 samples in `channels` channels: calls put(index, bits) for
// every sample of its frames from `firstFrame` on, where `index` is the sample's place
// in interleaved order counted from `firstFrame` ((frame - firstFrame) x channels +
// channel, the channels numbered across the buffers as forEachUsableSample numbers
// them) and `bits` those of the sample made usable (usableFloat32Bits). The packet
// must hold its channels (holdsChannels).
template <typename Put>
void forEachUsableFloat32(const Packet& packet, std::size_t channels, std::uint32_t firstFrame, Put&& put) {
    constexpr std::size_t block = 8;
    const std::size_t kept = packet.frames - firstFrame;
    const auto load = [](const std::uint8_t* address) {
        std::uint32_t bits;
        std::memcpy(&bits, address, sizeof bits);
        return bits;
    };
    std::size_t firstChannel = 0;
    for (std::uint32_t b = 0; b < packet.bufferCount; ++b) {
        const std::size_t bufferChannels = packet.bufferChannels[b];
        const std::uint8_t* in = packet.data.data() + packet.bufferOffset[b] + firstFrame * bufferChannels * 4;
        if (bufferChannels == channels) {
            // An interleaved buffer of all the channels is one run of samples in
            // order, taken in blocks loaded whole before any sample is put, so that
            // the compiler turns each block into vector operations.
            const std::size_t count = kept * channels;
            std::size_t i = 0;
            for (; i + block <= count; i += block) {
                std::uint32_t bits[block];
                std::memcpy(bits, in + 4 * i, sizeof bits);
                for (std::size_t j = 0; j < block; ++j) put(i + j, usableFloat32Bits(bits[j]));
            }
            for (; i < count; ++i) put(i, usableFloat32Bits(load(in + 4 * i)));
        } else {
            for (std::size_t frame = 0; frame < kept; ++frame) {
                for (std::size_t c = 0; c < bufferChannels; ++c)
                    put(frame * channels + firstChannel + c,
                        usableFloat32Bits(load(in + 4 * (frame * bufferChannels + c))));
            }
        }
        firstChannel += bufferChannels;
    }
}

// Calls visit(frame, channel, value) for every sample of the packet's frames from
// `firstFrame` on, buffer by buffer, where `channel` numbers the channels across the
// buffers in order (so one interleaved buffer and two planar buffers visit alike) and
// `value` is the sample decoded under `format` and made usable. The packet must hold
// its channels (holdsChannels).
template <typename Visit>
void forEachUsableSample(const Packet& packet, const AudioStreamBasicDescription& format, std::uint32_t firstFrame,
                         Visit&& visit) {
    const std::size_t bytesPerSample = format.mBitsPerChannel / 8;
    std::uint32_t firstChannel = 0;
    for (std::uint32_t b = 0; b < packet.bufferCount; ++b) {
        const std::uint32_t channels = packet.bufferChannels[b];
        const std::uint8_t* address =
            packet.data.data() + packet.bufferOffset[b] + std::size_t{firstFrame} * channels * bytesPerSample;
        withSampleDecoder(format, [&](auto decode) {
            for (std::uint32_t frame = firstFrame; frame < packet.frames; ++frame) {
                for (std::uint32_t c = 0; c < channels; ++c, address += bytesPerSample)
                    visit(frame, firstChannel + c, usableSample(decode(address)));
            }
        });
        firstChannel += channels;
    }
}

}  // namespace capture
