/*
 * Checks the audio a tap actually delivers, sample by sample, against tones computed here.
 * TapFormat checks the tap's and device's stream descriptions and the buffer layout for each
 * sample format, then compares the recorded tones. TapHearing checks which processes a mixdown or
 * global tap includes. TapChanges covers a description set while running, processes starting and
 * exiting, and a process that plays a WAV file. Every comparison goes through expectChannel or
 * settlesOn. These take the expected value from the cycle's input sample time plus the frame
 * offset, so they do not depend on when recording began.
 */
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "HalTestSupport.h"

namespace coreaudio::testing {
namespace {

struct Tone {
    double frequency;
    double amplitude;
};

// The phase is reduced to one period with fmod before sin. For example, at frame 48 with 1000 Hz
// at 48000 Hz, the phase is 1.0, which becomes 0, giving 0.
double toneAt(const Tone& tone, double frame, double rate) {
    return tone.amplitude * std::sin(2 * std::numbers::pi * std::fmod(frame * tone.frequency / rate, 1.0));
}

// The largest error a sample format allows for a value in [-1, 1].
double tolerance(const AudioStreamBasicDescription& format) {
    // Integer formats allow one step of the signed scale. For int16 that is ldexp(1, -15), about
    // 3.05e-5, and for int24 it is 2^-23. The extra 1e-12 absorbs rounding in the double
    // comparison.
    if (format.mFormatFlags & kAudioFormatFlagIsFloat) return format.mBitsPerChannel == 32 ? 1e-6 : 1e-12;
    return std::ldexp(1.0, -static_cast<int>(format.mBitsPerChannel) + 1) + 1e-12;
}

// Every recorded frame of `channel` must equal `expected` at the cycle's sample time.
template <typename Expected>
void expectChannel(const std::vector<Cycle>& cycles, const AudioStreamBasicDescription& format, std::size_t channel,
                   Expected expected) {
    // Keeps only the largest deviation over all cycles and frames, so one failure message reports
    // the worst case.
    double worst = 0;
    for (const Cycle& cycle : cycles) {
        // The expected value comes from mSampleTime, so a cycle without a valid sample time cannot
        // be checked.
        ASSERT_TRUE(cycle.input.mFlags & kAudioTimeStampSampleTimeValid);
        for (std::size_t frame = 0; frame < framesIn(cycle, format); ++frame) {
            const double want = expected(cycle.input.mSampleTime + static_cast<double>(frame));
            worst = std::max(worst, std::abs(sampleAt(cycle, format, frame, channel) - want));
        }
    }
    EXPECT_LE(worst, tolerance(format)) << "channel " << channel;
}

// ---------------------------------------------------------------------------------
// The tap's stream format, and the tone in it, for each sample format and layout.

struct FormatCase {
    // sampleFormat is the name written into the state, and flags and bits are the values the tap
    // must report for it.
    const char* sampleFormat;
    bool interleaved;
    double rate;
    UInt32 channels;
    UInt32 flags;  // expected format flags
    UInt32 bits;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.sampleFormat << (c.interleaved ? " interleaved " : " planar ") << c.rate << " Hz " << c.channels << " ch";
}

class TapFormat : public HalTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TapFormat, DeliversTheTonesExactlyInTheTapFormat) {
    const FormatCase& c = GetParam();
    const pid_t left = spawnChild();
    const pid_t right = spawnChild();
    const Tone leftTone{1000, 0.5};
    const Tone rightTone{3000, 0.25};
    // For example, 48000 Hz gives 480 frames: 10 periods of the 1000 Hz tone and 30 of the 3000 Hz
    // tone. 44100 Hz gives 441 frames, which is again 10 and 30.
    const UInt32 bufferFrames = static_cast<UInt32>(c.rate / 100);  // whole tone periods per cycle
    writeState({{"processes", JsonArray{tone(left, leftTone.frequency, leftTone.amplitude, "left"),
                                        tone(right, rightTone.frequency, rightTone.amplitude, "right")}},
                {"tap", JsonObject{{"format", JsonObject{{"sampleRate", c.rate},
                                                         {"sampleFormat", c.sampleFormat},
                                                         {"interleaved", c.interleaved},
                                                         {"channels", static_cast<int>(c.channels)}}}}},
                {"device", JsonObject{{"bufferFrameSize", static_cast<int>(bufferFrames)}}}});
    std::vector<AudioObjectID> objects;
    ASSERT_EQ(processList(objects), noErr);
    Chain chain(CATapDescription::stereoMixdownOfProcesses(objects));
    ASSERT_EQ(chain.open(), noErr);

