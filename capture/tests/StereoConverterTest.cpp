// The stereo converter: 48 kHz chunks that keep their exact source time, whatever the
// source rate and however the source is divided into packets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <harness/ScopedMachine.h>

#include <capture/Failure.h>
#include <capture/Pcm16.h>
#include <capture/SampleFormat.h>
#include <capture/StereoConverter.h>

namespace {

using namespace capture;

// Forwards to linearPcmFormat with the arguments in a different order: channels comes before
// planar there. The defaults give interleaved float32 stereo.
AudioStreamBasicDescription sourceFormat(double rate, AudioFormatFlags kind = kAudioFormatFlagIsFloat,
                                         UInt32 bits = 32, bool planar = false, UInt32 channels = 2) {
    return linearPcmFormat(rate, kind, bits, channels, planar);
}

// A float32 stereo packet of `frames` frames from `left`/`right` starting at `from`.
std::unique_ptr<Packet> stereoPacket(const std::vector<float>& left, const std::vector<float>& right, std::size_t from,
                                     std::uint32_t frames, CMTime source, CMTime receipt, bool planar = false) {
    // The caller keeps from + frames within both vectors and frames * 8 bytes within the packet's
    // data. Nothing here checks either limit.
    auto packet = std::make_unique<Packet>();
    auto* data = reinterpret_cast<float*>(packet->data.data());
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Planar data puts all left samples first, then all right samples. With frames = 3, left
        // fills floats 0..2 and right fills floats 3..5, so the second buffer starts 12 bytes in.
        if (planar) {
            data[i] = left[from + i];
            data[frames + i] = right[from + i];
        } else {
            // Interleaved data stores the left and right sample of each frame side by side.
            data[2 * i] = left[from + i];
            data[2 * i + 1] = right[from + i];
        }
    }
    // A packet holds either one two-channel buffer or two one-channel buffers. Unused second
    // entries stay 0.
    packet->bufferCount = planar ? 2 : 1;
    packet->bufferOffset = {0, planar ? frames * 4 : 0};
    packet->bufferChannels = {planar ? 1u : 2u, planar ? 1u : 0u};
    packet->frames = frames;
    // Both stamps are stored unchanged, so the tests control exactly what the converter sees.
    packet->sourceStamp = source;
    packet->receiptStamp = receipt;
    return packet;
}

// Everything the sink was given.
struct Collected {
    // Holds the pcm16 bytes of every chunk in arrival order. Runs are compared on this to prove
    // identical output.
    std::vector<std::uint8_t> pcm;
    std::vector<float> left, right;
    struct Chunk {
        std::uint64_t firstFrame;  // output frames before it
        std::uint32_t frames;
        CMTime source;
        CMTime receipt;
    };
    std::vector<Chunk> chunks;
    std::uint64_t frames = 0;

    // The converter calls this once per output chunk. A failing ASSERT returns from this call
    // only, so that chunk is not recorded, but the test still fails.
    void operator()(const Packet& chunk, const AudioStreamBasicDescription& format) {
        ASSERT_EQ(chunk.bufferCount, 1u);
        ASSERT_EQ(chunk.bufferChannels[0], 2u);
        // Checks the converter's output contract: one interleaved stereo buffer at 48 kHz, 1 to
        // 8192 frames, lying within the packet at 8 bytes per float32 stereo frame.
        ASSERT_EQ(format.mSampleRate, 48000.0);
        ASSERT_GE(chunk.frames, 1u);
        ASSERT_LE(chunk.frames, 8192u);
        ASSERT_LE(chunk.bufferOffset[0] + chunk.frames * 8, Packet::capacity);
        double peak = 0;
        // pcm16 writes the peak into `peak`, which is not used here.
        const auto bytes = pcm16(chunk, format, peak, 0);
        pcm.insert(pcm.end(), bytes.begin(), bytes.end());
        const auto* samples = reinterpret_cast<const float*>(chunk.data.data() + chunk.bufferOffset[0]);
        for (std::uint32_t i = 0; i < chunk.frames; ++i) {
            left.push_back(samples[2 * i]);
            right.push_back(samples[2 * i + 1]);
        }
        // firstFrame is the running total before this chunk. For example, chunks of 512 and 300
        // frames get firstFrame 0 and 512, and the total becomes 812.
        chunks.push_back({frames, chunk.frames, chunk.sourceStamp, chunk.receiptStamp});
        frames += chunk.frames;
    }
};

