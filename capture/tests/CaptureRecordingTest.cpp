// tarnel-capture's twin recording the way the host runs it: ways to stop, source
// formats, gaps, what is heard, and the healthy-idle records. Every stream is read
// whole and checked to tile its timeline (RecordStream).

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using namespace recordtest;
using foundation::JsonObject;
using foundation::JsonValue;

constexpr const char* meet = "com.example.meet";

class RecordingTest : public testing::Test {
protected:
    void SetUp() override { machine_.write("appkit", applications({{meet, app_.pid()}})); }

    std::unique_ptr<harness::Process> recordApplication(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"record", "--bundle-id", meet};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return startTwin(machine_, std::move(arguments));
    }

    // Ends a recording with a stop line and checks that it ended in order.
    void stopInOrder(harness::Process& process, RecordStream& stream) {
        process.writeInput("stop\n");
        stream.readToEnd(process);
        expectStoppedInOrder(process, stream);
    }

    void expectStoppedInOrder(harness::Process& process, const RecordStream& stream) {
        EXPECT_EQ(process.wait(10s), harness::ExitStatus::exited(0));
        EXPECT_TRUE(stream.stopped().has_value()) << stream.error().value_or("");
        EXPECT_EQ(process.errorOutput(), "");
        expectCoreAudioReleased(callLog(machine_));
    }

    harness::TempMachine machine_;
    StandIn app_;
};

// ---------------------------------------------------------------------------
// The ways a recording is ended in order.

struct StopWay {
    const char* name;
    std::function<void(harness::Process&)> stop;
};
void PrintTo(const StopWay& c, std::ostream* out) { *out << c.name; }

class RecordingStopTest : public RecordingTest, public testing::WithParamInterface<StopWay> {};

TEST_P(RecordingStopTest, EndsWithStoppedAfterEveryFrame) {
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)}));
    auto process = recordApplication();
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 24000)) << "no half second of audio";
    GetParam().stop(*process);
    stream.readToEnd(*process);
    expectStoppedInOrder(*process, stream);
    EXPECT_GE(stream.nextFrame(), 24000u);
    EXPECT_NEAR(stream.leftPeak(), 0.5, 0.01);
    EXPECT_NEAR(stream.rightPeak(), 0.5, 0.01);
    EXPECT_LE(stream.toneDeviation(0.5, 440), 2.0 / 32768) << "the tone is not continuous on the timeline";
    EXPECT_EQ(successfulCalls(callLog(machine_), "AudioDeviceStop"), 1u);
    EXPECT_EQ(stream.stopped()->find("discardedPreStartFrames")->asInteger(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Recording, RecordingStopTest,
    testing::Values(StopWay{"StopLine", [](harness::Process& p) { p.writeInput("stop\n"); }},
                    StopWay{"StopLineWithCarriageReturn", [](harness::Process& p) { p.writeInput("stop\r\n"); }},
                    StopWay{"StopLineInPieces", [](harness::Process& p) { p.writeChunks({"st", "op", "\n"}, 30ms); }},
                    StopWay{"EndOfInput", [](harness::Process& p) { p.closeInput(); }},
                    StopWay{"Sigint", [](harness::Process& p) { p.signal(SIGINT); }},
                    StopWay{"Sigterm", [](harness::Process& p) { p.signal(SIGTERM); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The device's last call comes after the stop request (it is held up inside the
// I/O procedure for 100 ms): its audio is drained and kept, so the recording ends
// with audio beyond the stop moment and no silence is padded after it.
TEST_F(RecordingTest, AudioCapturedAfterTheStopRequestIsKept) {
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)}, R"("faults": {"stallAtStopMs": 100})"));
    auto process = recordApplication();
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 9600));
    stopInOrder(*process, stream);
    ASSERT_GE(stream.records().size(), 2u);
    const JsonObject& last = stream.records()[stream.records().size() - 2];
    EXPECT_EQ(*last.find("type"), JsonValue("audio")) << "the last cycle was not kept";
    EXPECT_LE(stream.toneDeviation(0.5, 440), 2.0 / 32768);
}

// ---------------------------------------------------------------------------
// Source formats: whatever the tap delivers becomes the same 48 kHz PCM16 stream.

struct SourceFormat {
    const char* name;
    const char* tap;  // coreaudio.json "tap" member
};
void PrintTo(const SourceFormat& c, std::ostream* out) { *out << c.name; }

class RecordingFormatTest : public RecordingTest, public testing::WithParamInterface<SourceFormat> {};

TEST_P(RecordingFormatTest, BecomesTiled48kPcm16) {
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5, "left")}, GetParam().tap));
    auto process = recordApplication();
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 28800));
    const std::size_t beforeStop = stream.records().size();
    stopInOrder(*process, stream);
    // The tone's level while it plays (the resampler's tail, drained at the stop,
    // rings where the tone is cut off).
    EXPECT_NEAR(stream.peakOf(0, beforeStop, 0), 0.5, 0.01);
    EXPECT_LE(stream.rightPeak(), 0.001) << "the silent channel picked up sound";
}

