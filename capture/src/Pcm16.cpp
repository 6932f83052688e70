#include <capture/Pcm16.h>

#include <algorithm>
#include <cmath>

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

}  // namespace

std::vector<std::uint8_t> pcm16(const Packet& packet, const AudioStreamBasicDescription& format, double& peak,
                                std::uint32_t trimFrames) {
    if (trimFrames > packet.frames) fail("Invalid pre-start audio trim.");
    const std::size_t channels = format.mChannelsPerFrame;
    const std::size_t kept = packet.frames - trimFrames;
    if (!holdsChannels(packet, format.mBitsPerChannel / 8, channels))
        fail("macOS returned an invalid computer audio channel layout.");

    std::vector<std::uint8_t> bytes(kept * channels * 2, 0);
    double largest = 0.0;
    forEachUsableSample(packet, format, trimFrames, [&](std::uint32_t frame, std::uint32_t channel, double value) {
        largest = std::max(largest, std::fabs(value));
        const auto word = static_cast<std::uint16_t>(toPcm16(value));
        std::uint8_t* out = bytes.data() + ((frame - trimFrames) * channels + channel) * 2;
        out[0] = static_cast<std::uint8_t>(word & 0xFF);
        out[1] = static_cast<std::uint8_t>(word >> 8);
    });
    peak = largest;
    return bytes;
}

}  // namespace capture
