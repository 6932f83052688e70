// tarnel-capture's twin tearing a recording down after a "stop" line: every
// teardown step runs whatever failed before it, the first problem in the report
// order is the one reported, a callback is waited for up to two seconds, and the
// Core Audio objects are gone before the last line is written.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using namespace recordtest;
using foundation::JsonObject;

constexpr const char* meet = "com.example.meet";

std::string coreAudioSentence(const std::string& operation) {
    // 2003329396 is the simulated HAL's unspecified error ('what').
    return "macOS could not " + operation + " (Core Audio 2003329396). Try recording again.";
}

struct TeardownCase {
    const char* name;
    std::vector<std::string> failing;  // the teardown operations made to fail
    int stallAtStopMs;                 // how long the device's last callback runs on after the stop
    std::string sentence;              // empty: the recording ends with `stopped`
};
void PrintTo(const TeardownCase& c, std::ostream* out) { *out << c.name; }

// The statuses member of coreaudio.json's faults that makes each operation fail.
std::string faultsOf(const TeardownCase& c) {
    std::string statuses;
    for (const std::string& operation : c.failing) statuses += (statuses.empty() ? "\"" : ", \"") + operation + "\": \"what\"";
    return R"("faults": {"statuses": {)" + statuses + "}, \"stallAtStopMs\": " + std::to_string(c.stallAtStopMs) + "}";
}

// The call names of the teardown, each with how often a recording makes it.
const std::vector<std::pair<std::string, std::size_t>> teardownCalls{
    {"AudioDeviceStop", 1},
    {"AudioDeviceDestroyIOProcID", 1},
    {"AudioObjectRemovePropertyListener", 2},
    {"AudioHardwareDestroyAggregateDevice", 1},
    {"AudioHardwareDestroyProcessTap", 1},
};

// How many calls of `call` the log holds, answered with success or an injected status.
std::size_t attempts(const std::vector<JsonObject>& log, const std::string& call) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const JsonObject& entry) {
        return entry.find("call")->asString() == call;
    }));
}

// The call names of operation keys ("AudioObjectRemovePropertyListener:sfmt" is a
// call of AudioObjectRemovePropertyListener).
std::vector<std::string> callNames(const std::vector<std::string>& operations) {
    std::vector<std::string> names;
    for (const std::string& operation : operations) names.push_back(operation.substr(0, operation.find(':')));
    return names;
}

class RecordTeardownTest : public testing::TestWithParam<TeardownCase> {};

TEST_P(RecordTeardownTest, RunsEveryStepAndReportsTheFirstProblem) {
    const TeardownCase& c = GetParam();
    harness::TempMachine machine;
    StandIn app;
    machine.write("appkit", applications({{meet, app.pid()}}));
    machine.write("coreaudio", coreAudio({tone(app.pid(), 0.5)}, faultsOf(c)));
    auto process = startTwin(machine, {"record", "--bundle-id", meet});
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 4800));
    process->writeInput("stop\n");
    ASSERT_TRUE(stream.readUntil(*process, [](const RecordStream& s) { return s.ended(); }));
    // The log as it stood when the last line arrived: the teardown had already run.
    const std::vector<JsonObject> log = callLog(machine);
    stream.readToEnd(*process);

    if (c.sentence.empty()) {
        EXPECT_TRUE(stream.stopped().has_value()) << stream.error().value_or("");
        EXPECT_EQ(process->wait(10s), harness::ExitStatus::exited(0));
        ASSERT_GE(stream.records().size(), 2u);
        EXPECT_EQ(*stream.records()[stream.records().size() - 2].find("type"), foundation::JsonValue("audio"))
            << "the last callback's audio was not kept";
    } else {
        EXPECT_EQ(stream.error().value_or("(no error record)"), c.sentence);
        EXPECT_EQ(process->wait(10s), harness::ExitStatus::exited(1));
    }
    EXPECT_EQ(process->errorOutput(), "");
    for (const auto& [call, count] : teardownCalls) EXPECT_EQ(attempts(log, call), count) << call;
    expectCoreAudioReleased(log, callNames(c.failing));
}

INSTANTIATE_TEST_SUITE_P(
    Recording, RecordTeardownTest,
    testing::Values(
        TeardownCase{"ProcedureBeforeDeviceListener",
                     {"AudioDeviceDestroyIOProcID", "AudioObjectRemovePropertyListener:sfmt"},
                     0,
                     coreAudioSentence("close computer audio recording")},
        TeardownCase{"TapListenerBeforeDevice",
                     {"AudioObjectRemovePropertyListener:tfmt", "AudioHardwareDestroyAggregateDevice"},
                     0,
                     coreAudioSentence("stop monitoring the computer audio tap")},
        TeardownCase{"DeviceListenerBeforeTap",
                     {"AudioObjectRemovePropertyListener:sfmt", "AudioHardwareDestroyProcessTap"},
                     0,
                     coreAudioSentence("stop monitoring the computer audio device")},
        TeardownCase{"CallbackInFlightBeforeDevice",
                     {"AudioHardwareDestroyAggregateDevice"},
                     2600,
                     "macOS did not finish closing computer audio recording. Recording stopped."},
        TeardownCase{"DeviceBeforeTap",
                     {"AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"},
                     0,
                     coreAudioSentence("remove the private computer audio device")},
        TeardownCase{"TapAlone", {"AudioHardwareDestroyProcessTap"}, 0, coreAudioSentence("remove the computer audio tap")},
        // A callback that returns within the two seconds is waited for, and its audio kept.
        TeardownCase{"CallbackReturningWithinTwoSeconds", {}, 1500, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
