/*
 * Tests the converter by collecting every sample it writes over a stream of calls and comparing
 * counts and values with ones worked out by hand. Driver owns a converter and an output buffer.
 * feed offers one packet and then reports no data for now, while end reports end of stream; both
 * call convert again and again until it stops returning haveData, appending each call's frames
 * interleaved. convertInPackets splits an interleaved Int16 signal into packets, feeds each one
 * and ends the stream, so a test reads the whole result from the driver. The tests cover rate
 * changes, channel mapping, sample-type conversion, the status sequence, a format mismatch and
 * failures injected through a scoped machine.
 */
#include <avfaudio/AVAudioConverter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <harness/ScopedMachine.h>

namespace {

using namespace avfaudio;

// Dereferences the optional without a check, so callers must pass only rates and channel counts
// that make accepts.
AVAudioFormat int16Format(double rate, unsigned channels) {
    return *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, rate, channels, true);
}

AVAudioFormat floatFormat(double rate, unsigned channels, bool interleaved = true) {
    return *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, rate, channels, interleaved);
}

// Interleaved PCM16: a 440 Hz tone on the first channel and 1 kHz on the second.
std::vector<std::int16_t> tone(double rate, unsigned channels, std::size_t frames) {
    std::vector<std::int16_t> samples(frames * channels);
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (unsigned channel = 0; channel < channels; ++channel) {
            // Channels past the second repeat the 1 kHz tone.
            const double hz = channel == 0 ? 440.0 : 1000.0;
            // An amplitude of 12000 stays inside the Int16 range, so the cast cannot overflow.
            samples[frame * channels + channel] =
                static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * hz * double(frame) / rate));
        }
    return samples;
}

// Wraps frames already laid out as interleaved Int16; all of them are copied into list buffer 0 at
// 2 bytes per sample, so the format must be interleaved Int16.
std::shared_ptr<AVAudioPCMBuffer> int16Buffer(const AVAudioFormat& format, const std::int16_t* samples,
                                              std::size_t frames) {
    auto buffer = AVAudioPCMBuffer::make(format, static_cast<AVAudioFrameCount>(frames));
    // The length equals the capacity, so the converter sees the whole packet.
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(frames));
    std::memcpy(buffer->mutableAudioBufferList()->mBuffers[0].mData, samples, frames * format.channelCount() * 2);
    return buffer;
}

// Drives a converter as the speech program does: each packet is handed over once and
// converted until the input runs dry; at the end the stream is ended and drained.
class Driver {
public:
    // converter_ is null when make fails; run then records a test failure instead of dereferencing
    // it.
    Driver(const AVAudioFormat& from, const AVAudioFormat& to, AVAudioFrameCount outputCapacity = 8192)
        : converter_(AVAudioConverter::make(from, to)), output_(AVAudioPCMBuffer::make(to, outputCapacity)) {}

    AVAudioConverter& converter() { return *converter_; }

    // Returns the statuses of the calls it made.
    std::vector<AVAudioConverterOutputStatus> feed(std::shared_ptr<AVAudioPCMBuffer> packet) {
        // The packet is handed over only on the first request: std::exchange empties the captured
        // pointer, so later requests within the same feed report noDataNow. A null packet makes
        // every request report noDataNow.
        return run([&](AVAudioConverterInputStatus* status) {
            *status = packet ? AVAudioConverterInputStatus::haveData : AVAudioConverterInputStatus::noDataNow;
            return std::exchange(packet, nullptr);
        });
    }
    std::vector<AVAudioConverterOutputStatus> end() {
        // Every request reports end of stream and gives no buffer, so the converter drains what it
        // still holds.
        return run([](AVAudioConverterInputStatus* status) {
            *status = AVAudioConverterInputStatus::endOfStream;
            return std::shared_ptr<AVAudioPCMBuffer>();
        });
    }