// Returns the message of a std::runtime_error thrown by `action`, or "(no failure)" if nothing is
// thrown. Tests compare against that text to expect success. Other exception types pass through.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

// A 440 Hz tone at half full scale. The right channel is the negated left, so a channel swap would
// show in the output.
struct Sine {
    std::vector<float> left, right;
    explicit Sine(double rate, std::size_t frames) : left(frames), right(frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            // The sample is computed in double and narrowed to float once.
            left[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / rate));
            right[i] = -left[i];
        }
    }
};

struct Conversion {
    Collected out;
    // Has one more entry than there are packets. The last entry is r, so packet i covers source
    // frames [packetStarts[i], packetStarts[i + 1]).
    std::vector<std::int64_t> packetStarts;  // source frame of each packet, and the end
};

// One second of the sine in packets of `packetFrames`, stamped 1000 s + fed / rate,
// each packet with its own receipt stamp.
Conversion convertSecond(double rate, std::uint32_t packetFrames, bool planar = false) {
    // The rate as an integer, which is one second's worth of source frames.
    const auto r = static_cast<std::int64_t>(rate);
    const Sine sine(rate, static_cast<std::size_t>(r));
    auto converter = std::make_unique<StereoConverter>();
    converter->configure(sourceFormat(rate, kAudioFormatFlagIsFloat, 32, planar));
    Conversion run;
    // The final packet takes whatever remains. At 44100 with 1024-frame packets, 43 packets cover
    // 44032 frames and the last one carries 68.
    for (std::int64_t fed = 0; fed < r; fed += packetFrames) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::int64_t>(packetFrames, r - fed));
        // The source stamp is 1000 s + fed / r and the receipt stamp 1002 s + fed / r, both at
        // timescale r. The expected stamps can therefore be rebuilt exactly from `fed`.
        const auto packet = stereoPacket(sine.left, sine.right, static_cast<std::size_t>(fed), frames,
                                         CMTimeMake(1000 * r + fed, static_cast<CMTimeScale>(r)),
                                         CMTimeMake(1002 * r + fed, static_cast<CMTimeScale>(r)), planar);
        run.packetStarts.push_back(fed);
        // May deliver zero or more chunks to run.out, depending on how much the converter has
        // buffered.
        converter->accept(*packet, run.out);
    }
    run.packetStarts.push_back(r);
    // Drains whatever the converter still holds. Without it the tail of the second would be
    // missing and the frame counts would fall short.
    converter->finish(run.out);
    return run;
}

class Rate : public testing::TestWithParam<double> {};

TEST_P(Rate, PartitionInvariantExactlyStampedAndOfTheSourceDuration) {
    const double rate = GetParam();
    const auto r = static_cast<std::int64_t>(rate);
    // 1024 and 137 frames split the same second differently, so matching output shows the result
    // does not depend on packet boundaries.
    const Conversion large = convertSecond(rate, 1024);
    const Conversion small = convertSecond(rate, 137);
    // One second at 48 kHz is 48000 frames; one frame either way is allowed.
    EXPECT_GE(large.out.frames, 47999u);
    EXPECT_LE(large.out.frames, 48001u);
    ASSERT_EQ(small.out.pcm.size(), large.out.pcm.size());
    EXPECT_TRUE(small.out.pcm == large.out.pcm) << "PCM16 differs between partitions";

    for (const Conversion* run : {&large, &small}) {
        std::size_t packet = 0;
        for (const auto& chunk : run->out.chunks) {
            // Stamped exactly at its place in the source...
            ASSERT_EQ(CMTimeCompare(chunk.source, CMTimeMake(1000 * 48000 + static_cast<std::int64_t>(chunk.firstFrame),
                                                             48000)),
                      0)
                << "chunk at output frame " << chunk.firstFrame;
            // ...and lying inside one source packet, whose receipt stamp it carries.
            const auto inOutput = [&](std::int64_t sourceFrame) { return (sourceFrame * 48000 + r - 1) / r; };
            // Moves to the packet that contains this chunk's start. Chunks arrive in order, so the
            // index only ever grows. The bound stops at the last real packet, since the final
            // entry of packetStarts is the end marker.
            while (packet + 1 < run->packetStarts.size() - 1 &&
                   static_cast<std::int64_t>(chunk.firstFrame) >= inOutput(run->packetStarts[packet + 1]))
                ++packet;
            // The chunk must start and end within the output range of one packet,
            // [inOutput(start), inOutput(next start)).
            ASSERT_GE(static_cast<std::int64_t>(chunk.firstFrame), inOutput(run->packetStarts[packet]));
            ASSERT_LE(static_cast<std::int64_t>(chunk.firstFrame + chunk.frames), inOutput(run->packetStarts[packet + 1]))
                << "chunk at output frame " << chunk.firstFrame << " spans two packets";
            // The receipt must be the containing packet's own receipt stamp: 1002 s + its start /
            // r.
            ASSERT_EQ(CMTimeCompare(chunk.receipt, CMTimeMake(1002 * r + run->packetStarts[packet],
                                                              static_cast<CMTimeScale>(r))),
                      0);
        }
    }
}

