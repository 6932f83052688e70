#pragma once
// The source formats the recorder accepts and the decoding of one source sample.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <coreaudio/CoreAudioTypes.h>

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
struct Float32Sample {
    static constexpr std::size_t bytes = 4;
    double operator()(const std::uint8_t* address) const {
        float value;
        std::memcpy(&value, address, sizeof value);
        return value;
    }
};
struct Float64Sample {
    static constexpr std::size_t bytes = 8;
    double operator()(const std::uint8_t* address) const {
        double value;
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
        if (format.mBitsPerChannel == 32) return visit(sampleDecoding::Float32Sample{});
        if (format.mBitsPerChannel == 64) return visit(sampleDecoding::Float64Sample{});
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
