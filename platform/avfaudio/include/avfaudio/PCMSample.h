#pragma once
// The one scale between 16-bit integer and float linear PCM samples, for every
// stand-in that turns one into the other: full scale is 32768, so -32768 is -1.0 and
// 32767 just under 1.0.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace avfaudio {

inline constexpr float int16FullScale = 32768.0F;

// An int16 sample as a float in [-1, 1).
inline float floatSample(std::int16_t sample) { return static_cast<float>(sample) / int16FullScale; }

// A float sample as int16: scaled, rounded to the nearest integer (halves to even) and
// clamped to the int16 range; NaN, which has no value, is 0.
inline std::int16_t int16Sample(float sample) {
    const float scaled = std::nearbyint(sample * int16FullScale);
    if (std::isnan(scaled)) return 0;
    return static_cast<std::int16_t>(std::clamp(scaled, -int16FullScale, int16FullScale - 1.0F));
}

}  // namespace avfaudio
