/*
 * Drives PCMConverter with 16-bit AudioPackets through convert and flush and checks the
 * ConvertedPiece buffers it returns. followsRuns is the main check: it compares each piece's start
 * time with runs laid out on a 48 kHz frame clock plus 16 kHz output frames. A converter keeps
 * state between calls, so a packet that continues the previous one extends the same run, while a
 * gap, a rate change on the microphone, or a flush starts a new one. Overlaps are rejected without
 * disturbing that state, and harness::ScopedMachine injects failures into the simulated converter.
 */
#include <speech/PCMConverter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <harness/ScopedMachine.h>

namespace {

using namespace speech;
using avfaudio::AVAudioCommonFormat;
using avfaudio::AVAudioFormat;

// Float32 non-interleaved output at the given rate and channel count, 16 kHz mono by default.
AVAudioFormat analyzerFormat(double rate = 16000, unsigned channels = 1) {
    return *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, rate, channels, false);
}

// A packet of `frames` frames whose bytes are all `byte` (0x20 makes every sample 8,224).
AudioPacket packet(Source source, int rate, int channels, double startMs, std::int64_t frames,
                   std::uint8_t byte = 0) {
    // Two bytes per sample for each channel, so `frames` 16-bit frames in all.
    return AudioPacket{source, rate, channels, startMs,
                       std::vector<std::uint8_t>(static_cast<std::size_t>(frames * channels * 2), byte)};
}

// A system-audio packet starting at a frame of the 48 kHz clock.
AudioPacket systemPacket(std::int64_t startFrame, int rate, int channels, std::int64_t frames, std::uint8_t byte = 0) {
    // At 48 kHz one millisecond is 48 frames, so frame 4,800 becomes startMs 100; odd frames give
    // fractions that a double can't hold exactly.
    return packet(Source::systemAudio, rate, channels, static_cast<double>(startFrame) / 48.0, frames, byte);
}

void append(std::vector<ConvertedPiece>& to, std::vector<ConvertedPiece> pieces) {
    to.insert(to.end(), pieces.begin(), pieces.end());
}

// Prints a CMTime as value/timescale for failure messages.
std::string text(CMTime time) { return std::to_string(time.value) + "/" + std::to_string(time.timescale); }

// Concatenates channel 0 of every piece in order; other channels are not read.
std::vector<float> samples(const std::vector<ConvertedPiece>& pieces) {
    std::vector<float> all;
    for (const auto& piece : pieces)
        all.insert(all.end(), piece.buffer->floatChannelData()[0],
                   piece.buffer->floatChannelData()[0] + piece.buffer->frameLength());
    return all;
}

// An expected run of output: its start on the 48 kHz clock and its 16 kHz frames.
struct Run {
    // Where the run starts, counted in 48 kHz frames.
    std::int64_t startFrame;
    // How many 16 kHz frames the run must produce across all its pieces.
    std::int64_t outputFrames;
};

// Every piece holds 1 to 8,192 frames and starts exactly where the runs say: each run
// at its own start, each later piece of a run right after the frames before it.
testing::AssertionResult followsRuns(const std::vector<ConvertedPiece>& pieces, const std::vector<Run>& runs) {
    // run indexes the expected run, and matched counts the output frames already seen in it.
    std::size_t run = 0;
    std::int64_t matched = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto frames = static_cast<std::int64_t>(pieces[i].buffer->frameLength());
        // Pieces left over after the last run are reported as extra output, as are empty pieces
        // and pieces over 8,192 frames.
        if (run == runs.size() || frames == 0 || frames > 8192)
            return testing::AssertionFailure() << "piece " << i << " of " << frames << " frames is extra output";
        // A piece must start at the run's start plus the frames already matched. For example, a
        // run starting at frame 6,000 whose first piece held 8,192 frames expects its next piece
        // at 6000/48000 + 8192/16000.
        const CMTime expected = CMTimeAdd(CMTimeMake(runs[run].startFrame, 48000), CMTimeMake(matched, 16000));
        if (CMTimeCompare(pieces[i].startTime, expected) != 0)
            return testing::AssertionFailure() << "piece " << i << " starts at " << text(pieces[i].startTime)
                                               << ", expected " << text(expected) << " (run " << run << ")";
        matched += frames;
        // Going past the run's count means a single piece covered more than that run, crossing a
        // gap or a restart.
        if (matched > runs[run].outputFrames)
            return testing::AssertionFailure() << "run " << run << " bridged a gap or the end";
        if (matched == runs[run].outputFrames) {
            ++run;
            matched = 0;
        }
    }
    // Every run must be used up exactly, so missing output fails just as surplus does.
    if (run != runs.size() || matched != 0)
        return testing::AssertionFailure() << "missing output: ended in run " << run << " after " << matched;
    return testing::AssertionSuccess();
}

