// tarnel-capture's twin with --observe-health on a device that stops running or
// stops being alive: no healthy-idle record claims a healthy silence, and the
// recording still ends in order when asked, padded with silence to the stop.

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using namespace recordtest;

constexpr const char* meet = "com.example.meet";

struct DeviceFailure {
    const char* name;
    const char* becomes;
};
void PrintTo(const DeviceFailure& c, std::ostream* out) { *out << c.name; }

class RecordHealthTest : public testing::TestWithParam<DeviceFailure> {};

TEST_P(RecordHealthTest, NoHealthyIdleFromAFailedDevice) {
    harness::TempMachine machine;
    StandIn app;
    machine.write("appkit", applications({{meet, app.pid()}}));
    // The device delivers ten cycles of 512 frames, then fails.
    machine.write("coreaudio", coreAudio({tone(app.pid(), 0.5)}, std::string(R"("faults": {"deviceFailure": {"atCycle": 10, "becomes": ")") +
                                                                      GetParam().becomes + "\"}}"));
    auto process = startTwin(machine, {"record", "--bundle-id", meet, "--observe-health"});
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 5120));
    // Two ticks at least, each more than a second after the last written frame.
    std::this_thread::sleep_for(2500ms);
    process->writeInput("stop\n");
    stream.readToEnd(*process);
    EXPECT_EQ(process->wait(10s), harness::ExitStatus::exited(0));
    ASSERT_TRUE(stream.stopped().has_value()) << stream.error().value_or("");
    EXPECT_TRUE(stream.recordsOfType("healthy-idle").empty()) << "a failed device was reported healthy";
    EXPECT_EQ(stream.audioFrames(), 5120u);
    EXPECT_GE(stream.nextFrame(), 5120u + 2 * 48000) << "the silence up to the stop is missing";
    expectCoreAudioReleased(callLog(machine));
}

INSTANTIATE_TEST_SUITE_P(Recording, RecordHealthTest,
                         testing::Values(DeviceFailure{"NotRunning", "not-running"},
                                         DeviceFailure{"NotAlive", "not-alive"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