// One interleaved buffer and two planar buffers carry the same audio.
TEST_P(Rate, PlanarSourceConvertsLikeInterleaved) {
    const double rate = GetParam();
    // Planar and interleaved input with the same samples must give byte-identical PCM16.
    EXPECT_TRUE(convertSecond(rate, 1024, true).out.pcm == convertSecond(rate, 1024).out.pcm);
}

// Covers downsampling, upsampling and the 48 kHz case, where input passes straight through.
INSTANTIATE_TEST_SUITE_P(Rates, Rate, testing::Values(8000.0, 16000.0, 44100.0, 48000.0, 96000.0, 192000.0));

// Packets whose stamps drift by less than a frame each stay one segment, keep their
// length, and every chunk carries its own packet's drifted stamp and receipt.
TEST(StereoConverter, SubFrameDriftStaysInItsChunks) {
    // 3840 frames make eight 480-frame packets.
    const Sine sine(48000, 3840);
    auto converter = std::make_unique<StereoConverter>();
    converter->configure(sourceFormat(48000));
    Collected out;
    std::vector<CMTime> stamps;
    for (int k = 0; k < 8; ++k) {
        // Timescale 240000 gives 5 ticks per 48 kHz frame. Packet k is placed at k * 480 frames
        // plus 2k ticks, so each packet is 0.4 frame later than the one before it. By packet 7 the
        // total drift is 14 ticks, 2.8 frames.
        stamps.push_back(CMTimeMake(1000 * 240000 + k * 2400 + k * 2, 240000));
        converter->accept(*stereoPacket(sine.left, sine.right, k * 480u, 480, stamps.back(), CMTimeMake(1002, 1)), out);
    }
    converter->finish(out);
    // No frames are added or dropped for the drift.
    EXPECT_EQ(out.frames, 3840u);
    // At 48 kHz each packet becomes exactly one chunk, so chunk k can be matched to stamp k.
    ASSERT_EQ(out.chunks.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(CMTimeCompare(out.chunks[k].source, stamps[k]), 0) << k;
        EXPECT_EQ(CMTimeCompare(out.chunks[k].receipt, CMTimeMake(1002, 1)), 0) << k;
    }
}