INSTANTIATE_TEST_SUITE_P(
    Recording, RecordingFormatTest,
    testing::Values(SourceFormat{"Float32At44100", R"("tap": {"format": {"sampleRate": 44100}})"},
                    SourceFormat{"PlanarInt24", R"("tap": {"format": {"sampleFormat": "int24", "interleaved": false}})"},
                    SourceFormat{"Float64", R"("tap": {"format": {"sampleFormat": "float64"}})"},
                    SourceFormat{"Int16At96000", R"("tap": {"format": {"sampleFormat": "int16", "sampleRate": 96000}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Gaps.

TEST_F(RecordingTest, WithoutAnyAudioOneSilenceReachesTheStop) {
    machine_.write("coreaudio",
                   coreAudio({tone(app_.pid(), 0.5)}, R"("faults": {"droppedCycles": [{"atCycle": 0, "count": 100000000}]})"));
    auto process = recordApplication();
    RecordStream stream;
    ASSERT_TRUE(stream.readUntil(*process, [](const RecordStream& s) { return s.started() || s.ended(); }));
    // Nothing is written while nothing is heard: the stop is the only moment to wait for.
    std::this_thread::sleep_for(400ms);
    stopInOrder(*process, stream);
    ASSERT_EQ(stream.records().size(), 3u);
    const std::vector<JsonObject> silence = stream.recordsOfType("silence");
    ASSERT_EQ(silence.size(), 1u);
    EXPECT_EQ(silence[0].find("startFrame")->asInteger(), 0);
    EXPECT_GE(silence[0].find("frames")->asInteger(), 19200);  // at least the 0.4 s waited
    EXPECT_EQ(stream.audioFrames(), 0u);
}

TEST_F(RecordingTest, DroppedCyclesBecomeSilenceOfTheirLength) {
    // Ten cycles of 512 frames are never delivered: 5120 frames of silence.
    machine_.write("coreaudio",
                   coreAudio({tone(app_.pid(), 0.5)}, R"("faults": {"droppedCycles": [{"atCycle": 20, "count": 10}]})"));
    auto process = recordApplication();
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 48000));
    stopInOrder(*process, stream);
    int gaps = 0;
    for (const JsonObject& silence : stream.recordsOfType("silence")) {
        if (silence.find("startFrame")->asInteger() == 0) continue;  // before the first cycle arrived
        const std::int64_t frames = silence.find("frames")->asInteger();
        if (stream.stopped()->find("totalFrames")->asInteger() == silence.find("startFrame")->asInteger() + frames)
            continue;  // padding up to the stop
        ++gaps;
        EXPECT_NEAR(frames, 5120, 1);
    }
    EXPECT_EQ(gaps, 1);
    // The tone goes on through the gap: the audio after it is where it belongs.
    EXPECT_LE(stream.toneDeviation(0.5, 440), 2.0 / 32768);
}

// ---------------------------------------------------------------------------
// What is heard.

TEST_F(RecordingTest, HearsTheSelectedApplicationAndTheChildrenItStarts) {
    StandIn other;  // not related to the application
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.25, "left"), tone(other.pid(), 0.5, "right")}));
    auto process = recordApplication();
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 24000));
    EXPECT_NEAR(stream.leftPeak(), 0.25, 0.01);
    EXPECT_EQ(stream.rightPeak(), 0.0) << "another process was heard";

    // A child the application starts joins the recording at the next check.
    const pid_t child = app_.startChild();
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.25, "left"), tone(other.pid(), 0.5, "right"),
                                           tone(child, 0.125, "right")}));
    const std::size_t from = stream.records().size();
    ASSERT_TRUE(stream.readUntil(*process, [&](const RecordStream& s) { return s.ended() || s.peakSince(from, 1) > 0; },
                                 5s))
        << "the child was not heard";
    stopInOrder(*process, stream);
    EXPECT_NEAR(stream.rightPeak(), 0.125, 0.01) << "only the child, not the other process";

    const std::vector<JsonObject> log = callLog(machine_);
    const JsonObject& tap = *std::find_if(log.begin(), log.end(), [](const JsonObject& e) {
        return e.find("call")->asString() == "AudioHardwareCreateProcessTap";
    });
    EXPECT_EQ(*tap.find("name"), JsonValue("Tarnel selected application audio"));
    EXPECT_EQ(*tap.find("exclusive"), JsonValue(false));
    EXPECT_EQ(*tap.find("private"), JsonValue(true));
    EXPECT_EQ(*tap.find("muteBehavior"), JsonValue(0));
    EXPECT_EQ(*tap.find("processRestore"), JsonValue(false));
    EXPECT_EQ(*tap.find("bundleIDs"), JsonValue(foundation::JsonArray{meet}));
    EXPECT_EQ(tap.find("processes")->asArray().size(), 1u);
    EXPECT_EQ(successfulCalls(log, "AudioObjectSetPropertyData"), 1u) << "the child's process object was added once";
}