    // Interleaved, of a float32 output and of an int16 output.
    const std::vector<float>& samples() const { return samples_; }
    const std::vector<std::int16_t>& ints() const { return ints_; }
    // A given output format fills only one of the two vectors, so the sum counts that one's
    // samples; dividing by the channel count gives frames.
    std::size_t frames() const { return (samples_.size() + ints_.size()) / output_->format().channelCount(); }

private:
    // Calls convert until a status other than haveData comes back, appending each call's output
    // after the previous call's; the statuses returned let tests check the sequence.
    template <typename Input>
    std::vector<AVAudioConverterOutputStatus> run(Input input) {
        std::vector<AVAudioConverterOutputStatus> statuses;
        if (!converter_) {
            ADD_FAILURE() << "the converter could not be made";
            return statuses;
        }
        for (;;) {
            // A fresh error slot for each call, so any message printed belongs to that call.
            std::optional<AVAudioError> error;
            const auto status = converter_->convert(*output_, &error, [&](AVAudioPacketCount, auto* s) { return input(s); });
            statuses.push_back(status);
            EXPECT_NE(status, AVAudioConverterOutputStatus::error) << (error ? error->what() : "");
            const AVAudioFormat& format = output_->format();
            // The output buffer is reused across calls, so each call's frames are copied out
            // before the next call overwrites them.
            for (std::size_t frame = 0; frame < output_->frameLength(); ++frame)
                for (std::size_t channel = 0; channel < format.channelCount(); ++channel) {
                    // Index of the frame within a channel: stride is the channel count for
                    // interleaved output and 1 otherwise, so frame 3 of interleaved stereo is at 6
                    // from each channel's start.
                    const std::size_t at = frame * output_->stride();
                    // Whichever accessor is non-null decides the vector, since the other one
                    // returns null for this format.
                    if (const auto ints = output_->int16ChannelData())
                        ints_.push_back(ints[channel][at]);
                    else
                        samples_.push_back(output_->floatChannelData()[channel][at]);
                }
            // Stops on any status other than haveData; the limit of 1000 calls stops a converter
            // that keeps returning haveData.
            if (status != AVAudioConverterOutputStatus::haveData || statuses.size() > 1000) return statuses;
        }
    }

    std::unique_ptr<AVAudioConverter> converter_;
    std::shared_ptr<AVAudioPCMBuffer> output_;
    std::vector<float> samples_;
    std::vector<std::int16_t> ints_;
};

// Like int16Buffer, but for interleaved Float32; the frame count is the sample count divided by
// the channel count.
std::shared_ptr<AVAudioPCMBuffer> floatBuffer(const AVAudioFormat& format, const std::vector<float>& samples) {
    const std::size_t frames = samples.size() / format.channelCount();
    auto buffer = AVAudioPCMBuffer::make(format, static_cast<AVAudioFrameCount>(frames));
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(frames));
    std::memcpy(buffer->mutableAudioBufferList()->mBuffers[0].mData, samples.data(), samples.size() * sizeof(float));
    return buffer;
}

// Converts `signal` handed over in packets of `packetFrames` frames, then ends the
// stream; `driver` holds the output.
void convertInPackets(Driver& driver, const AVAudioFormat& from, const std::vector<std::int16_t>& signal,
                      std::size_t packetFrames, bool idleCallsBetweenPackets = false) {
    const std::size_t channels = from.channelCount();
    const std::size_t frames = signal.size() / channels;
    // The last packet takes the remainder: 48000 frames in packets of 97 give 494 full packets and
    // one of 82.
    for (std::size_t at = 0; at < frames; at += packetFrames) {
        const std::size_t n = std::min(packetFrames, frames - at);
        driver.feed(int16Buffer(from, signal.data() + at * channels, n));
        if (idleCallsBetweenPackets) {
            // With idle calls, feeding nullptr after each packet must end with inputRanDry.
            EXPECT_EQ(driver.feed(nullptr).back(), AVAudioConverterOutputStatus::inputRanDry);
        }
    }
    // Ending the stream drains what the converter still holds.
    driver.end();
}

// Returns only the Float32 samples, so the target format must be Float32.
std::vector<float> convertInPackets(const AVAudioFormat& from, const AVAudioFormat& to,
                                    const std::vector<std::int16_t>& signal, std::size_t packetFrames,
                                    bool idleCallsBetweenPackets = false) {
    Driver driver(from, to);
    convertInPackets(driver, from, signal, packetFrames, idleCallsBetweenPackets);
    return driver.samples();
}

TEST(AVAudioConverter, OutputDoesNotDependOnHowTheInputIsDivided) {
    const AVAudioFormat from = int16Format(48000, 2);
    const AVAudioFormat to = floatFormat(16000, 1);
    const auto signal = tone(48000, 2, 48000);
    // A packet size equal to the whole signal makes one packet, which is the reference; 48000
    // frames at a third of the rate give 16000.
    const auto whole = convertInPackets(from, to, signal, 48000);
    ASSERT_EQ(whole.size(), 16000u);
    // Exact equality: the way the input is split may not change any output sample.
    EXPECT_EQ(convertInPackets(from, to, signal, 97), whole);
    EXPECT_EQ(convertInPackets(from, to, signal, 1024), whole);
    // A call that finds no input for now changes nothing of what follows.
    EXPECT_EQ(convertInPackets(from, to, signal, 1024, true), whole);
}