// A gap of two or more source frames ends the segment: its tail comes out before
// anything stamped after the gap. Going back more than a frame fails.
TEST(StereoConverter, GapEndsTheSegmentAndBackwardsFails) {
    // 441 frames is 10 ms at 44100 Hz, which becomes 480 frames at 48 kHz.
    const Sine sine(44100, 441);
    auto converter = std::make_unique<StereoConverter>();
    converter->configure(sourceFormat(44100));
    Collected out;
    // Both packets carry the same samples. The second is stamped 10 s later, well past a two-frame
    // gap.
    const auto first = stereoPacket(sine.left, sine.right, 0, 441, CMTimeMake(1000, 1), CMTimeMake(1002, 1));
    const auto second = stereoPacket(sine.left, sine.right, 0, 441, CMTimeMake(1010, 1), CMTimeMake(1012, 1));
    converter->accept(*first, out);
    converter->accept(*second, out);
    // Re-sending the first packet goes back 10 s and must throw this exact sentence. finish is
    // still called afterwards, and the output is checked as usual.
    EXPECT_EQ(failureOf([&] { converter->accept(*first, out); }),
              "macOS delivered overlapping or out-of-order computer audio.");
    converter->finish(out);

    // Two packets of 480 output frames each: 960, with two frames of slack.
    EXPECT_GE(out.frames, 958u);
    EXPECT_LE(out.frames, 962u);
    std::uint64_t beforeGap = 0;
    bool pastGap = false;
    for (const auto& chunk : out.chunks) {
        // A chunk belongs to the second segment once its stamp is at or after 1010 s.
        const bool after = CMTimeCompare(chunk.source, CMTimeMake(1010, 1)) >= 0;
        // After the first post-gap chunk, no pre-gap chunk may follow. This shows the first
        // segment was flushed before the gap.
        EXPECT_FALSE(pastGap && !after) << "a chunk of the first segment came after the gap";
        pastGap = pastGap || after;
        if (!after) beforeGap += chunk.frames;
        if (after) {
            EXPECT_EQ(CMTimeCompare(chunk.receipt, CMTimeMake(1012, 1)), 0);
        }
    }
    // The first segment alone is about 441 * 48000 / 44100 = 480 frames.
    EXPECT_GE(beforeGap, 479u);
    EXPECT_LE(beforeGap, 481u);
}

// Lateness of -1, 0 or +1 source frame continues the segment (the signal runs on
// through the filter); +2 is a gap (the first segment's tail is flushed); -2 fails.
TEST(StereoConverter, OneFrameOfJitterContinuesTheSegment) {
    const std::size_t frames = 4410;
    // A constant 0.5 passes through a continuous filter unchanged. A restart drains one filter and
    // primes another, which leaves a visible dip or bump at the join.
    const std::vector<float> dc(frames, 0.5f);
    const struct {
        int lateness;
        bool continues;
    } cases[] = {{-1, true}, {0, true}, {1, true}, {2, false}, {5, false}};
    for (const auto& c : cases) {
        auto converter = std::make_unique<StereoConverter>();
        converter->configure(sourceFormat(44100));
        Collected out;
        converter->accept(*stereoPacket(dc, dc, 0, 4410, CMTimeMake(1000 * 44100, 44100), CMTimeMake(1002, 1)), out);
        converter->accept(*stereoPacket(dc, dc, 0, 4410, CMTimeMake(1000 * 44100 + 4410 + c.lateness, 44100),
                                        CMTimeMake(1002, 1)),
                          out);
        converter->finish(out);
        // Every case, gaps included, gives 2 * 4800 frames. The converter inserts no silence for a
        // gap.
        ASSERT_EQ(out.frames, 9600u) << c.lateness;
        // Around the join at output frame 4800.
        double deviation = 0;
        // Largest distance from 0.5 within ten frames either side of the join.
        for (std::size_t j = 4790; j < 4810; ++j) deviation = std::max(deviation, std::fabs(out.left[j] - 0.5));
        if (c.continues)
            EXPECT_LT(deviation, 0.01) << c.lateness;
        else
            EXPECT_GT(deviation, 0.01) << c.lateness;
    }

    // A lateness of -2, which starts the second packet at frame 4408, must be refused.
    auto converter = std::make_unique<StereoConverter>();
    converter->configure(sourceFormat(44100));
    Collected out;
    converter->accept(*stereoPacket(dc, dc, 0, 4410, CMTimeMake(1000 * 44100, 44100), CMTimeMake(1002, 1)), out);
    EXPECT_EQ(failureOf([&] {
                  converter->accept(
                      *stereoPacket(dc, dc, 0, 4410, CMTimeMake(1000 * 44100 + 4408, 44100), CMTimeMake(1002, 1)), out);
              }),
              "macOS delivered overlapping or out-of-order computer audio.");
}

