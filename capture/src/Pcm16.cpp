#include <capture/Pcm16.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <capture/Failure.h>
#include <capture/SampleFormat.h>

namespace capture {

namespace {

// Full scale to 16 bits: x 32,768, nearest with halves to even (the processor's
// default rounding, applied by adding and removing 1.5 x 2^52, which leaves no
// fraction bits), clamped to the 16-bit range. `value` is within [-1, 1].
std::int16_t toPcm16(double value) {
    constexpr double roundingShift = 0x1.8p52;
    const double scaled = (value * 32768.0 + roundingShift) - roundingShift;
    return static_cast<std::int16_t>(scaled > 32767.0 ? 32767.0 : scaled);
}

// The same for a float32 sample, with no conversion of a float to an integer: the
// product is exact in float as in double, and adding 1.5 x 2^23 rounds it to an
// integer (halves to even) that the sum's low bits hold as an offset from the bits
// of 1.5 x 2^23.
std::int16_t toPcm16(float value) {
    constexpr float roundingShift = 0x1.8p23f;
    constexpr std::int32_t roundingShiftBits = 0x4B400000;
    const std::int32_t rounded = std::bit_cast<std::int32_t>(value * 32768.0f + roundingShift) - roundingShiftBits;
    return static_cast<std::int16_t>(std::min(rounded, 32767));
}

// Stores a sample little-endian (one 16-bit store where the processor is, which the
// vectoriser handles as it does not two byte stores).
void store(std::uint8_t* out, std::int16_t sample) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &sample, sizeof sample);
    } else {
        const auto word = static_cast<std::uint16_t>(sample);
        out[0] = static_cast<std::uint8_t>(word & 0xFF);
        out[1] = static_cast<std::uint8_t>(word >> 8);
    }
}

}  // namespace

void pcm16Into(const Packet& packet, const AudioStreamBasicDescription& format, double& peak,
               std::uint32_t trimFrames, std::vector<std::uint8_t>& bytes) {
    if (trimFrames > packet.frames) fail("Invalid pre-start audio trim.");
    const std::size_t channels = format.mChannelsPerFrame;
    const std::size_t kept = packet.frames - trimFrames;
    if (!holdsChannels(packet, format.mBitsPerChannel / 8, channels))
        fail("macOS returned an invalid computer audio channel layout.");

    bytes.assign(kept * channels * 2, 0);
    if (holdsFloat32(format)) {
        // The largest magnitude by the bits of the magnitudes: for floats that are not
        // negative the bit patterns order as the values do, and an integer maximum
        // vectorises where a floating-point one may not.
        std::uint32_t largest = 0;
        std::uint8_t* const out = bytes.data();
        forEachUsableFloat32(packet, channels, trimFrames, [&largest, out](std::size_t index, std::uint32_t bits) {
            largest = std::max(largest, bits & 0x7FFFFFFFu);
            store(out + index * 2, toPcm16(std::bit_cast<float>(bits)));
        });
        peak = std::bit_cast<float>(largest);
        return;
    }
    double largest = 0.0;
    forEachUsableSample(packet, format, trimFrames, [&](std::uint32_t frame, std::uint32_t channel, double value) {
        largest = std::max(largest, std::fabs(value));
        store(bytes.data() + ((frame - trimFrames) * channels + channel) * 2, toPcm16(value));
    });
    peak = largest;
}

std::vector<std::uint8_t> pcm16(const Packet& packet, const AudioStreamBasicDescription& format, double& peak,
                                std::uint32_t trimFrames) {
    std::vector<std::uint8_t> bytes;
    pcm16Into(packet, format, peak, trimFrames, bytes);
    return bytes;
}

}  // namespace capture