// Returns the SpeechFailure sentence, or "<accepted>" if convert returned; any other exception
// type passes to the caller.
std::string failureOf(PCMConverter& converter, const AudioPacket& p) {
    try {
        converter.convert(p);
        return "<accepted>";
    } catch (const SpeechFailure& failure) {
        return failure.message;
    }
}

struct InputFormatCase {
    std::string name;
    Source source;
    int rate;
    int channels;
};

void PrintTo(const InputFormatCase& c, std::ostream* os) { *os << c.name; }

class OneSecond : public testing::TestWithParam<InputFormatCase> {};

// At 48 kHz, 125 ms is frame 6,000, and each packet is c.rate / 10 frames, or 100 ms. The ten
// packets must therefore form one unbroken run of 16,000 output frames. Zero input bytes must give
// zero samples.
TEST_P(OneSecond, GivesSixteenThousandFramesFromThePacketsExactStart) {
    const InputFormatCase& c = GetParam();
    PCMConverter converter(analyzerFormat());
    std::vector<ConvertedPiece> pieces;
    // Ten 100 ms packets from 125 ms on, then the end.
    for (int k = 0; k < 10; ++k)
        append(pieces, converter.convert(packet(c.source, c.rate, c.channels, 125 + 100.0 * k, c.rate / 10)));
    append(pieces, converter.flush());
    EXPECT_TRUE(followsRuns(pieces, {{6000, 16000}}));
    for (float sample : samples(pieces)) ASSERT_EQ(sample, 0.0f);

    // One whole second in one packet gives the same, never more.
    PCMConverter whole(analyzerFormat());
    // A converter reused after a flush would start again at the next packet's start, so a fresh
    // one is used for the whole-second packet.
    pieces = whole.convert(packet(c.source, c.rate, c.channels, 0, c.rate));
    append(pieces, whole.flush());
    EXPECT_TRUE(followsRuns(pieces, {{0, 16000}}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, OneSecond,
    testing::Values(InputFormatCase{"Microphone48kMono", Source::microphone, 48000, 1},
                    InputFormatCase{"Microphone48kStereo", Source::microphone, 48000, 2},
                    InputFormatCase{"Microphone16kMono", Source::microphone, 16000, 1},
                    InputFormatCase{"Microphone16kStereo", Source::microphone, 16000, 2},
                    InputFormatCase{"SystemAudio48kStereo", Source::systemAudio, 48000, 2},
                    InputFormatCase{"SystemAudio16kMono", Source::systemAudio, 16000, 1}),
    [](const testing::TestParamInfo<InputFormatCase>& info) { return info.param.name; });

struct OriginCase {
    std::string name;
    std::int64_t startFrame;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }

class SystemAudioClock : public testing::TestWithParam<OriginCase> {};

// At 48 kHz mono, 300 packets make 300 × size input frames and 100 × size output frames. A
// 97-frame packet is not a multiple of 3 input frames per output frame, so the leftover fraction
// must carry into the next packet without a new run.
TEST_P(SystemAudioClock, OddSizedPacketsNeitherRestartNorDrift) {
    const std::int64_t origin = GetParam().startFrame;
    for (const std::int64_t size : {97, 1024}) {
        PCMConverter converter(analyzerFormat());
        std::vector<ConvertedPiece> pieces;
        for (std::int64_t k = 0; k < 300; ++k)
            append(pieces, converter.convert(systemPacket(origin + k * size, 48000, 1, size, 0x20)));
        append(pieces, converter.flush());
        EXPECT_TRUE(followsRuns(pieces, {{origin, 100 * size}})) << size << "-frame packets";
    }
}

// 29,100 input frames at 48 kHz make 9,700 output frames. Cutting them into 97-frame, 1,024-frame
// or single packets must give bit-identical samples, so packet edges must not change the filter
// state or the timing.
TEST_P(SystemAudioClock, TheSameSignalCutDifferentlyConvertsToTheSameSamples) {
    const std::int64_t origin = GetParam().startFrame;
    constexpr std::int64_t frames = 29100;
    std::vector<std::uint8_t> signal(frames * 2);
    for (std::int64_t i = 0; i < frames; ++i) {
        // A sine wave with amplitude 9,000, stored as little-endian 16-bit: low byte first, then
        // high byte.
        const auto sample = static_cast<std::int16_t>(9000 * std::sin(0.05 * static_cast<double>(i)));
        signal[2 * i] = static_cast<std::uint8_t>(sample & 0xff);
        signal[2 * i + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xff);
    }
    std::vector<std::vector<float>> converted;
    for (const std::int64_t size : {std::int64_t{97}, std::int64_t{1024}, frames}) {
        PCMConverter converter(analyzerFormat());
        std::vector<ConvertedPiece> pieces;
        for (std::int64_t at = 0; at < frames; at += size) {
            AudioPacket p = systemPacket(origin + at, 48000, 1, 0);
            // The last packet is shortened to the frames that remain: 29,100 is not a multiple of
            // 97 or 1,024.
            p.data.assign(signal.begin() + 2 * at, signal.begin() + 2 * std::min(frames, at + size));
            append(pieces, converter.convert(p));
        }
        append(pieces, converter.flush());
        converted.push_back(samples(pieces));
    }
    ASSERT_EQ(converted[0].size(), 9700u);
    EXPECT_EQ(converted[0], converted[2]);
    EXPECT_EQ(converted[1], converted[2]);
}

// A second packet starting 1 or 48 frames after the first one ends must begin a new run at its own
// frame, not continue the first. Each 4,800-frame packet gives 1,600 output frames. A second flush
// must return nothing.
TEST_P(SystemAudioClock, AGapRestartsAtTheNextPacketsOwnFrameAndAFlushDrainsOnce) {
    const std::int64_t origin = GetParam().startFrame;
    for (const std::int64_t gap : {1, 48}) {
        PCMConverter converter(analyzerFormat());
        std::vector<ConvertedPiece> pieces = converter.convert(systemPacket(origin, 48000, 2, 4800, 0x20));
        append(pieces, converter.convert(systemPacket(origin + 4800 + gap, 48000, 2, 4800, 0x20)));
        append(pieces, converter.flush());
        EXPECT_TRUE(followsRuns(pieces, {{origin, 1600}, {origin + 4800 + gap, 1600}})) << "gap " << gap;
        EXPECT_TRUE(converter.flush().empty());

        // After a flush the next packet is anchored at its own start.
        const std::int64_t later = origin + 9600 + gap + 1;
        pieces = converter.convert(systemPacket(later, 48000, 1, 4800));
        append(pieces, converter.flush());
        EXPECT_TRUE(followsRuns(pieces, {{later, 1600}})) << "after the flush, gap " << gap;
    }
}

TEST(PCMConverter, SystemAudioFormatChangesKeepTheExactFrameClock) {
    // From zero, and from one second before the seven-day bound (29,030,400,000 frames).
    for (const std::int64_t origin : {std::int64_t{0}, std::int64_t{29030352000}}) {
        struct Format {
            int rate;
            int channels;
        };
        PCMConverter converter(analyzerFormat());
        std::vector<ConvertedPiece> pieces;
        std::int64_t frame = origin;
        // Every packet lasts 100 ms, so the start moves 4,800 frames on the 48 kHz clock whatever
        // the packet's rate. Changing rate or channel count on system audio must keep one run of 4
        // × 1,600 = 6,400 frames.
        for (const Format f : {Format{48000, 1}, Format{16000, 2}, Format{48000, 2}, Format{16000, 1}}) {
            append(pieces, converter.convert(systemPacket(frame, f.rate, f.channels, f.rate / 10)));
            frame += 4800;
        }
        append(pieces, converter.flush());
        EXPECT_TRUE(followsRuns(pieces, {{origin, 6400}})) << "from frame " << origin;
    }
}

TEST_P(SystemAudioClock, OneFrameEarlyIsRejectedWhileFloatingPointNoiseContinues) {
    const std::int64_t origin = GetParam().startFrame;
    PCMConverter converter(analyzerFormat());
    std::vector<ConvertedPiece> pieces = converter.convert(systemPacket(origin, 48000, 1, 4800));
    // Starting 1 frame or 48 frames before the previous packet's end is an overlap and gets the
    // rejection sentence.
    for (const std::int64_t overlap : {1, 48})
        EXPECT_EQ(failureOf(converter, systemPacket(origin + 4800 - overlap, 48000, 1, 4800)),
                  "Overlapping or out-of-order speech audio was rejected.")
            << overlap << " frames early";
    // The rejections changed nothing: a start off by noise alone continues the segment.
    AudioPacket noisy = systemPacket(origin + 4800, 48000, 1, 4800);
    // Moves startMs down by one floating-point step, far less than a frame, and the segment must
    // still continue.
    noisy.startMs = std::nextafter(noisy.startMs, 0.0);
    append(pieces, converter.convert(noisy));
    append(pieces, converter.flush());
    EXPECT_TRUE(followsRuns(pieces, {{origin, 3200}}));
}

// Near the end of the seven-day timeline (29,030,400,000 frames).
INSTANTIATE_TEST_SUITE_P(Origins, SystemAudioClock,
                         testing::Values(OriginCase{"AtZero", 0}, OriginCase{"NearTheSevenDayBound", 29029920001}),
                         [](const testing::TestParamInfo<OriginCase>& info) { return info.param.name; });

// Packets at 500, 600, 700 and 800 ms sit at frames 24,000, 28,800, 33,600 and 38,400 (ms × 48).
// On the microphone each rate change opens a new run, and each 100 ms packet still gives 1,600
// output frames.
TEST(PCMConverter, RateChangesStartSegmentsThatTogetherKeepTheDuration) {
    PCMConverter converter(analyzerFormat());
    std::vector<ConvertedPiece> pieces;
    const int rates[] = {48000, 16000, 48000, 16000};
    for (int k = 0; k < 4; ++k)
        append(pieces, converter.convert(packet(Source::microphone, rates[k], 1, 500 + 100.0 * k, rates[k] / 10)));
    append(pieces, converter.flush());
    EXPECT_TRUE(followsRuns(pieces, {{24000, 1600}, {28800, 1600}, {33600, 1600}, {38400, 1600}}));
}

struct JitterCase {
    std::string name;
    double offsetMs;  // from where the previous packet ended
    std::vector<Run> runs;  // empty: rejected as overlapping
};

void PrintTo(const JitterCase& c, std::ostream* os) { *os << c.name; }

class MicrophoneJitter : public testing::TestWithParam<JitterCase> {};

// The second packet starts 100 ms plus the offset. An offset up to ±1.1 ms continues one
// 3,200-frame run. 1.2 ms early is an overlap and is rejected. 1.2 ms late starts a new run at
// 101.2 ms: 101.2 × 48 = 4,857.6, which rounds to 4,858.
TEST_P(MicrophoneJitter, IsToleratedUpToOnePointOneMilliseconds) {
    const JitterCase& c = GetParam();
    PCMConverter converter(analyzerFormat());
    std::vector<ConvertedPiece> pieces = converter.convert(packet(Source::microphone, 48000, 1, 0, 4800));
    const AudioPacket second = packet(Source::microphone, 48000, 1, 100 + c.offsetMs, 4800);
    if (c.runs.empty()) {
        EXPECT_EQ(failureOf(converter, second), "Overlapping or out-of-order speech audio was rejected.");
        return;
    }
    append(pieces, converter.convert(second));
    append(pieces, converter.flush());
    EXPECT_TRUE(followsRuns(pieces, c.runs));
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, MicrophoneJitter,
    testing::Values(JitterCase{"OnTime", 0, {{0, 3200}}}, JitterCase{"EarlyByOnePointOne", -1.1, {{0, 3200}}},
                    JitterCase{"LateByOnePointOne", 1.1, {{0, 3200}}}, JitterCase{"EarlyByOnePointTwo", -1.2, {}},
                    JitterCase{"LateByOnePointTwo", 1.2, {{0, 1600}, {4858 /* 101.2 ms, rounded */, 1600}}}),
    [](const testing::TestParamInfo<JitterCase>& info) { return info.param.name; });

// The 16 kHz stereo packet at 101 ms changes format and starts a new run at 101 × 48 = 4,848. It
// ends at 201 ms, so the next packet at 200 ms is 1 ms early against that new end, within
// tolerance, and the run grows to 3,200 frames.
TEST(PCMConverter, MicrophoneJitterAfterAFormatChangeFollowsTheNewAnchor) {
    PCMConverter converter(analyzerFormat());
    std::vector<ConvertedPiece> pieces = converter.convert(packet(Source::microphone, 48000, 1, 0, 4800));
    append(pieces, converter.convert(packet(Source::microphone, 16000, 2, 101, 1600)));
    append(pieces, converter.convert(packet(Source::microphone, 16000, 2, 200, 1600)));
    append(pieces, converter.flush());
    EXPECT_TRUE(followsRuns(pieces, {{0, 1600}, {4848, 3200}}));
}

// Both channels carry the same 8,224, so their average is 8224 / 32768 ≈ 0.251, the level checked
// away from the edges.
TEST(PCMConverter, DownMixesStereoByAveraging) {
    PCMConverter converter(analyzerFormat());
    std::vector<ConvertedPiece> pieces = converter.convert(systemPacket(0, 48000, 2, 4800, 0x20));
    append(pieces, converter.flush());
    const auto mono = samples(pieces);
    ASSERT_EQ(mono.size(), 1600u);
    for (std::size_t i = 0; i < mono.size(); ++i) ASSERT_TRUE(std::isfinite(mono[i]) && std::abs(mono[i]) < 1) << i;
    // Away from the edges of the filter, the level of the steady input.
    for (std::size_t i = 32; i < 1568; ++i) ASSERT_TRUE(mono[i] > 0.24f && mono[i] < 0.26f) << i << ": " << mono[i];
}

// The request is 2 s × 768,000 = 1,536,000 output frames, and 1,536,000 / 8,192 = 187.5 rounds up
// to 188 passes.
TEST(PCMConverter, RefusesToRunPastItsBoundedWork) {
    // Two seconds of 16 kHz at 768 kHz would take 188 full passes.
    PCMConverter converter(analyzerFormat(768000));
    EXPECT_EQ(failureOf(converter, packet(Source::microphone, 16000, 1, 0, 32000)),
              "Speech audio conversion exceeded its bounded work limit.");
}

// Mono input must be copied to both channels of a stereo float format. An interleaved Int16 format
// must keep the raw 8,224 without scaling.
TEST(PCMConverter, AMicrophonePacketFillsEveryChannelOfTheAnalyzerFormatInEitherSampleType) {
    // 0x20 bytes: every input sample is 8,224, so every output sample is too.
    PCMConverter stereo(analyzerFormat(16000, 2));
    std::vector<ConvertedPiece> pieces = stereo.convert(packet(Source::microphone, 16000, 1, 0, 1600, 0x20));
    append(pieces, stereo.flush());
    ASSERT_TRUE(followsRuns(pieces, {{0, 1600}}));
    for (const ConvertedPiece& piece : pieces)
        for (std::size_t channel = 0; channel < 2; ++channel)
            for (std::size_t frame = 0; frame < piece.buffer->frameLength(); ++frame)
                ASSERT_EQ(piece.buffer->floatChannelData()[channel][frame], 8224 / 32768.0f) << channel;

    PCMConverter integers(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 1, true));
    pieces = integers.convert(packet(Source::microphone, 16000, 1, 0, 1600, 0x20));
    append(pieces, integers.flush());
    ASSERT_TRUE(followsRuns(pieces, {{0, 1600}}));
    for (const ConvertedPiece& piece : pieces)
        for (std::size_t frame = 0; frame < piece.buffer->frameLength(); ++frame)
            ASSERT_EQ(piece.buffer->int16ChannelData()[0][frame], 8224);
}

// Failures of the simulated Mac's converter.
class SimulatedConverterFaults : public testing::Test {
protected:
    // Each test gets its own machine, and the test writes failure settings into it.
    harness::ScopedMachine machine_;
};

// Constructing the converter does not fail; the creation failure comes out of convert with its own
// sentence. After the setting changes to a fill failure, the same converter reaches the fill step,
// and that error keeps its -108 code as an AVAudioError.
TEST_F(SimulatedConverterFaults, ACreationFailureHasItsSentenceAndAConversionFailureComesThroughUnchanged) {
    machine_.write("audiotoolbox", R"({"failures": {"new": -50}})");
    PCMConverter converter(analyzerFormat());
    EXPECT_EQ(failureOf(converter, packet(Source::microphone, 48000, 1, 0, 4800)),
              "Could not create the on-device speech audio converter.");

    machine_.write("audiotoolbox", R"({"failures": {"fill": -108}})");
    try {
        converter.convert(packet(Source::microphone, 48000, 1, 0, 4800));
        ADD_FAILURE() << "converted";
    } catch (const avfaudio::AVAudioError& error) {
        EXPECT_EQ(error.code(), -108);
    }
}

}  // namespace