// Two stamps that each stray from their exact time by less than a frame differ from
// the exact step by less than two frames: the segment goes on without a restart
// (whose drained tail and fresh filter would put a click into the signal).
TEST(StereoConverter, StampsStrayingByLessThanAFrameEachContinueTheSegment) {
    const std::size_t frames = 4410;
    const std::vector<float> dc(frames, 0.5f);
    const struct {
        const char* name;
        // With timescale 44100 * 100 there are 100 ticks per source frame. A value of -199 puts
        // the second stamp 1.99 frames early: 441000 - 199 = 440801 ticks after the first.
        std::int64_t hundredths;  // of a source frame, from the exact step
    } cases[] = {{"BehindByNearlyTwoFrames", -199}, {"BehindByOneAndAHalf", -150}, {"AheadByOneAndAHalf", 150},
                 {"AheadByOnePointSix", 160},      {"AheadByNearlyTwoFrames", 199}};
    constexpr std::int64_t scale = 44100 * 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto converter = std::make_unique<StereoConverter>();
        converter->configure(sourceFormat(44100));
        Collected out;
        converter->accept(*stereoPacket(dc, dc, 0, 4410, CMTimeMake(1000 * scale, scale), CMTimeMake(1002, 1)), out);
        const CMTime second = CMTimeMake(1000 * scale + 4410 * 100 + c.hundredths, scale);
        // ASSERT stops this case if the packet was refused, since nothing after it would be
        // meaningful.
        ASSERT_EQ(failureOf([&] { converter->accept(*stereoPacket(dc, dc, 0, 4410, second, CMTimeMake(1002, 1)), out); }),
                  "(no failure)");
        converter->finish(out);
        // The full 9600 frames come out, so no segment was cut short.
        ASSERT_EQ(out.frames, 9600u);
        double deviation = 0;
        for (std::size_t j = 4790; j < 4810; ++j) deviation = std::max(deviation, std::fabs(out.left[j] - 0.5));
        EXPECT_LT(deviation, 0.01) << "the segment restarted at the join";
    }
}

// A packet of the two channels' raw values in `format`'s encoding (an integer code for
// integer formats), in one interleaved buffer or one buffer per channel.
std::unique_ptr<Packet> encodedPacket(const AudioStreamBasicDescription& format, const std::vector<double>& left,
                                      const std::vector<double>& right) {
    // Bytes per sample; 24-bit gives 3.
    const std::size_t bytes = format.mBitsPerChannel / 8;
    const bool planar = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const auto frames = static_cast<std::uint32_t>(left.size());
    auto packet = std::make_unique<Packet>();
    // Writes one sample at `index`, counted in samples rather than bytes.
    const auto put = [&](std::size_t index, double value) {
        std::uint8_t* at = packet->data.data() + index * bytes;
        if ((format.mFormatFlags & kAudioFormatFlagIsFloat) == 0) {
            // An integer code is truncated to int64 and its low `bytes` bytes are written least
            // significant first. As int16, 16384 becomes 00 40. As int24, -1 becomes FF FF FF.
            const auto code = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
            for (std::size_t k = 0; k < bytes; ++k) at[k] = static_cast<std::uint8_t>(code >> (8 * k));
        } else if (bytes == 4) {
            const auto single = static_cast<float>(value);
            std::memcpy(at, &single, 4);
        } else {
            std::memcpy(at, &value, 8);
        }
    };
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Interleaved layout uses indices 2i and 2i + 1. Planar layout uses i for left and frames
        // + i for right.
        put(planar ? i : 2 * i, left[i]);
        put(planar ? frames + i : 2 * i + 1, right[i]);
    }
    packet->bufferCount = planar ? 2 : 1;
    // In planar layout the right buffer starts right after the left one's frames * bytes.
    packet->bufferOffset = {0, planar ? static_cast<std::uint32_t>(frames * bytes) : 0};
    packet->bufferChannels = {planar ? 1u : 2u, planar ? 1u : 0u};
    packet->frames = frames;
    // A single packet is sent, so any valid fixed stamps will do.
    packet->sourceStamp = CMTimeMake(1000, 1);
    packet->receiptStamp = CMTimeMake(1002, 1);
    return packet;
}

