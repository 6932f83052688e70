// tarnel-capture's twin on its stop path: what the resampler still holds when the
// stop comes is drained onto the timeline, so the recording keeps the source's
// whole duration.

#include <string>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using namespace recordtest;

constexpr const char* meet = "com.example.meet";

// The application plays for fifty cycles of 441 frames at 44.1 kHz (half a second,
// 24,000 frames at 48 kHz) and then falls silent with no further cycle. The first
// healthy-idle record shows that every cycle has arrived and been converted as far
// as the converter could go without more input; the rest comes out at the stop.
TEST(RecordStopPathTest, TheConverterTailIsKept) {
    harness::TempMachine machine;
    StandIn app;
    machine.write("appkit", applications({{meet, app.pid()}}));
    machine.write("coreaudio",
                  coreAudio({tone(app.pid(), 0.5)}, R"("tap": {"format": {"sampleRate": 44100}},
                                                       "device": {"bufferFrameSize": 441},
                                                       "faults": {"droppedCycles": [{"atCycle": 50, "count": 100000000}]})"));
    auto process = startTwin(machine, {"record", "--bundle-id", meet, "--observe-health"});
    RecordStream stream;
    ASSERT_TRUE(stream.readUntil(
        *process, [](const RecordStream& s) { return s.ended() || !s.recordsOfType("healthy-idle").empty(); }));
    process->writeInput("stop\n");
    stream.readToEnd(*process);
    EXPECT_EQ(process->wait(10s), harness::ExitStatus::exited(0));
    ASSERT_TRUE(stream.stopped().has_value()) << stream.error().value_or("");
    EXPECT_NEAR(static_cast<double>(stream.audioFrames()), 24000, 1) << "audio was lost or added on the way";
    expectCoreAudioReleased(callLog(machine));
}

}  // namespace