    AudioStreamBasicDescription tapFormat;
    ASSERT_EQ(streamFormat(chain.tap, kAudioTapPropertyFormat, tapFormat), noErr);
    const UInt32 bytes = c.bits / 8;
    EXPECT_EQ(tapFormat.mSampleRate, c.rate);
    EXPECT_EQ(tapFormat.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(tapFormat.mFormatFlags, c.flags);
    EXPECT_EQ(tapFormat.mBitsPerChannel, c.bits);
    EXPECT_EQ(tapFormat.mChannelsPerFrame, c.channels);
    // An interleaved frame holds every channel, while a planar frame holds one. int24 stereo
    // therefore gives 6 bytes interleaved and 3 bytes planar.
    EXPECT_EQ(tapFormat.mBytesPerFrame, bytes * (c.interleaved ? c.channels : 1));
    EXPECT_EQ(tapFormat.mBytesPerPacket, tapFormat.mBytesPerFrame);
    EXPECT_EQ(tapFormat.mFramesPerPacket, 1u);
    AudioStreamBasicDescription deviceFormat;
    ASSERT_EQ(streamFormat(chain.device, kAudioDevicePropertyStreamFormat, deviceFormat), noErr);
    // Compared byte for byte, so padding and every field must match the tap's description.
    EXPECT_EQ(std::memcmp(&deviceFormat, &tapFormat, sizeof tapFormat), 0) << "the device reads the tap as it is";

    ASSERT_EQ(chain.start(), noErr);
    ASSERT_TRUE(chain.recorder.waitForCycles(4));
    chain.close();
    const std::vector<Cycle> cycles = chain.recorder.snapshot();
    for (const Cycle& cycle : cycles) {
        // Interleaved formats give one buffer holding all channels, and planar formats give one
        // buffer per channel. Either way each buffer is bufferFrames times mBytesPerFrame, for
        // example 480 * 8 = 3840 bytes for interleaved stereo float32.
        ASSERT_EQ(cycle.buffers.size(), c.interleaved ? 1u : c.channels);
        for (std::size_t i = 0; i < cycle.buffers.size(); ++i) {
            EXPECT_EQ(cycle.bufferChannels[i], c.interleaved ? c.channels : 1u);
            EXPECT_EQ(cycle.buffers[i].size(), bufferFrames * tapFormat.mBytesPerFrame);
        }
    }
    const auto leftAt = [&](double frame) { return toneAt(leftTone, frame, c.rate); };
    const auto rightAt = [&](double frame) { return toneAt(rightTone, frame, c.rate); };
    // In mono the two labelled tones are averaged, not summed, so the result stays within the
    // amplitude range.
    if (c.channels == 1) {
        expectChannel(cycles, tapFormat, 0, [&](double frame) { return (leftAt(frame) + rightAt(frame)) / 2; });
    } else {
        expectChannel(cycles, tapFormat, 0, leftAt);
        expectChannel(cycles, tapFormat, 1, rightAt);
        // Channels past the two labelled ones must stay silent.
        for (UInt32 channel = 2; channel < c.channels; ++channel) {
            expectChannel(cycles, tapFormat, channel, [](double) { return 0.0; });
        }
    }
}

// Expected format flags. Planar cases add the non-interleaved flag to one of these.
constexpr UInt32 kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
constexpr UInt32 kInteger = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
constexpr UInt32 kPlanar = kAudioFormatFlagIsNonInterleaved;

INSTANTIATE_TEST_SUITE_P(
    SampleFormats, TapFormat,
    ::testing::Values(FormatCase{"float32", true, 48'000, 2, kFloat, 32},
                      FormatCase{"float32", false, 48'000, 2, kFloat | kPlanar, 32},
                      FormatCase{"float64", true, 48'000, 2, kFloat, 64},
                      FormatCase{"float64", false, 96'000, 2, kFloat | kPlanar, 64},
                      FormatCase{"int16", true, 44'100, 2, kInteger, 16},
                      FormatCase{"int16", false, 16'000, 2, kInteger | kPlanar, 16},
                      FormatCase{"int24", true, 48'000, 2, kInteger, 24},
                      FormatCase{"int24", false, 192'000, 2, kInteger | kPlanar, 24},
                      FormatCase{"int32", true, 8'000, 2, kInteger, 32},
                      FormatCase{"int32", false, 48'000, 2, kInteger | kPlanar, 32},
                      FormatCase{"float32", true, 48'000, 1, kFloat, 32},
                      FormatCase{"int16", false, 48'000, 4, kInteger | kPlanar, 16}),
    [](const auto& info) {
        // Builds a name such as "float32Interleaved48000Hz2Channels".
        const FormatCase& c = info.param;
        return std::string(c.sampleFormat) + (c.interleaved ? "Interleaved" : "Planar") +
               std::to_string(static_cast<int>(c.rate)) + "Hz" + std::to_string(c.channels) + "Channels";
    });

// ---------------------------------------------------------------------------------
// Which processes a tap hears.

struct HearingCase {
    // listed holds indices into the three spawned processes, passed to the tap description. heard
    // holds the indices whose tones must be in the recording.
    const char* name;
    bool global;
    std::vector<int> listed;  // indices of the three processes
    std::vector<int> heard;
};

void PrintTo(const HearingCase& c, std::ostream* os) { *os << c.name; }

class TapHearing : public HalTest, public ::testing::WithParamInterface<HearingCase> {};

const Tone kTones[] = {{1000, 0.2}, {2400, 0.3}, {4800, 0.1}};

// Sums the heard tones. The rate is fixed at 48,000 Hz, and the tests using this compare against
// defaultStreamFormat().
std::function<double(double)> mixOf(std::vector<int> heard) {
    return [heard](double frame) {
        double sum = 0;
        for (int index : heard) sum += toneAt(kTones[index], frame, 48'000);
        return sum;
    };
}

TEST_P(TapHearing, HearsTheMixOfItsProcesses) {
    const HearingCase& c = GetParam();
    JsonArray processes;
    // No channel label is given, so each tone is expected on both output channels.
    for (const Tone& t : kTones) processes.push_back(tone(spawnChild(), t.frequency, t.amplitude));
    writeState({{"processes", processes}, {"device", JsonObject{{"bufferFrameSize", 480}}}});
    std::vector<AudioObjectID> objects;
    ASSERT_EQ(processList(objects), noErr);
    ASSERT_EQ(objects.size(), 3u);
    std::vector<AudioObjectID> listed;
    for (int index : c.listed) listed.push_back(objects[static_cast<std::size_t>(index)]);
    listed.push_back(0x7FFF'0000);  // not a process object: heard by nobody, excluded harmlessly
    // A mixdown tap hears only the listed processes, and an object listed twice is heard once. A
    // global tap hears all processes except those listed.
    Chain chain(c.global ? CATapDescription::stereoGlobalTapButExcludeProcesses(listed)
                         : CATapDescription::stereoMixdownOfProcesses(listed));
    ASSERT_EQ(chain.open(), noErr);
    ASSERT_EQ(chain.start(), noErr);
    ASSERT_TRUE(chain.recorder.waitForCycles(3));
    chain.close();
    const AudioStreamBasicDescription format = defaultStreamFormat().description;
    expectChannel(chain.recorder.snapshot(), format, 0, mixOf(c.heard));
    expectChannel(chain.recorder.snapshot(), format, 1, mixOf(c.heard));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TapHearing,
    ::testing::Values(HearingCase{"MixdownOfOne", false, {0}, {0}},
                      HearingCase{"MixdownOfTwo", false, {0, 2}, {0, 2}},
                      HearingCase{"MixdownListedTwice", false, {1, 1}, {1}},
                      HearingCase{"MixdownOfNone", false, {}, {}},
                      HearingCase{"GlobalExcludingOne", true, {1}, {0, 2}},
                      HearingCase{"GlobalExcludingNone", true, {}, {0, 1, 2}},
                      HearingCase{"GlobalExcludingAll", true, {0, 1, 2}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// The world changing while the tap runs.

class TapChanges : public HalTest {
protected:
    // Waits until cycles that began after `from` carry `expected` (at most 2 s).
    bool settlesOn(Chain& chain, std::size_t from, const std::function<double(double)>& expected) {
        // Only channel 0 is checked, to within a fixed 1e-6.
        const AudioStreamBasicDescription format = defaultStreamFormat().description;
        // The first cycle checked is index from + 2, so the two cycles right after `from` are
        // never checked.
        for (std::size_t wanted = from + 3; wanted < from + 200; ++wanted) {
            if (!chain.recorder.waitForCycles(wanted)) return false;
            const std::vector<Cycle> cycles = chain.recorder.snapshot();
            // Looks at one cycle at a time, the latest one waited for, until one matches.
            const Cycle& last = cycles[wanted - 1];
            bool matches = true;
            for (std::size_t frame = 0; frame < framesIn(last, format) && matches; ++frame) {
                matches = std::abs(sampleAt(last, format, frame, 0) -
                                   expected(last.input.mSampleTime + static_cast<double>(frame))) <= 1e-6;
            }
            // After the first matching cycle, the next three must match too. A mismatch there
            // fails at once rather than searching further.
            if (matches) {
                // ... and it stays so.
                if (!chain.recorder.waitForCycles(wanted + 3)) return false;
                const std::vector<Cycle> later = chain.recorder.snapshot();
                for (std::size_t i = wanted; i < wanted + 3; ++i) {
                    for (std::size_t frame = 0; frame < framesIn(later[i], format); ++frame) {
                        if (std::abs(sampleAt(later[i], format, frame, 0) -
                                     expected(later[i].input.mSampleTime + static_cast<double>(frame))) > 1e-6) {
                            return false;
                        }
                    }
                }
                return true;
            }
        }
        return false;
    }
};

TEST_F(TapChanges, ANewDescriptionChangesWhatTheTapHears) {
    const pid_t a = spawnChild();
    const pid_t b = spawnChild();
    writeState({{"processes", JsonArray{tone(a, kTones[0].frequency, kTones[0].amplitude),
                                        tone(b, kTones[1].frequency, kTones[1].amplitude)}},
                {"device", JsonObject{{"bufferFrameSize", 480}}}});
    std::vector<AudioObjectID> objects;
    ASSERT_EQ(processList(objects), noErr);
    // The tap starts by hearing only the first process.
    CATapDescription description = CATapDescription::stereoMixdownOfProcesses({objects[0]});
    description.name = "Tarnel selected application audio";
    Chain chain(description);
    ASSERT_EQ(chain.open(), noErr);
    ASSERT_EQ(chain.start(), noErr);
    ASSERT_TRUE(settlesOn(chain, 0, mixOf({0})));

    CATapDescription changed = description;
    changed.processes = {objects[0], objects[1]};
    const AudioObjectPropertyAddress address{kAudioTapPropertyDescription, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    // The cycle count is taken before the description is set, so the search covers every cycle
    // after the change.
    const std::size_t before = chain.recorder.snapshot().size();
    ASSERT_EQ(AudioObjectSetPropertyData(chain.tap, &address, 0, nullptr, sizeof(changed), &changed), noErr);
    EXPECT_TRUE(settlesOn(chain, before, mixOf({0, 1})));

    CATapDescription read;
    UInt32 size = sizeof(read);
    ASSERT_EQ(AudioObjectGetPropertyData(chain.tap, &address, 0, nullptr, &size, &read), noErr);
    // Reading the description back must give exactly what was set. A buffer one byte short of the
    // description is refused.
    EXPECT_EQ(read, changed);
    EXPECT_EQ(AudioObjectSetPropertyData(chain.tap, &address, 0, nullptr, sizeof(changed) - 1, &changed),
              kAudioHardwareBadPropertySizeError);
}

TEST_F(TapChanges, ProcessesStartingAndExitingAreHeardAtTheNextLook) {
    const pid_t a = spawnChild();
    const pid_t b = spawnChild();
    const JsonObject device{{"bufferFrameSize", 480}};
    writeState({{"processes", JsonArray{tone(a, kTones[0].frequency, kTones[0].amplitude)}}, {"device", device}});
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    ASSERT_EQ(chain.open(), noErr);
    ASSERT_EQ(chain.start(), noErr);
    ASSERT_TRUE(settlesOn(chain, 0, mixOf({0})));

    // b starts playing: a global tap hears it once the HAL has looked at the processes.
    writeState({{"processes", JsonArray{tone(a, kTones[0].frequency, kTones[0].amplitude),
                                        tone(b, kTones[1].frequency, kTones[1].amplitude)}},
                {"device", device}});
    std::vector<AudioObjectID> objects;
    // The count is taken before processList, because that read is what makes the HAL see b.
    std::size_t before = chain.recorder.snapshot().size();
    ASSERT_EQ(processList(objects), noErr);
    EXPECT_TRUE(settlesOn(chain, before, mixOf({0, 1})));

    // a exits: it falls silent at the next look.
    endChild(a);
    before = chain.recorder.snapshot().size();
    ASSERT_EQ(processList(objects), noErr);
    // Once a has exited, only b is left as a process object.
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_TRUE(settlesOn(chain, before, mixOf({1})));
}

// ---------------------------------------------------------------------------------
// A process playing an audio file.

TEST_F(TapChanges, AFileIsPlayedFromTheDeviceStartAtTheDeviceRate) {
    // 2400 frames of a 300 Hz sine at 24 kHz, mono: at 48 kHz every second frame is a
    // file frame and the others lie halfway between two.
    std::vector<float> file(2400);
    // The file rate is half the 48 kHz the test expects for the device. Its 2400 frames therefore
    // last 4800 device frames, which is 10 cycles of 480.
    for (std::size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 300.0 * static_cast<double>(i) / 24'000));
    }
    SF_INFO info{};
    info.samplerate = 24'000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open((root_ / "voice.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    // sf_writef_float counts frames, so all 2400 mono frames must be written.
    ASSERT_EQ(sf_writef_float(out, file.data(), static_cast<sf_count_t>(file.size())), 2400);
    sf_close(out);

    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        const pid_t player = spawnChild();
        writeState({{"processes", JsonArray{JsonObject{
                                      {"pid", static_cast<int>(player)},
                                      {"plays", JsonObject{{"type", "file"}, {"path", "voice.wav"}, {"loop", loop}}}}}},
                    {"device", JsonObject{{"bufferFrameSize", 480}}}});
        Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
        ASSERT_EQ(chain.open(), noErr);
        ASSERT_EQ(chain.start(), noErr);
        ASSERT_TRUE(chain.recorder.waitForCycles(12));  // past the file's end
        chain.close();
        const auto expected = [&](double frame) -> double {
            // Even device frames land on a file frame, and odd ones average it with the next. For
            // example, frame 3 gives position 1 and the average of file[1] and file[2]. Frame 4800
            // gives position 2400: silence without looping, or file[0] when looping.
            const auto n = static_cast<std::size_t>(frame);
            std::size_t position = n / 2;
            if (loop) position %= file.size();
            if (position >= file.size()) return 0.0;
            if (n % 2 == 0) return file[position];
            // At the last file frame the neighbour wraps to file[0] when looping, and otherwise
            // repeats the last frame.
            const std::size_t next = position + 1 < file.size() ? position + 1 : (loop ? 0 : position);
            return (static_cast<double>(file[position]) + file[next]) / 2;
        };
        const AudioStreamBasicDescription format = defaultStreamFormat().description;
        expectChannel(chain.recorder.snapshot(), format, 0, expected);
        expectChannel(chain.recorder.snapshot(), format, 1, expected);
        // Ends the player so the looping pass starts with a new process of its own.
        endChild(player);
    }
}

}  // namespace
}  // namespace coreaudio::testing
