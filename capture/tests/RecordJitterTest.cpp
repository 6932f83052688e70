// tarnel-capture's twin recording from a device whose input stamps stray from
// their exact times, so that consecutive stamps differ from the exact step by
// less than a frame: the audio stays one continuous run on the timeline, without
// a one-frame silence, a repeated frame or a lost one.

#include <string>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using namespace recordtest;
using foundation::JsonObject;

constexpr const char* meet = "com.example.meet";

struct Jitter {
    const char* name;
    const char* tap;       // coreaudio.json "tap" member, or empty
    bool checksTone;       // the source is read at 48 kHz, so the tone's samples are compared one by one
};
void PrintTo(const Jitter& c, std::ostream* out) { *out << c.name; }

class RecordJitterTest : public testing::TestWithParam<Jitter> {};

TEST_P(RecordJitterTest, SubFrameJitterLeavesNoGapOrOverlap) {
    harness::TempMachine machine;
    StandIn app;
    machine.write("appkit", applications({{meet, app.pid()}}));
    // Each stamp strays by less than 0.45 frames, consecutive ones by less than 0.9.
    std::string members = R"("faults": {"jitterFrames": 0.45})";
    if (*GetParam().tap != '\0') members += std::string(", ") + GetParam().tap;
    machine.write("coreaudio", coreAudio({tone(app.pid(), 0.5)}, members));
    auto process = startTwin(machine, {"record", "--bundle-id", meet});
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 48000));
    const std::size_t beforeStop = stream.records().size();
    process->writeInput("stop\n");
    stream.readToEnd(*process);
    EXPECT_EQ(process->wait(10s), harness::ExitStatus::exited(0));
    ASSERT_TRUE(stream.stopped().has_value()) << stream.error().value_or("");
    // Silence only before the first cycle and after the last one.
    for (const JsonObject& silence : silenceAmidAudio(stream, beforeStop)) {
        ADD_FAILURE() << "a silence of " << silence.find("frames")->asInteger() << " frames between audio records";
    }
    if (GetParam().checksTone) {
        EXPECT_LE(stream.toneDeviation(0.5, 440), 2.0 / 32768) << "the tone is not continuous on the timeline";
    }
    expectCoreAudioReleased(callLog(machine));
}

INSTANTIATE_TEST_SUITE_P(Recording, RecordJitterTest,
                         testing::Values(Jitter{"At48000", "", true},
                                         Jitter{"At44100", R"("tap": {"format": {"sampleRate": 44100}})", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
