/*
 * Tests the I/O procedures of aggregate devices built on a global tap of a silent process. Each
 * test writes a JSON state before opening its Chain, and that state sets device settings and
 * injected faults: dropped cycles, jitter, clock drift, missing host times, format changes, device
 * failures and stalls at the stop. Most tests start the chain, wait for a number of recorded
 * cycles, close it, and then check the recorder's snapshot against the 24 MHz host clock. Other
 * tests install their own procedure or property listener to observe stops from inside a call, the
 * threads that deliver calls, and how long stops and removals wait.
 */
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <coreaudio/HostTime.h>

#include "HalTestSupport.h"

namespace coreaudio::testing {
namespace {

// Sample time, host time and rate scalar are all valid. This is the value each time stamp carries
// unless a fault clears a bit.
constexpr UInt32 kAllStampFlags =
    kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;

class IOProc : public HalTest {
protected:
    // A global tap on a silent machine, read by a running device; the state's
    // faults and device settings as given.
    void startWith(JsonObject extra, Chain& chain) {
        JsonObject state{{"processes", JsonArray{silent(getpid())}}};
        for (auto& [key, value] : extra) state.set(key, value);
        writeState(state);
        ASSERT_EQ(chain.open(), noErr);
        ASSERT_EQ(chain.start(), noErr);
    }
};

// Tap sample rate and device buffer size for one pacing run. At 24 MHz, these give 500 ticks per
// frame at 48 kHz, about 544.2 at 44.1 kHz, 250 at 96 kHz and 3,000 at 8 kHz.
struct PacingCase {
    double rate;
    UInt32 frames;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.frames << " frames"; }

class IOProcPacing : public IOProc, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(IOProcPacing, CyclesFollowTheSampleTimeOnTheHostClock) {
    const PacingCase c = GetParam();
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    const UInt64 beforeStart = AudioGetCurrentHostTime();
    startWith({{"tap", JsonObject{{"format", JsonObject{{"sampleRate", c.rate}}}}},
               {"device", JsonObject{{"bufferFrameSize", static_cast<int>(c.frames)}}}},
              chain);
    ASSERT_TRUE(chain.recorder.waitForCycles(12));
    UInt32 running = 0;
    ASSERT_EQ(flag(chain.device, kAudioDevicePropertyDeviceIsRunning, running), noErr);
    EXPECT_EQ(running, 1u);
    const AudioObjectID device = chain.device;
    chain.close();
    const std::vector<Cycle> cycles = chain.recorder.snapshot();
    // The expected host times are rounded to the nearest tick from the exact product. This is why
    // 44.1 kHz, at 544.217… ticks per frame, is still expected to match exactly.
    const double ticksPerFrame = 24'000'000.0 / c.rate;
    const UInt64 firstHost = cycles.front().input.mHostTime;
    EXPECT_GE(firstHost, beforeStart);
    for (std::size_t k = 0; k < cycles.size(); ++k) {
        SCOPED_TRACE("cycle " + std::to_string(k));
        const Cycle& cycle = cycles[k];
        // Cycle k starts at frame k × frames. With no faults the sample time has no gaps, so cycle
        // 3 at 512 frames starts at 1,536.
        const double sampleTime = static_cast<double>(k * c.frames);
        EXPECT_EQ(cycle.device, device);
        EXPECT_EQ(cycle.input.mFlags, kAllStampFlags);
        EXPECT_EQ(cycle.now.mFlags, kAllStampFlags);
        EXPECT_EQ(cycle.input.mSampleTime, sampleTime);
        EXPECT_EQ(cycle.input.mRateScalar, 1.0);
        EXPECT_EQ(cycle.now.mSampleTime, sampleTime + c.frames);
        // The host time of the input's first frame advances with the sample time...
        EXPECT_EQ(cycle.input.mHostTime, firstHost + static_cast<UInt64>(std::llround(sampleTime * ticksPerFrame)));
        // ... and a cycle is delivered only once all its frames have been recorded.
        EXPECT_GE(cycle.now.mHostTime, cycle.input.mHostTime + static_cast<UInt64>(c.frames * ticksPerFrame));
        EXPECT_EQ(cycle.outputBuffers, 0u);
        EXPECT_EQ(cycle.buffers.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, IOProcPacing,
                         ::testing::Values(PacingCase{48'000, 512}, PacingCase{44'100, 441},
                                           PacingCase{96'000, 256}, PacingCase{8'000, 64}),
                         [](const auto& info) {
                             // The rate is cast to an integer for the name, so 44,100 Hz with 441
                             // frames becomes "44100HzBy441".
                             return std::to_string(static_cast<int>(info.param.rate)) + "HzBy" +
                                    std::to_string(info.param.frames);
                         });

TEST_F(IOProc, StopReturnsOnceNoCallIsUnderWayAndTheDeviceIsIdle) {
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    startWith({{"device", JsonObject{{"bufferFrameSize", 64}}}}, chain);
    ASSERT_TRUE(chain.recorder.waitForCycles(5));
    // The stop is expected to return only after any call under way has finished, which is why
    // inFlight must already read 0. The 20 ms sleep that follows then checks that no further calls
    // arrive.
    ASSERT_EQ(AudioDeviceStop(chain.device, chain.proc), noErr);
    // The chain is marked stopped here because the test stopped the device itself.
    chain.running = false;
    EXPECT_EQ(chain.recorder.inFlight.load(), 0);
    const std::size_t stopped = chain.recorder.snapshot().size();
    UInt32 running = 1;
    ASSERT_EQ(flag(chain.device, kAudioDevicePropertyDeviceIsRunning, running), noErr);
    EXPECT_EQ(running, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(chain.recorder.snapshot().size(), stopped) << "no call after the stop";
    EXPECT_EQ(AudioDeviceStop(chain.device, chain.proc), noErr) << "stopping twice is harmless";

    // Started again, the device counts its sample time from 0.
    ASSERT_EQ(chain.start(), noErr);
    ASSERT_TRUE(chain.recorder.waitForCycles(stopped + 2));
    chain.close();
    // Index "stopped" is the first cycle recorded after the restart, so its sample time shows the
    // count starting over.
    EXPECT_EQ(chain.recorder.snapshot()[stopped].input.mSampleTime, 0.0);
}

TEST_F(IOProc, DestroyingARunningProcedureOrDeviceStopsIt) {
    // Covers both teardown paths: destroying just the procedure, and destroying the whole
    // aggregate device.
    for (bool wholeDevice : {false, true}) {
        SCOPED_TRACE(wholeDevice ? "device destroyed" : "procedure destroyed");
        Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
        startWith({{"device", JsonObject{{"bufferFrameSize", 64}}}}, chain);
        ASSERT_TRUE(chain.recorder.waitForCycles(3));
        if (wholeDevice) {
            ASSERT_EQ(AudioHardwareDestroyAggregateDevice(chain.device), noErr);
            // The chain's handles are cleared because the objects they name have already been
            // destroyed.
            chain.device = 0;
        } else {
            ASSERT_EQ(AudioDeviceDestroyIOProcID(chain.device, chain.proc), noErr);
            UInt32 running = 1;
            ASSERT_EQ(flag(chain.device, kAudioDevicePropertyDeviceIsRunning, running), noErr);
            EXPECT_EQ(running, 0u);
        }
        chain.proc = nullptr;
        chain.running = false;
        EXPECT_EQ(chain.recorder.inFlight.load(), 0);
        const std::size_t calls = chain.recorder.snapshot().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(chain.recorder.snapshot().size(), calls);
    }
}

// A procedure may stop its own device from inside a call.
struct SelfStopping {
    // Set by the create call before the start, so it is valid by the time the I/O thread reads it.
    AudioDeviceIOProcID proc = nullptr;
    std::atomic<int> calls{0};
    static OSStatus io(AudioObjectID device, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                       AudioBufferList*, const AudioTimeStamp*, void* clientData) {
        auto* self = static_cast<SelfStopping*>(clientData);
        // fetch_add returns the previous count, so the stop is issued on the second call only. The
        // test then expects exactly 2 calls, which proves no call follows a stop made from inside.
        if (self->calls.fetch_add(1) == 1) {
            EXPECT_EQ(AudioDeviceStop(device, self->proc), noErr);
        }
        return noErr;
    }
};

TEST_F(IOProc, AProcedureCanStopItsDeviceFromInside) {
    writeState({{"processes", JsonArray{silent(getpid())}}, {"device", JsonObject{{"bufferFrameSize", 64}}}});
    const CATapDescription description = CATapDescription::stereoGlobalTapButExcludeProcesses({});
    AudioObjectID tap = 0;
    AudioObjectID device = 0;
    ASSERT_EQ(AudioHardwareCreateProcessTap(&description, &tap), noErr);
    const JsonObject aggregate = aggregateDescription(description.UUID);
    ASSERT_EQ(AudioHardwareCreateAggregateDevice(&aggregate, &device), noErr);
    SelfStopping self;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, SelfStopping::io, &self, &self.proc), noErr);
    ASSERT_EQ(AudioDeviceStart(device, self.proc), noErr);
    UInt32 running = 1;
    // Polls for up to about 2 s (1,000 × 2 ms) until the device reports that it is no longer
    // running.
    for (int i = 0; i < 1000 && running == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(flag(device, kAudioDevicePropertyDeviceIsRunning, running), noErr);
    }
    EXPECT_EQ(running, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(self.calls.load(), 2);
    // Started again from outside, it runs again (the old thread is gone).
    ASSERT_EQ(AudioDeviceStart(device, self.proc), noErr);
    ASSERT_EQ(AudioDeviceStop(device, self.proc), noErr);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(device, self.proc), noErr);
    EXPECT_EQ(AudioHardwareDestroyAggregateDevice(device), noErr);
    EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), noErr);
}

TEST_F(IOProc, DroppedCyclesLeaveAGapInTheSourceTime) {
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    // A dropped cycle keeps its place in time but is never delivered. Dropping cycles 2–4 and 7
    // leaves 0, 1, 5, 6, 8 and 9 as the first six deliveries.
    startWith({{"device", JsonObject{{"bufferFrameSize", 480}}},
               {"faults", JsonObject{{"droppedCycles", JsonArray{JsonObject{{"atCycle", 2}, {"count", 3}},
                                                                 JsonObject{{"atCycle", 7}, {"count", 1}}}}}}},
              chain);
    ASSERT_TRUE(chain.recorder.waitForCycles(6));
    chain.close();
    const std::vector<Cycle> cycles = chain.recorder.snapshot();
    const double expected[] = {0, 1, 5, 6, 8, 9};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(cycles[i].input.mSampleTime, expected[i] * 480) << i;
        // The default format gives 500 ticks per frame, so each 480-frame cycle spans 240,000
        // ticks. Cycle 5, for example, is 2,400,000 ticks after cycle 0.
        EXPECT_EQ(cycles[i].input.mHostTime - cycles[0].input.mHostTime,
                  static_cast<UInt64>(expected[i] * 480 * 500))
            << i;
    }
}