// inputFrames at inputRate, handed over in packets of packetFrames, must yield outputFrames at
// outputRate.
struct LengthCase {
    std::string name;
    double inputRate;
    double outputRate;
    std::size_t inputFrames;
    std::size_t packetFrames;
    std::size_t outputFrames;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ExactLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ExactLength, EndOfStreamGivesTheInputsDurationAtTheOutputRateRounded) {
    const LengthCase& c = GetParam();
    const auto signal = tone(c.inputRate, 1, c.inputFrames);
    const auto out = convertInPackets(int16Format(c.inputRate, 1), floatFormat(c.outputRate, 1), signal, c.packetFrames);
    EXPECT_EQ(out.size(), c.outputFrames);
}

// The expected length is inputFrames * outputRate / inputRate, rounded to nearest: 4801 / 3 =
// 1600.33 gives 1600, 4802 / 3 = 1600.67 gives 1601, one frame gives 0.33 and so 0, two frames
// give 1. The last case passes 20000 frames through the 8192-frame output buffer, so it needs
// several calls.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ExactLength,
    testing::Values(LengthCase{"OneSecondDownToAThird", 48000, 16000, 48000, 4800, 16000},
                    LengthCase{"ThirdOfAFrameRoundsDown", 48000, 16000, 4801, 4801, 1600},
                    LengthCase{"TwoThirdsOfAFrameRoundsUp", 48000, 16000, 4802, 1000, 1601},
                    LengthCase{"OneFrame", 48000, 16000, 1, 1, 0},
                    LengthCase{"TwoFrames", 48000, 16000, 2, 1, 1},
                    LengthCase{"EqualRatesCopy", 16000, 16000, 1234, 97, 1234},
                    LengthCase{"LongerThanOneOutputBuffer", 16000, 16000, 20000, 20000, 20000}),
    [](const testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

TEST(AVAudioConverter, EqualRatesGiveTheSamplesScaledToPlusMinusOne) {
    // Int16 to Float32 divides by 32768: 16384 gives 0.5, -32768 gives -1, and 32767 stays just
    // below 1.
    const std::vector<std::int16_t> samples{0, 16384, -32768, 32767, -1};
    const auto out = convertInPackets(int16Format(16000, 1), floatFormat(16000, 1), samples, 2);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f}));
}

TEST(AVAudioConverter, DownMixesStereoToMonoByAveraging) {
    std::vector<std::int16_t> stereo;
    for (int frame = 0; frame < 100; ++frame) stereo.insert(stereo.end(), {16384, std::int16_t(-8192 + frame)});
    const auto out = convertInPackets(int16Format(16000, 2), floatFormat(16000, 1), stereo, 33);
    ASSERT_EQ(out.size(), 100u);
    // The mono sample is the average of the channels over 32768, which is their sum over 65536:
    // frame 0 gives (16384 - 8192) / 65536 = 0.125.
    for (int frame = 0; frame < 100; ++frame) EXPECT_EQ(out[frame], (16384 + (-8192 + frame)) / 65536.0f) << frame;

    // At 48 kHz to 16 kHz a steady pair of channels gives their average after the edges.
    const std::vector<std::int16_t> steady(2 * 4800, 0x2020);
    const auto resampled = convertInPackets(int16Format(48000, 2), floatFormat(16000, 1), steady, 4800);
    ASSERT_EQ(resampled.size(), 1600u);
    // The first and last 32 output frames, near the stream's edges, are left out; the rest must
    // lie within 0.005 of the constant's Float32 value.
    for (std::size_t i = 32; i < 1568; ++i) EXPECT_NEAR(resampled[i], 0x2020 / 32768.0, 0.005) << i;
}

TEST(AVAudioConverter, KeepsStereoAsStereoInEitherLayout) {
    const auto signal = tone(16000, 2, 300);
    for (const bool interleaved : {true, false}) {
        const auto out = convertInPackets(int16Format(16000, 2), floatFormat(16000, 2, interleaved), signal, 128);
        ASSERT_EQ(out.size(), signal.size());
        // The output is compared interleaved in both layouts, because run reads each channel
        // through its own pointer and the stride.
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], signal[i] / 32768.0f) << i;
    }
}

// Channels mapped at equal rates, so the samples are exact; sample values in units of
// 1/32768 (an int16 sample's float).
struct MappingCase {
    std::string name;
    unsigned inChannels;
    unsigned outChannels;
    std::vector<std::int16_t> input;  // interleaved
    std::vector<float> output;        // interleaved, in int16 units
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class ChannelMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(ChannelMapping, MapsChannelsTheDefaultWayInEitherOutputLayout) {
    const MappingCase& c = GetParam();
    for (const bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "non-interleaved");
        // Each case runs for both output layouts, and packets of 2 frames force several calls.
        const auto out = convertInPackets(int16Format(16000, c.inChannels),
                                          floatFormat(16000, c.outChannels, interleaved), c.input, 2);
        ASSERT_EQ(out.size(), c.output.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], c.output[i] / 32768.0f) << i;
    }
}

