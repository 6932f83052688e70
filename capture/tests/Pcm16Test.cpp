// A packet's audio as record bytes: PCM16 values, trims and peaks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <capture/Pcm16.h>
#include <capture/SampleFormat.h>

namespace {

using namespace capture;

// A 48 kHz stereo source format.
AudioStreamBasicDescription pcm(AudioFormatFlags kind, UInt32 bits, bool planar = false) {
    // Only the sample kind, width and layout vary between formats; the rate and the channel count
    // are fixed, and planar defaults to false, so the interleaved layout is the default.
    return linearPcmFormat(48000, kind, bits, 2, planar);
}

const AudioStreamBasicDescription float32 = pcm(kAudioFormatFlagIsFloat, 32);
const AudioStreamBasicDescription float32Planar = pcm(kAudioFormatFlagIsFloat, 32, true);
const float nan = std::numeric_limits<float>::quiet_NaN();

// A packet of float32 buffers: one interleaved buffer, or one buffer per channel.
std::unique_ptr<Packet> floatPacket(const std::vector<std::vector<float>>& buffers, std::uint32_t channelsPerBuffer) {
    // Buffers are copied back to back into packet->data, and each one's byte offset is recorded,
    // so planar channels sit in separate regions. The frame count comes from the first buffer
    // alone, so every buffer must hold the same number of frames. For example, one interleaved
    // buffer of 6 floats at 2 channels gives 3 frames, and two planar buffers of 2 floats at 1
    // channel give 2.
    auto packet = std::make_unique<Packet>();
    std::uint32_t offset = 0;
    packet->bufferCount = static_cast<std::uint32_t>(buffers.size());
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        std::memcpy(packet->data.data() + offset, buffers[b].data(), buffers[b].size() * sizeof(float));
        packet->bufferOffset[b] = offset;
        packet->bufferChannels[b] = channelsPerBuffer;
        offset += static_cast<std::uint32_t>(buffers[b].size() * sizeof(float));
    }
    packet->frames = static_cast<std::uint32_t>(buffers[0].size() / channelsPerBuffer);
    return packet;
}

// Reads the output as little-endian 16-bit pairs, low byte first. The cast wraps high values to
// negatives, and halving the size ignores an odd trailing byte.
std::vector<std::int16_t> samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

// One expectation per case. Trim is counted in frames, expected holds the interleaved 16-bit
// output, and peak is the largest kept magnitude before scaling.
struct Case {
    const char* name;
    std::vector<std::vector<float>> buffers;
    bool planar;
    std::uint32_t trim;
    std::vector<std::int16_t> expected;
    double peak;
};

TEST(Pcm16, ValuesTrimsAndPeaks) {
    // Scaling is by 32,768: 0.5 gives 16384 and -1.0 gives -32768, while 1.0 gives 32768, which is
    // clamped to 32767. Trimming one frame drops one sample per channel, so the trimmed peak comes
    // only from the kept 0.25 and -0.5. In the halves case, 32767.5 rounds to the even 32768 and
    // is clamped, yet the peak keeps the unscaled 32767.5 / 32768.
    const Case cases[] = {
        {"interleaved", {{-1.0f, 1.0f, 0.5f, -0.5f, nan, 2.0f}}, false, 0, {-32768, 32767, 16384, -16384, 0, 32767}, 1.0},
        {"interleaved, one frame trimmed", {{-1.0f, 1.0f, 0.25f, -0.5f}}, false, 1, {8192, -16384}, 0.5},
        {"planar", {{-1.0f, 0.5f}, {1.0f, -0.5f}}, true, 0, {-32768, 32767, 16384, -16384}, 1.0},
        {"planar, one frame trimmed", {{-1.0f, 0.5f}, {1.0f, -0.5f}}, true, 1, {16384, -16384}, 0.5},
        {"everything trimmed", {{-1.0f, 1.0f, 0.5f, -0.5f}}, false, 2, {}, 0.0},
        {"not finite is silence, not a peak", {{nan, -std::numeric_limits<float>::infinity()}}, false, 0, {0, 0}, 0.0},
        {"clipped below", {{-7.0f, 0.0f}}, false, 0, {-32768, 0}, 1.0},
        {"halves round to even",
         {{0.5f / 32768, 1.5f / 32768, 2.5f / 32768, -0.5f / 32768, -1.5f / 32768, 32767.5f / 32768}},
         false,
         0,
         {0, 2, 2, 0, -2, 32767},
         32767.5 / 32768},
    };
    for (const Case& c : cases) {
        // Planar cases use one channel per buffer and interleaved cases two channels in one
        // buffer. The output is interleaved either way, so planar {-1, 0.5} and {1, -0.5} read as
        // -1, 1, 0.5, -0.5.
        const auto packet = floatPacket(c.buffers, c.planar ? 1 : 2);
        // Starts at -1 so the test also shows that pcm16 sets the peak, to 0.0 when everything is
        // trimmed.
        double peak = -1;
        const auto bytes = pcm16(*packet, c.planar ? float32Planar : float32, peak, c.trim);
        EXPECT_EQ(samples(bytes), c.expected) << c.name;
        EXPECT_EQ(peak, c.peak) << c.name;
    }
}

