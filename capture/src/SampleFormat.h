#pragma once
// The source formats the recorder accepts and the decoding of one source sample.

#include <cmath>
#include <cstdint>

#include <coreaudio/CoreAudioTypes.h>

// Checks that `format` is linear PCM the recorder can decode: 1 or 2 channels,
// 8 to 192 kHz, little-endian packed float32/float64 or signed 16/24/32-bit, one
// frame per packet, consistent bytes per frame. Returns its sample rate, or fails.
double validateFormat(const AudioStreamBasicDescription& format);

// The sample at `address` under an accepted `format`, as a number where full scale
// is 1 (floats as stored, integers scaled by 2^-(bits-1)). May be out of range or
// not finite for float formats: see usableSample.
double sample(const std::uint8_t* address, const AudioStreamBasicDescription& format);

// A decoded sample as the recorder uses it: 0 when not finite, clamped to [-1, 1].
inline double usableSample(double value) {
    if (!std::isfinite(value)) return 0.0;
    return value < -1.0 ? -1.0 : (value > 1.0 ? 1.0 : value);
}