// Averages: (100 + 200 + 300 + 400) / 4 = 250, (-1 - 2 - 3 - 5) / 4 = -2.75, (3 + 6 - 3) / 3 = 2,
// and four samples of 32767 stay 32767. Going up from two channels keeps both and zeroes the rest;
// going down from more than two keeps the first ones.
INSTANTIATE_TEST_SUITE_P(
    Counts, ChannelMapping,
    testing::Values(
        MappingCase{"MonoToStereoRepeatsTheChannel", 1, 2, {100, -200, 300}, {100, 100, -200, -200, 300, 300}},
        MappingCase{"MonoToFourRepeatsTheChannel", 1, 4, {100, -32768}, {100, 100, 100, 100, -32768, -32768, -32768, -32768}},
        MappingCase{"FourToMonoAverages", 4, 1, {100, 200, 300, 400, -1, -2, -3, -5, 32767, 32767, 32767, 32767},
                    {250, -2.75f, 32767}},
        MappingCase{"ThreeToMonoAverages", 3, 1, {3, 6, -3}, {2}},
        MappingCase{"StereoToFourKeepsBothAndSilencesTheRest", 2, 4, {100, 200, -300, -400},
                    {100, 200, 0, 0, -300, -400, 0, 0}},
        MappingCase{"FourToStereoKeepsTheFirstTwo", 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 5, 6}},
        MappingCase{"FourToThreeKeepsTheFirstThree", 4, 3, {1, 2, 3, 4}, {1, 2, 3}}),
    [](const testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

TEST(AVAudioConverter, MonoToFourChannelsAtAnotherRateGivesTheSameSamplesInEach) {
    const AVAudioFormat from = int16Format(48000, 1);
    const auto signal = tone(48000, 1, 4800);
    const auto mono = convertInPackets(from, floatFormat(16000, 1), signal, 480);
    // Non-interleaved four-channel output must hold exactly the mono result in every channel.
    const auto four = convertInPackets(from, floatFormat(16000, 4, false), signal, 480);
    ASSERT_EQ(mono.size(), 1600u);
    ASSERT_EQ(four.size(), 4 * mono.size());
    for (std::size_t frame = 0; frame < mono.size(); ++frame)
        for (std::size_t channel = 0; channel < 4; ++channel) EXPECT_EQ(four[frame * 4 + channel], mono[frame]) << frame;
}

// Float32 to Int16 multiplies by 32768, rounds halves to even, clamps to the Int16 range and turns
// NaN into 0.
TEST(AVAudioConverter, IntegerOutputIsTheFloatScaledRoundedAndClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Halves round to even: 0.5 and -0.5 units to 0, 1.5 units to 2.
    const std::vector<float> input{0.0f,          0.5f,         -1.0f,          1.0f,  1.5f,
                                   -1.5f,         0.5f / 32768, 1.5f / 32768,   -0.5f / 32768,
                                   -2.5f / 32768, nan,          32767.5f / 32768, 0.2f / 32768};
    // 1.0 gives 32768, clamped to 32767; -1.5 gives -49152, clamped to -32768; 32767.5 units round
    // to the even 32768 and clamp to 32767.
    const std::vector<std::int16_t> expected{0, 16384, -32768, 32767, 32767, -32768, 0, 2, 0, -2, 0, 32767, 0};
    for (const bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "non-interleaved");
        const AVAudioFormat from = floatFormat(16000, 1);
        Driver driver(from, *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 1, interleaved));
        // One packet and then the end; at equal rates each input sample maps to one output sample.
        driver.feed(floatBuffer(from, input));
        driver.end();
        EXPECT_EQ(driver.ints(), expected);
    }
}