// Every float32 sample, interleaved or planar, trimmed or not, becomes exactly what
// the per-sample rule gives: the decoded sample made usable (0 when not finite,
// clamped to [-1, 1]), times 32,768, rounded to nearest with halves to even and
// clamped to 16 bits; the peak is the largest usable magnitude kept.
TEST(Pcm16, Float32SamplesFollowThePerSampleRuleExactly) {
    // Signed zeros, both NaN signs, infinities, the float extremes, the smallest magnitudes, and
    // the values just beyond ±1 check the usable-sample step and the clamping.
    std::vector<float> values = {0.0f, -0.0f, nan, -nan, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::lowest(), std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::min(), 1.0f, -1.0f, std::nextafter(1.0f, 2.0f),
                                 std::nextafter(-1.0f, -2.0f), 32767.5f / 32768, -32768.5f / 32768};
    // A fixed seed makes the 4,000 random rounds repeat identically on every run. The top 53 bits
    // of the state, scaled by 2^-53, give a double in [0, 1).
    std::uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state >> 11) * 0x1.0p-53;  // [0, 1)
    };
    for (int i = 0; i < 4000; ++i) {
        // Halfway between two 16-bit steps, a float step either side of it, and anything.
        const float half = static_cast<float>((std::floor(next() * 65536) - 32768 + 0.5) / 32768);
        // The random fourth value spans [-1.5, 1.5), so some values land outside [-1, 1] and
        // exercise clamping.
        values.insert(values.end(), {half, std::nextafter(half, 2.0f), std::nextafter(half, -2.0f),
                                     static_cast<float>(next() * 3 - 1.5)});
    }
    // nearbyint rounds in the current rounding mode, which by default rounds to nearest with
    // halves to even, matching the rule stated above.
    const auto reference = [](float value) {
        const double usable = usableSample(value);
        return static_cast<std::int16_t>(std::clamp(std::nearbyint(usable * 32768), -32768.0, 32767.0));
    };
    for (const bool planar : {false, true}) {
        for (const std::uint32_t trim : {0u, 1u, 7u}) {
            SCOPED_TRACE(std::string(planar ? "planar" : "interleaved") + ", trim " + std::to_string(trim));
            std::vector<std::vector<float>> buffers;
            if (planar) {
                buffers.resize(2);
                // Alternate values go to the two channel buffers, so the interleaved output keeps
                // the order of values. The 16 fixed values plus 4 per round make an even count,
                // which leaves both buffers the same length.
                for (std::size_t k = 0; k < values.size(); ++k) buffers[k % 2].push_back(values[k]);
            } else {
                buffers.push_back(values);
            }
            const auto packet = floatPacket(buffers, planar ? 1 : 2);
            double peak = -1;
            const std::vector<std::int16_t> got = samples(pcm16(*packet, planar ? float32Planar : float32, peak, trim));
            double expectedPeak = 0;
            // Trim counts frames, and each stereo frame is two samples, so a trim of 7 drops the
            // first 14 values. The peak below is likewise taken over the kept samples only.
            ASSERT_EQ(got.size(), values.size() - 2 * trim);
            for (std::size_t k = 2 * trim; k < values.size(); ++k) {
                ASSERT_EQ(got[k - 2 * trim], reference(values[k])) << "sample " << values[k];
                expectedPeak = std::max(expectedPeak, std::fabs(usableSample(values[k])));
            }
            EXPECT_EQ(peak, expectedPeak);
        }
    }
}

TEST(Pcm16, DecodesIntegerSources) {
    // The packet is built by hand because floatPacket only holds floats. It is one interleaved
    // 2-channel buffer of 2 frames at 3 bytes per sample, 12 bytes in all.
    Packet packet;
    const std::uint8_t int24[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x40, 0x00, 0x00, 0xC0};
    std::memcpy(packet.data.data(), int24, sizeof int24);
    packet.bufferCount = 1;
    // The second channel count is left 0 since bufferCount is 1.
    packet.bufferChannels = {2, 0};
    packet.frames = 2;
    double peak = 0;
    const auto bytes = pcm16(packet, pcm(kAudioFormatFlagIsSignedInteger, 24), peak, 0);
    EXPECT_EQ(samples(bytes), (std::vector<std::int16_t>{-32768, 32767, 16384, -16384}));
    EXPECT_EQ(peak, 1.0);
}

TEST(Pcm16, TrimBeyondThePacketFails) {
    // Four interleaved stereo floats make 2 frames, so a trim of 3 frames exceeds the packet and
    // must throw rather than return.
    const auto packet = floatPacket({{0.1f, 0.2f, 0.3f, 0.4f}}, 2);
    double peak = 0;
    try {
        pcm16(*packet, float32, peak, 3);
        FAIL() << "a trim of 3 frames of 2 was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid pre-start audio trim.");
    }
}

}  // namespace