// Every accepted encoding, interleaved and planar, reaches the converter as the
// decoded samples with anything not finite made silent and the rest clamped to full
// scale (at 48 kHz the converter hands its input on unchanged).
TEST(StereoConverter, StagesUsableSamplesOfEveryEncoding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        AudioFormatFlags kind;
        UInt32 bits;
        std::vector<double> left, right;                // raw values or integer codes
        std::vector<float> expectedLeft, expectedRight;
    } cases[] = {
        {"float32", kAudioFormatFlagIsFloat, 32, {nan, 2.0, -3.0, 0.25}, {inf, -inf, 1.0, -0.5},
         {0.0f, 1.0f, -1.0f, 0.25f}, {0.0f, 0.0f, 1.0f, -0.5f}},
        {"float64", kAudioFormatFlagIsFloat, 64, {nan, 1.5, -1e300, 0.125}, {-inf, 0.75, -0.75, 1e300},
         {0.0f, 1.0f, -1.0f, 0.125f}, {0.0f, 0.75f, -0.75f, 1.0f}},
        {"int16", kAudioFormatFlagIsSignedInteger, 16, {-32768, 32767, 16384, -1}, {0, 1, -16384, 8192},
         {-1.0f, 32767 / 32768.0f, 0.5f, -1 / 32768.0f}, {0.0f, 1 / 32768.0f, -0.5f, 0.25f}},
        {"int24", kAudioFormatFlagIsSignedInteger, 24, {-8388608, 8388607, -1, 4194304}, {1, -4194304, 0, -2097152},
         {-1.0f, static_cast<float>(8388607 * 0x1p-23), -0x1p-23f, 0.5f}, {0x1p-23f, -0.5f, 0.0f, -0.25f}},
        {"int32", kAudioFormatFlagIsSignedInteger, 32, {-2147483648.0, 1073741824, -1, 536870912},
         {-1073741824, 0, 2147483647.0, 1},
         {-1.0f, 0.5f, -0x1p-31f, 0.25f}, {-0.5f, 0.0f, static_cast<float>(2147483647 * 0x1p-31), 0x1p-31f}},
    };
    for (const auto& c : cases) {
        for (const bool planar : {false, true}) {
            const AudioStreamBasicDescription format = sourceFormat(48000, c.kind, c.bits, planar);
            auto converter = std::make_unique<StereoConverter>();
            converter->configure(format);
            Collected out;
            converter->accept(*encodedPacket(format, c.left, c.right), out);
            converter->finish(out);
            // Float equality is exact here because at 48 kHz samples pass through unresampled.
            EXPECT_EQ(out.left, c.expectedLeft) << c.name << (planar ? ", planar" : ", interleaved");
            EXPECT_EQ(out.right, c.expectedRight) << c.name << (planar ? ", planar" : ", interleaved");
        }
    }
}

// A float32 source is staged exactly as the same values given as float64 are: the
// same converted frames, bit for bit, whatever the values (out of range, not
// finite, signed zeros, the smallest ones), interleaved or planar, at 48 kHz and
// resampled.
TEST(StereoConverter, Float32StagingMatchesTheSameValuesAsFloat64) {
    std::vector<double> left, right;
    const double specials[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                               1.0, -1.0, 1.5, -7.0};
    // A 64-bit linear congruential generator with a fixed seed gives the same values every run.
    // `unit` takes the top 53 bits, scaled into [0, 1).
    std::uint64_t state = 99;
    for (int i = 0; i < 4096; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const double unit = static_cast<double>(state >> 11) * 0x1.0p-53;
        // Indices whose remainder mod 97 is below 11 take the eleven special values in turn. All
        // others are uniform in [-1.2, 1.2), so some exceed full scale.
        const double value = i % 97 < 11 ? specials[i % 97] : unit * 2.4 - 1.2;
        (i % 2 == 0 ? left : right).push_back(static_cast<float>(value));
    }
    for (const double rate : {48000.0, 44100.0}) {
        for (const bool planar : {false, true}) {
            SCOPED_TRACE(std::to_string(rate) + (planar ? " Hz, planar" : " Hz, interleaved"));
            // outputs[0] holds the float32 run and outputs[1] the float64 run.
            Collected outputs[2];
            for (const UInt32 bits : {32u, 64u}) {
                const AudioStreamBasicDescription format = sourceFormat(rate, kAudioFormatFlagIsFloat, bits, planar);
                auto converter = std::make_unique<StereoConverter>();
                converter->configure(format);
                Collected& out = outputs[bits == 32 ? 0 : 1];
                converter->accept(*encodedPacket(format, left, right), out);
                converter->finish(out);
            }
            EXPECT_EQ(outputs[0].pcm, outputs[1].pcm);
            ASSERT_EQ(outputs[0].left.size(), outputs[1].left.size());
            // memcmp compares bits, so a -0 against 0 or a differing NaN would fail. EXPECT_EQ on
            // floats would miss both.
            EXPECT_EQ(0, std::memcmp(outputs[0].left.data(), outputs[1].left.data(), outputs[0].left.size() * 4));
            EXPECT_EQ(0, std::memcmp(outputs[0].right.data(), outputs[1].right.data(), outputs[0].right.size() * 4));
        }
    }
}