TEST_F(IOProc, JitterMovesTheSourceHostTimeByLessThanAFrame) {
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    startWith({{"device", JsonObject{{"bufferFrameSize", 128}}}, {"faults", JsonObject{{"jitterFrames", 0.4}}}},
              chain);
    ASSERT_TRUE(chain.recorder.waitForCycles(30));
    chain.close();
    const std::vector<Cycle> cycles = chain.recorder.snapshot();
    bool moved = false;
    for (std::size_t k = 1; k < cycles.size(); ++k) {
        EXPECT_EQ(cycles[k].input.mSampleTime, static_cast<double>(k * 128));
        // Subtracts two unsigned host times and reads the result as signed, so a step shorter than
        // nominal becomes a negative error.
        const auto step = static_cast<std::int64_t>(cycles[k].input.mHostTime - cycles[k - 1].input.mHostTime);
        const std::int64_t error = step - 128 * 500;
        // 0.4 frames is 200 ticks. A step's error combines the jitter at both of its ends, so it
        // stays below 401 ticks.
        EXPECT_LT(std::abs(error), 2 * 200 + 1) << "two jitters of at most 0.4 frames";
        // At least one step must differ from nominal, otherwise the jitter never took effect.
        moved = moved || error != 0;
    }
    EXPECT_TRUE(moved);
}