TEST_F(RecordingTest, AllComputerAudioLeavesOutTheHostAndItself) {
    // The test process is the host (the twin's parent); it, a helper of it and the
    // twin play on the right, a process outside the host's tree on the left.
    StandIn outsider(/*detached=*/true);
    StandIn hostHelper;
    machine_.write("appkit", applications({{"com.tarnel.desktop", ::getpid()}}));
    auto process = startTwinOnGo(machine_, {"record", "--all-system"});
    machine_.write("coreaudio", coreAudio({tone(outsider.pid(), 0.25, "left"), tone(::getpid(), 0.5, "right"),
                                           tone(hostHelper.pid(), 0.5, "right"), tone(process->pid(), 0.5, "right")}));
    process->writeInput("go\n");
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 24000));
    stopInOrder(*process, stream);
    EXPECT_NEAR(stream.leftPeak(), 0.25, 0.01);
    EXPECT_EQ(stream.rightPeak(), 0.0) << "the host's or the program's own audio was heard";

    const std::vector<JsonObject> log = callLog(machine_);
    const JsonObject& tap = *std::find_if(log.begin(), log.end(), [](const JsonObject& e) {
        return e.find("call")->asString() == "AudioHardwareCreateProcessTap";
    });
    EXPECT_EQ(*tap.find("name"), JsonValue("Tarnel all computer audio"));
    EXPECT_EQ(*tap.find("exclusive"), JsonValue(true));
    EXPECT_EQ(tap.find("processes")->asArray().size(), 3u);
    EXPECT_EQ(*tap.find("bundleIDs"),
              JsonValue(foundation::JsonArray{"com.tarnel.desktop", "com.tarnel.desktop.audio-capture"}));
    const JsonObject& device = *std::find_if(log.begin(), log.end(), [](const JsonObject& e) {
        return e.find("call")->asString() == "AudioHardwareCreateAggregateDevice";
    });
    EXPECT_EQ(*device.find("name"), JsonValue("Tarnel private audio capture"));
    EXPECT_EQ(*device.find("private"), JsonValue(true));
    EXPECT_TRUE(device.find("uid")->asString().starts_with("com.tarnel.desktop.audio-capture."));
    EXPECT_EQ(*device.find("taps"), JsonValue(foundation::JsonArray{tap.find("uuid")->asString()}));
}

// ---------------------------------------------------------------------------
// Healthy-idle records while nothing is heard.

TEST_F(RecordingTest, HealthyIdleRecordsChainAndRestartAfterAudio) {
    // Nothing for 2.3 s (so the tick near 2 s finds a full second of silence with room
    // to spare), audio for 0.3 s, then nothing again (cycles of 512 frames).
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)},
                                          R"("faults": {"droppedCycles": [{"atCycle": 0, "count": 216},
                                                                          {"atCycle": 244, "count": 100000000}]})"));
    auto process = recordApplication({"--observe-health"});
    RecordStream stream;
    ASSERT_TRUE(stream.readUntil(
        *process, [](const RecordStream& s) { return s.ended() || s.recordsOfType("healthy-idle").size() == 3; }, 10s));
    stopInOrder(*process, stream);

    // The records in order: idle, idle, (silence and audio), idle.
    std::vector<std::string> kinds;
    for (const JsonObject& record : stream.records()) {
        const std::string& type = record.find("type")->asString();
        if (kinds.empty() || kinds.back() != type || type == "healthy-idle") kinds.push_back(type);
    }
    const std::vector<std::string> expected{"started", "healthy-idle", "healthy-idle", "silence", "audio",
                                            "healthy-idle", "silence", "stopped"};
    EXPECT_EQ(kinds, expected);
    const std::vector<JsonObject> idle = stream.recordsOfType("healthy-idle");
    ASSERT_GE(idle.size(), 3u);
    const auto at = [&](std::size_t i) { return idle[i].find("atFrame")->asInteger(); };
    const auto start = [&](std::size_t i) { return idle[i].find("startFrame")->asInteger(); };
    EXPECT_EQ(start(0), at(0)) << "the first record of a chain starts at itself";
    EXPECT_GT(at(0), 36000);  // more than a second in, a quarter second back
    EXPECT_EQ(start(1), at(0)) << "the second record continues the first";
    EXPECT_NEAR(at(1) - at(0), 48000, 9600);
    EXPECT_EQ(start(2), at(2)) << "audio in between restarts the chain";
    std::int64_t audioEnd = 0;
    for (const JsonObject& audio : stream.recordsOfType("audio")) audioEnd = audio.find("startFrame")->asInteger();
    EXPECT_GT(at(2), audioEnd + 36000) << "more than a second after the audio";
}

}  // namespace