// The largest source packet (16,384 frames, which fit a slot only as 16-bit stereo) at
// the lowest rate becomes 98,304 frames at 48 kHz: twelve full converter fills in one
// pump, every chunk still stamped exactly.
TEST(StereoConverter, LargestPacketAtTheLowestRateTakesSeveralFills) {
    std::vector<double> left(16384), right(16384);
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Codes are rounded to integers at half of int16 full scale.
        left[i] = std::round(16384 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 8000));
        right[i] = -left[i];
    }
    // 8 kHz to 48 kHz is a factor of 6, so 16384 * 6 = 98304 = 12 * 8192 frames.
    const AudioStreamBasicDescription format = sourceFormat(8000, kAudioFormatFlagIsSignedInteger, 16);
    auto converter = std::make_unique<StereoConverter>();
    converter->configure(format);
    Collected out;
    converter->accept(*encodedPacket(format, left, right), out);
    // Most of the output must arrive during accept itself, not only at finish.
    EXPECT_GE(out.frames, 11u * 8192);
    converter->finish(out);
    // After finish, the exact sixfold count.
    EXPECT_EQ(out.frames, 98304u);
    for (const auto& chunk : out.chunks) {
        EXPECT_EQ(CMTimeCompare(chunk.source, CMTimeMake(1000 * 48000 + static_cast<std::int64_t>(chunk.firstFrame), 48000)),
                  0)
            << "chunk at output frame " << chunk.firstFrame;
    }
}

// A sample that is not finite never reaches the resampler, whose filter would carry
// it into every later frame.
TEST(StereoConverter, NonFiniteSamplesDoNotReachTheResampler) {
    std::vector<float> left(441, 0.25f), right(441, -0.25f);
    // A single non-finite sample in each channel, at different frames.
    left[100] = std::numeric_limits<float>::quiet_NaN();
    right[200] = std::numeric_limits<float>::infinity();
    auto converter = std::make_unique<StereoConverter>();
    converter->configure(sourceFormat(44100));
    Collected out;
    converter->accept(*stereoPacket(left, right, 0, 441, CMTimeMake(1000, 1), CMTimeMake(1002, 1)), out);
    converter->finish(out);
    // 441 frames at 44100 Hz give exactly 480 at 48 kHz, so nothing was lost.
    ASSERT_EQ(out.frames, 480u);
    // Every output frame is checked, since a filter would spread one bad sample across everything
    // after it.
    for (std::size_t j = 0; j < out.left.size(); ++j) {
        ASSERT_TRUE(std::isfinite(out.left[j]) && std::isfinite(out.right[j])) << "output frame " << j;
    }
}

TEST(StereoConverter, RefusesUnusablePackets) {
    const std::vector<float> zeros(16, 0.0f);
    // Builds a fresh, valid 16-frame packet for each case to spoil.
    const auto good = [&] { return stereoPacket(zeros, zeros, 0, 16, CMTimeMake(1000, 1), CMTimeMake(1002, 1)); };
    const std::string badStamp = "macOS supplied an invalid computer audio timestamp.";
    const std::string badLayout = "macOS returned an invalid computer audio channel layout.";
    const struct {
        const char* name;
        std::function<void(Packet&)> spoil;
        std::string failure;
    } cases[] = {
        {"invalid source stamp", [](Packet& p) { p.sourceStamp = kCMTimeInvalid; }, badStamp},
        {"indefinite receipt stamp", [](Packet& p) { p.receiptStamp = kCMTimeIndefinite; }, badStamp},
        {"negative source stamp", [](Packet& p) { p.sourceStamp = CMTimeMake(-1, 1); }, badStamp},
        {"receipt stamp in another epoch", [](Packet& p) { p.receiptStamp = CMTimeMakeWithEpoch(1002, 1, 1); }, badStamp},
        {"oversized", [](Packet& p) { p.frames = 16385; }, "macOS returned an oversized computer audio packet."},
        {"no buffer", [](Packet& p) { p.bufferCount = 0; }, badLayout},
        {"one channel", [](Packet& p) { p.bufferChannels[0] = 1; }, badLayout},
        {"three channels", [](Packet& p) { p.bufferCount = 2; p.bufferChannels = {2, 1}; }, badLayout},
        {"beyond the packet's data", [](Packet& p) { p.bufferOffset[0] = 65536 - 64; }, badLayout},
    };
    for (const auto& c : cases) {
        // A new converter per case, so one refusal cannot affect the next case.
        auto converter = std::make_unique<StereoConverter>();
        converter->configure(sourceFormat(44100));
        auto packet = good();
        c.spoil(*packet);
        Collected out;
        EXPECT_EQ(failureOf([&] { converter->accept(*packet, out); }), c.failure) << c.name;
    }
}