// Where the jitter's sequence starts is the state's seed: the first cycle's stamp
// already comes early or late as the seed has it, early meaning before the host time
// at which the device was started. Frames of 10 ms (100 Hz, one per cycle) make a
// jitter of nearly a frame dwarf the moment between reading the clock and starting
// the device, even on a busy machine.
struct JitterSeedCase {
    const char* name;
    std::optional<std::int64_t> seed;
    // Whether the first cycle's input host time falls before the host time read just before
    // starting.
    bool firstEarly;
};

void PrintTo(const JitterSeedCase& c, std::ostream* os) { *os << c.name; }

class IOProcJitterSeed : public IOProc, public ::testing::WithParamInterface<JitterSeedCase> {
protected:
    // The input host times of the first cycles of a device started with the seed,
    // and the host time read just before the start.
    std::pair<std::vector<UInt64>, UInt64> firstStamps(std::optional<std::int64_t> seed) {
        // 0.95 of a 240,000-tick frame is about 228,000 ticks, roughly 9.5 ms. That is far more
        // than the gap between reading the clock and starting.
        JsonObject faults{{"jitterFrames", 0.95}};
        // With no seed given, the key is left out and the state's default sequence applies.
        if (seed) faults.set("jitterSeed", *seed);
        writeState({{"processes", JsonArray{silent(getpid())}},
                    {"tap", JsonObject{{"format", JsonObject{{"sampleRate", 100}}}}},
                    {"device", JsonObject{{"bufferFrameSize", 1}}},
                    {"faults", std::move(faults)}});
        Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
        // EXPECT is used rather than ASSERT because a gtest ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_EQ(chain.open(), noErr);
        const UInt64 beforeStart = AudioGetCurrentHostTime();
        EXPECT_EQ(chain.start(), noErr);
        EXPECT_TRUE(chain.recorder.waitForCycles(12));
        chain.close();
        std::vector<UInt64> stamps;
        for (const Cycle& cycle : chain.recorder.snapshot()) stamps.push_back(cycle.input.mHostTime);
        // Keeps just the first 12 stamps so that runs which recorded different numbers of cycles
        // can still be compared.
        stamps.resize(12);
        return {stamps, beforeStart};
    }
};