TEST(AVAudioConverter, IntegerOutputKeepsIntegerInputExactAndMapsItsChannels) {
    const auto signal = tone(16000, 2, 300);
    Driver stereo(int16Format(16000, 2), int16Format(16000, 2));
    convertInPackets(stereo, int16Format(16000, 2), signal, 128);
    // At equal rates and channel counts, Int16 output returns the input unchanged.
    EXPECT_EQ(stereo.ints(), signal);

    // Non-interleaved, at a third of the rate, from mono: four equal channels of the
    // resampled signal, each one the float output made integer.
    const AVAudioFormat from = int16Format(48000, 1);
    const auto mono = tone(48000, 1, 4800);
    const auto floats = convertInPackets(from, floatFormat(16000, 1), mono, 480);
    Driver four(from, *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 4, false));
    convertInPackets(four, from, mono, 480);
    ASSERT_EQ(four.ints().size(), 4 * floats.size());
    for (std::size_t frame = 0; frame < floats.size(); ++frame)
        for (std::size_t channel = 0; channel < 4; ++channel)
            EXPECT_EQ(four.ints()[frame * 4 + channel], static_cast<std::int16_t>(std::nearbyint(floats[frame] * 32768)))
                << frame;
}

TEST(AVAudioConverter, ReportsEachStageOfTheStream) {
    // An output capacity of 1000 frames makes the 2000 expected frames span two calls.
    Driver driver(int16Format(48000, 1), floatFormat(16000, 1), 1000);
    const auto signal = tone(48000, 1, 6000);
    // 2,000 output frames fill two buffers of 1,000 but the filter holds back the last
    // few until the end, so the second call runs dry.
    EXPECT_EQ(driver.feed(int16Buffer(driver.converter().inputFormat(), signal.data(), 6000)),
              (std::vector{AVAudioConverterOutputStatus::haveData, AVAudioConverterOutputStatus::inputRanDry}));
    EXPECT_EQ(driver.end().back(), AVAudioConverterOutputStatus::endOfStream);
    EXPECT_EQ(driver.frames(), 2000u);
    // After the end of the stream nothing more comes until reset.
    EXPECT_EQ(driver.feed(int16Buffer(driver.converter().inputFormat(), signal.data(), 6000)),
              std::vector{AVAudioConverterOutputStatus::endOfStream});
    // The unchanged frame count shows that nothing was written after the end.
    EXPECT_EQ(driver.frames(), 2000u);
    // reset clears the ended state, so the same 6000 frames give another 2000.
    driver.converter().reset();
    driver.feed(int16Buffer(driver.converter().inputFormat(), signal.data(), 6000));
    driver.end();
    EXPECT_EQ(driver.frames(), 4000u);
}

TEST(AVAudioConverter, AnInputBufferOfAnotherFormatIsAnError) {
    auto converter = AVAudioConverter::make(int16Format(48000, 1), floatFormat(16000, 1));
    auto output = AVAudioPCMBuffer::make(floatFormat(16000, 1), 100);
    const std::vector<std::int16_t> samples(96, 0);
    std::optional<AVAudioError> error;
    // The output matches the converter's Float32 16 kHz format, but the input is 16 kHz Int16
    // instead of 48 kHz.
    const auto status = converter->convert(*output, &error, [&](AVAudioPacketCount, AVAudioConverterInputStatus* s) {
        *s = AVAudioConverterInputStatus::haveData;
        return int16Buffer(int16Format(16000, 1), samples.data(), 96);
    });
    EXPECT_EQ(status, AVAudioConverterOutputStatus::error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), static_cast<OSStatus>(fourCharCode("fmt?")));
    // The message is the text describe builds for the code.
    EXPECT_STREQ(error->what(), "The operation couldn\u2019t be completed. (OSStatus error 1718449215.)");
}

// The simulated Mac's converter faults reach this converter through the one below.
class SimulatedConverterFaults : public testing::Test {
protected:
    harness::ScopedMachine machine_;
};

TEST_F(SimulatedConverterFaults, CreationAndConversionFailuresComeThrough) {
    // The test writes its failure settings into the machine under the audiotoolbox key; with a
    // failure on "new", make returns null.
    machine_.write("audiotoolbox", R"({"failures": {"new": -50}})");
    EXPECT_FALSE(AVAudioConverter::make(int16Format(48000, 1), floatFormat(16000, 1)));

    // With a failure on "fill", creation succeeds and convert returns error with that code, though
    // the input only reports end of stream.
    machine_.write("audiotoolbox", R"({"failures": {"fill": -108}})");
    auto converter = AVAudioConverter::make(int16Format(48000, 1), floatFormat(16000, 1));
    ASSERT_TRUE(converter);
    auto output = AVAudioPCMBuffer::make(floatFormat(16000, 1), 100);
    std::optional<AVAudioError> error;
    const auto status = converter->convert(*output, &error, [](AVAudioPacketCount, AVAudioConverterInputStatus* s) {
        *s = AVAudioConverterInputStatus::endOfStream;
        return std::shared_ptr<AVAudioPCMBuffer>();
    });
    EXPECT_EQ(status, AVAudioConverterOutputStatus::error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -108);
}

}  // namespace