TEST(StereoConverter, ConfigureAcceptsOnlyIntegralStereoRates) {
    const std::string unsupported = "macOS returned an unsupported computer audio format. Recording was not started.";
    auto bigEndian = sourceFormat(48000);
    // A valid float32 stereo format plus the big-endian flag, which gets its own sentence.
    bigEndian.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    const struct {
        const char* name;
        AudioStreamBasicDescription format;
        std::string failure;
    } cases[] = {
        {"mono", sourceFormat(48000, kAudioFormatFlagIsFloat, 32, false, 1), unsupported},
        {"fractional rate", sourceFormat(44100.5), unsupported},
        {"rate within a millionth of an integer", sourceFormat(44100.0000005), "(no failure)"},
        {"int24 source", sourceFormat(96000, kAudioFormatFlagIsSignedInteger, 24), "(no failure)"},
        {"big-endian", bigEndian,
         "The selected application's audio has an unsupported PCM format. Capture was not started."},
    };
    for (const auto& c : cases) {
        auto converter = std::make_unique<StereoConverter>();
        EXPECT_EQ(failureOf([&] { converter->configure(c.format); }), c.failure) << c.name;
    }
}

// A converter call that fails ends the recording with its Core Audio sentence; at
// 48 kHz no conversion property is set, so their failures do not matter.
TEST(StereoConverter, ConverterFailuresNameTheirOperation) {
    // Each case writes a JSON state whose "failures" map pairs an operation name with a status.
    // The expected text is what coreAudioFailureSentence builds for that operation and status.
    harness::ScopedMachine machine;
    const std::vector<float> zeros(441, 0.0f);
    const struct {
        const char* state;
        double rate;
        std::string failure;
    } cases[] = {
        {R"({"failures":{"new":-50}})", 44100, coreAudioFailureSentence(operation::prepareConversion, -50)},
        {R"({"failures":{"setQuality":-50}})", 44100,
         coreAudioFailureSentence(operation::configureConversionQuality, -50)},
        {R"({"failures":{"setPrimeMethod":1718449215}})", 44100,
         coreAudioFailureSentence(operation::configureConversionPriming, 1718449215)},
        {R"({"failures":{"setQuality":-50,"setPrimeMethod":-50}})", 48000, "(no failure)"},
        {R"({"failures":{"fill":560492391}})", 44100, coreAudioFailureSentence(operation::convert, 560492391)},
        {R"({"failures":{"reset":-66}})", 44100, coreAudioFailureSentence(operation::resetConversion, -66)},
    };
    for (const auto& c : cases) {
        machine.write("audiotoolbox", c.state);
        // The whole sequence runs inside failureOf, so a failure in configure, accept or finish is
        // caught alike. The converter is destroyed within the lambda.
        const std::string failure = failureOf([&] {
            auto converter = std::make_unique<StereoConverter>();
            converter->configure(sourceFormat(c.rate));
            Collected out;
            converter->accept(*stereoPacket(zeros, zeros, 0, 441, CMTimeMake(1000, 1), CMTimeMake(1002, 1)), out);
            converter->finish(out);
        });
        // The state is written again for each case.
        EXPECT_EQ(failure, c.failure) << c.state;
    }
}

}  // namespace