TEST_P(IOProcJitterSeed, DecidesWhetherTheFirstStampComesEarly) {
    const auto [stamps, beforeStart] = firstStamps(GetParam().seed);
    if (GetParam().firstEarly) {
        EXPECT_LT(stamps.front(), beforeStart);
    } else {
        EXPECT_GT(stamps.front(), beforeStart);
    }
}

// The same seed gives the same stamps again, another seed other ones: the steps
// between stamps (100 Hz frames are exactly 240,000 ticks) differ from one frame
// only by the jitters of their two ends.
TEST_P(IOProcJitterSeed, ReplaysItsSequenceOnEveryDevice) {
    // Converts stamps into per-step deviations from 240,000 ticks. This takes the start time out
    // of the comparison, leaving only the jitter sequence.
    const auto steps = [](const std::vector<UInt64>& stamps) {
        std::vector<std::int64_t> errors;
        for (std::size_t k = 1; k < stamps.size(); ++k)
            errors.push_back(static_cast<std::int64_t>(stamps[k] - stamps[k - 1]) - 240'000);
        return errors;
    };
    const std::vector<std::int64_t> first = steps(firstStamps(GetParam().seed).first);
    EXPECT_EQ(steps(firstStamps(GetParam().seed).first), first);
    // The other seed is the given one plus 1. When no seed is given, it is 1.
    EXPECT_NE(steps(firstStamps(GetParam().seed.value_or(0) + 1).first), first);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IOProcJitterSeed,
                         ::testing::Values(JitterSeedCase{"DefaultComesLate", std::nullopt, false},
                                           JitterSeedCase{"Seed1ComesLate", 1, false},
                                           JitterSeedCase{"Seed21ComesEarly", 21, true},
                                           JitterSeedCase{"Seed10ComesEarly", 10, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device clock running fast (or slow) against the host clock records its frames
// in less (or more) host time: the host times of the cycles, and when they are
// delivered, follow it, while the sample times stay exact.
struct DriftCase {
    const char* name;
    double ppm;
};

void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

class IOProcClockDrift : public IOProc, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(IOProcClockDrift, MovesTheHostTimesNotTheSampleTimes) {
    const DriftCase c = GetParam();
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    startWith({{"device", JsonObject{{"bufferFrameSize", 480}}}, {"faults", JsonObject{{"clockDriftPpm", c.ppm}}}},
              chain);
    ASSERT_TRUE(chain.recorder.waitForCycles(20));
    chain.close();
    const std::vector<Cycle> cycles = chain.recorder.snapshot();
    // A device that runs fast by p ppm records a frame in 500/(1 + p·10⁻⁶) ticks. At +10,000 ppm
    // that is about 495.05 ticks, and at −10,000 ppm about 505.05.
    const double ticksPerFrame = 500 / (1 + c.ppm * 1e-6);
    const UInt64 firstHost = cycles.front().input.mHostTime;
    for (std::size_t k = 0; k < cycles.size(); ++k) {
        SCOPED_TRACE("cycle " + std::to_string(k));
        const double sampleTime = static_cast<double>(k * 480);
        EXPECT_EQ(cycles[k].input.mSampleTime, sampleTime);
        EXPECT_EQ(cycles[k].input.mHostTime, firstHost + static_cast<UInt64>(std::llround(sampleTime * ticksPerFrame)));
        // Delivery also follows the drifted clock: a cycle arrives no sooner than its 480 frames'
        // worth of drifted ticks after its input stamp.
        EXPECT_GE(cycles[k].now.mHostTime, cycles[k].input.mHostTime + static_cast<UInt64>(480 * ticksPerFrame));
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, IOProcClockDrift,
                         ::testing::Values(DriftCase{"OnePercentFast", 10000}, DriftCase{"OnePercentSlow", -10000},
                                           DriftCase{"HundredPpmFast", 100}, DriftCase{"HundredPpmSlow", -100}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MissingCase {
    // Which time stamp loses its host time: "input", "now" or "both". The two flags give the
    // expected outcome for each.
    const char* timeStamp;
    bool input;
    bool now;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.timeStamp; }

class IOProcMissingHostTime : public IOProc, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(IOProcMissingHostTime, ClearsTheHostTimeFlagFromTheGivenCycle) {
    const MissingCase c = GetParam();
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    startWith({{"device", JsonObject{{"bufferFrameSize", 64}}},
               {"faults", JsonObject{{"missingHostTime", JsonObject{{"timeStamp", c.timeStamp}, {"fromCycle", 2}}}}}},
              chain);
    ASSERT_TRUE(chain.recorder.waitForCycles(5));
    chain.close();
    const std::vector<Cycle> cycles = chain.recorder.snapshot();
    for (std::size_t k = 0; k < cycles.size(); ++k) {
        // The fault starts at cycle 2, so cycles 0 and 1 still carry all three flags.
        const bool missing = k >= 2;
        EXPECT_EQ(cycles[k].input.mFlags, missing && c.input ? kAllStampFlags & ~kAudioTimeStampHostTimeValid
                                                             : kAllStampFlags)
            << k;
        EXPECT_EQ(cycles[k].now.mFlags, missing && c.now ? kAllStampFlags & ~kAudioTimeStampHostTimeValid
                                                         : kAllStampFlags)
            << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Stamps, IOProcMissingHostTime,
                         ::testing::Values(MissingCase{"input", true, false}, MissingCase{"now", false, true},
                                           MissingCase{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.timeStamp); });

// A listener that counts its calls and remembers the thread and address.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    // One entry for each address in each call. threads gets one entry per call, however many
    // addresses that call carried.
    std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> calls;
    std::vector<pthread_t> threads;

    static OSStatus listener(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses,
                             void* clientData) {
        auto* heard = static_cast<Heard*>(clientData);
        std::lock_guard lock(heard->mutex);
        for (UInt32 i = 0; i < count; ++i) heard->calls.emplace_back(object, addresses[i]);
        heard->threads.push_back(pthread_self());
        heard->changed.notify_all();
        return noErr;
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        // Gives up after 5 s and returns false, so a listener that is never called fails the test
        // instead of hanging it.
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return calls.size() >= count; });
    }
};

TEST_F(IOProc, AFormatChangeIsAnnouncedAndDelivered) {
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    writeState({{"processes", JsonArray{silent(getpid())}},
                {"device", JsonObject{{"bufferFrameSize", 480}}},
                {"faults", JsonObject{{"formatChange",
                                       JsonObject{{"atCycle", 3},
                                                  {"format", JsonObject{{"sampleRate", 44'100},
                                                                        {"sampleFormat", "int16"}}}}}}}});
    ASSERT_EQ(chain.open(), noErr);
    Heard heard;
    const AudioObjectPropertyAddress tapFormat{kAudioTapPropertyFormat, kAudioObjectPropertyScopeGlobal,
                                               kAudioObjectPropertyElementMain};
    const AudioObjectPropertyAddress deviceFormat{kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput,
                                                  kAudioObjectPropertyElementMain};
    ASSERT_EQ(AudioObjectAddPropertyListener(chain.tap, &tapFormat, Heard::listener, &heard), noErr);
    ASSERT_EQ(AudioObjectAddPropertyListener(chain.device, &deviceFormat, Heard::listener, &heard), noErr);
    ASSERT_EQ(chain.start(), noErr);
    // The two announcements expected are the tap's format change, then the device's input stream
    // format change.
    ASSERT_TRUE(heard.waitFor(2));
    ASSERT_TRUE(chain.recorder.waitForCycles(6));
    EXPECT_EQ(AudioObjectRemovePropertyListener(chain.tap, &tapFormat, Heard::listener, &heard), noErr);
    EXPECT_EQ(AudioObjectRemovePropertyListener(chain.device, &deviceFormat, Heard::listener, &heard), noErr);
    // A second removal of the same listener is rejected, which shows the first removal took
    // effect.
    EXPECT_EQ(AudioObjectRemovePropertyListener(chain.device, &deviceFormat, Heard::listener, &heard),
              kAudioHardwareIllegalOperationError);

    {
        std::lock_guard lock(heard.mutex);
        ASSERT_EQ(heard.calls.size(), 2u);
        EXPECT_EQ(heard.calls[0].first, chain.tap);
        EXPECT_EQ(heard.calls[0].second.mSelector, kAudioTapPropertyFormat);
        EXPECT_EQ(heard.calls[1].first, chain.device);
        EXPECT_EQ(heard.calls[1].second.mScope, kAudioObjectPropertyScopeInput);
        // Listeners must be called on some thread other than the test's own.
        for (pthread_t thread : heard.threads) EXPECT_FALSE(pthread_equal(thread, pthread_self()));
    }
    const AudioStreamBasicDescription changed = StreamFormat::make(44'100, SampleFormat::Int16, true, 2).description;
    AudioStreamBasicDescription format;
    ASSERT_EQ(streamFormat(chain.tap, kAudioTapPropertyFormat, format), noErr);
    EXPECT_EQ(std::memcmp(&format, &changed, sizeof format), 0);
    ASSERT_EQ(streamFormat(chain.device, kAudioDevicePropertyStreamFormat, format), noErr);
    EXPECT_EQ(std::memcmp(&format, &changed, sizeof format), 0);
    chain.close();

    const std::vector<Cycle> cycles = chain.recorder.snapshot();
    for (std::size_t k = 0; k < cycles.size(); ++k) {
        // The default format takes 8 bytes per frame and the new 16-bit stereo format takes 4.
        // Cycles 0–2 therefore carry 3,840 bytes and later ones 1,920.
        EXPECT_EQ(cycles[k].buffers[0].size(), k < 3 ? 480u * 8 : 480u * 4) << k;
        EXPECT_EQ(cycles[k].input.mSampleTime, static_cast<double>(k * 480)) << k;
    }
    // From the change on, the host time advances at the new rate.
    EXPECT_EQ(cycles[4].input.mHostTime - cycles[3].input.mHostTime, std::llround(480 * 24'000'000.0 / 44'100));
}

struct FailureCase {
    const char* becomes;
    // The value expected from kAudioDevicePropertyDeviceIsAlive after the failure.
    UInt32 alive;
    // The status expected when starting again after an explicit stop.
    OSStatus restart;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.becomes; }

class IOProcDeviceFailure : public IOProc, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(IOProcDeviceFailure, TheDeviceStopsDeliveringAndSaysSo) {
    const FailureCase c = GetParam();
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    writeState({{"processes", JsonArray{silent(getpid())}},
                {"device", JsonObject{{"bufferFrameSize", 64}}},
                {"faults", JsonObject{{"deviceFailure", JsonObject{{"atCycle", 3}, {"becomes", c.becomes}}}}}});
    ASSERT_EQ(chain.open(), noErr);
    Heard heard;
    const AudioObjectPropertyAddress running{kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    ASSERT_EQ(AudioObjectAddPropertyListener(chain.device, &running, Heard::listener, &heard), noErr);
    ASSERT_EQ(chain.start(), noErr);
    // The start, then the failure.
    ASSERT_TRUE(heard.waitFor(2));
    UInt32 value = 9;
    ASSERT_EQ(flag(chain.device, kAudioDevicePropertyDeviceIsRunning, value), noErr);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(flag(chain.device, kAudioDevicePropertyDeviceIsAlive, value), noErr);
    EXPECT_EQ(value, c.alive);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The failure at cycle 3 leaves exactly cycles 0–2 delivered.
    EXPECT_EQ(chain.recorder.snapshot().size(), 3u);
    EXPECT_EQ(AudioObjectRemovePropertyListener(chain.device, &running, Heard::listener, &heard), noErr);
    ASSERT_EQ(AudioDeviceStop(chain.device, chain.proc), noErr);
    chain.running = false;
    EXPECT_EQ(AudioDeviceStart(chain.device, chain.proc), c.restart) << "a failed device does not start again";
    chain.close();
}

INSTANTIATE_TEST_SUITE_P(Kinds, IOProcDeviceFailure,
                         ::testing::Values(FailureCase{"not-running", 1, kAudioHardwareNotRunningError},
                                           FailureCase{"not-alive", 0, kAudioHardwareBadDeviceError}),
                         [](const auto& info) {
                             // Names come from the alive flag: 1 gives "NotRunning" and 0 gives
                             // "NotAlive".
                             return std::string(info.param.alive ? "NotRunning" : "NotAlive");
                         });

TEST_F(IOProc, AStalledCallbackOutlivesTheStop) {
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    // Set before the start so that the recorder's calls can read the host clock during each cycle.
    chain.recorder.asksHostClock = true;
    // The fault keeps the final call going for about 300 ms after the stop.
    startWith({{"device", JsonObject{{"bufferFrameSize", 64}}}, {"faults", JsonObject{{"stallAtStopMs", 300}}}},
              chain);
    ASSERT_TRUE(chain.recorder.waitForCycles(3));
    ASSERT_EQ(AudioDeviceStop(chain.device, chain.proc), noErr);
    chain.running = false;
    const auto stopped = std::chrono::steady_clock::now();
    // In this case the stop returns while the final call is still in flight.
    EXPECT_EQ(chain.recorder.inFlight.load(), 1) << "the final call is still running";
    ASSERT_EQ(AudioDeviceDestroyIOProcID(chain.device, chain.proc), noErr);
    chain.proc = nullptr;
    EXPECT_EQ(chain.recorder.inFlight.load(), 1) << "destroying the procedure does not wait for it";
    while (chain.recorder.inFlight.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The bound is 250 ms rather than the full 300 ms, leaving some slack for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(250));
    chain.close();
}

// The I/O thread is held up inside one cycle while the stop is asked for, so the
// cycles after it are overdue when it goes on: they are still delivered, in order,
// and the final, stalled call is the cycle under way at the stop, ending after it.
TEST_F(IOProc, TheStalledFinalCallCoversTheMomentOfTheStop) {
    struct HeldUp {
        Recorder recorder;
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;

        static OSStatus io(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* input,
                           const AudioTimeStamp* inputTime, AudioBufferList* output, const AudioTimeStamp* outputTime,
                           void* clientData) {
            auto* self = static_cast<HeldUp*>(clientData);
            // Cycle 2 starts at 2 × 64 = 128 frames. Only that cycle is held, on the I/O thread,
            // until the test releases it.
            if (inputTime->mSampleTime == 2 * 64) {
                std::unique_lock lock(self->mutex);
                self->held = true;
                self->changed.notify_all();
                self->changed.wait(lock, [&] { return self->released; });
            }
            return recordingIO(device, now, input, inputTime, output, outputTime, &self->recorder);
        }
    } heldUp;
    heldUp.recorder.asksHostClock = true;
    writeState({{"processes", JsonArray{silent(getpid())}},
                {"device", JsonObject{{"bufferFrameSize", 64}}},
                {"faults", JsonObject{{"stallAtStopMs", 100}}}});
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    ASSERT_EQ(chain.open(), noErr);
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(chain.device, HeldUp::io, &heldUp, &proc), noErr);
    ASSERT_EQ(AudioDeviceStart(chain.device, proc), noErr);
    {
        std::unique_lock lock(heldUp.mutex);
        // Waits until the I/O thread is held inside cycle 2 before anything else happens, so the
        // stop is requested while that call is under way.
        ASSERT_TRUE(heldUp.changed.wait_for(lock, std::chrono::seconds(10), [&] { return heldUp.held; }));
    }
    // About fifteen cycles of 64 frames fall due while the thread is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const UInt64 stopAskedAt = AudioGetCurrentHostTime();
    OSStatus stopStatus = -1;
    // The stop runs on another thread because it may not return while the held call is still in
    // progress.
    std::thread stopper([&] { stopStatus = AudioDeviceStop(chain.device, proc); });
    UInt32 running = 1;
    // The cycle is released only after the device reports it is no longer running, so the overdue
    // cycles are delivered after the stop.
    while (flag(chain.device, kAudioDevicePropertyDeviceIsRunning, running) == noErr && running != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard lock(heldUp.mutex);
        heldUp.released = true;
    }
    heldUp.changed.notify_all();
    stopper.join();
    EXPECT_EQ(stopStatus, noErr);
    while (heldUp.recorder.inFlight.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(AudioDeviceDestroyIOProcID(chain.device, proc), noErr);

    const std::vector<Cycle> cycles = heldUp.recorder.snapshot();
    ASSERT_GE(cycles.size(), 10u) << "the overdue cycles were not delivered";
    for (std::size_t k = 0; k < cycles.size(); ++k)
        EXPECT_EQ(cycles[k].input.mSampleTime, static_cast<double>(k * 64)) << "cycle " << k;
    // The final call's input covers 64 frames × 500 ticks = 32,000 ticks past its stamp.
    const UInt64 finalEnd = cycles.back().input.mHostTime + 64 * 500;
    EXPECT_GT(finalEnd, stopAskedAt) << "the final call ended before the stop was asked for";
    chain.close();
}

TEST_F(IOProc, RemovingAListenerWaitsForItsCallUnderWay) {
    struct Slow {
        std::atomic<bool> entered{false};
        std::atomic<bool> done{false};
        static OSStatus listener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* clientData) {
            auto* slow = static_cast<Slow*>(clientData);
            // Set before the 100 ms sleep so the test knows a call is in progress before it
            // removes the listener.
            slow->entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            slow->done = true;
            return noErr;
        }
    } slow;
    writeState({{"processes", JsonArray{silent(getpid())}}});
    Chain chain(CATapDescription::stereoMixdownOfProcesses({}));
    ASSERT_EQ(chain.open(), noErr);
    const AudioObjectPropertyAddress address{kAudioTapPropertyDescription, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    ASSERT_EQ(AudioObjectAddPropertyListener(chain.tap, &address, Slow::listener, &slow), noErr);
    const CATapDescription description = CATapDescription::stereoMixdownOfProcesses({});
    // Writing the tap description is what sets off the listener.
    ASSERT_EQ(AudioObjectSetPropertyData(chain.tap, &address, 0, nullptr, sizeof description, &description), noErr);
    while (!slow.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(AudioObjectRemovePropertyListener(chain.tap, &address, Slow::listener, &slow), noErr);
    // done can be true here only if the removal waited for the sleeping call to finish.
    EXPECT_TRUE(slow.done);
    chain.close();
}

}  // namespace
}  // namespace coreaudio::testing
