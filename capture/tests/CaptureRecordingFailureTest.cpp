// tarnel-capture's twin ending a recording with an error record: set-up failures,
// faults while recording, a source that goes away, bad control input, and
// teardowns that cannot prove they finished. Every time the error record is the
// last line, what came before it tiles the timeline, and the Core Audio objects
// are gone (the HAL's call log).

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using namespace recordtest;
using foundation::JsonObject;

constexpr const char* meet = "com.example.meet";
// The simulated HAL's unspecified error ('what').
constexpr const char* what = "2003329396";

std::string coreAudioSentence(const std::string& operation, const std::string& status = what) {
    return "macOS could not " + operation + " (Core Audio " + status + "). Try recording again.";
}

class RecordingFailureTest : public testing::Test {
protected:
    void SetUp() override { machine_.write("appkit", applications({{meet, app_.pid()}})); }

    // Callers must write the "coreaudio" state first, since the twin reads it as soon as it
    // starts.
    std::unique_ptr<harness::Process> recordApplication() {
        return startTwin(machine_, {"record", "--bundle-id", meet});
    }

    // Reads the rest of the stream and checks that it ended with `sentence`.
    void expectError(harness::Process& process, RecordStream& stream, const std::string& sentence,
                     const std::vector<std::string>& failingTeardown = {}) {
        // Draining the stream first means every check below sees the final state: the last record,
        // the exit status and the HAL call log after teardown.
        stream.readToEnd(process);
        // `value_or` turns a missing error record into a readable mismatch instead of an empty
        // optional.
        EXPECT_EQ(stream.error().value_or("(no error record)"), sentence);
        // An error ending replaces the stopped record, so a stream that has both fails here.
        EXPECT_FALSE(stream.stopped().has_value());
        // Allows up to ten seconds for the process to exit with status 1.
        EXPECT_EQ(process.wait(10s), harness::ExitStatus::exited(1));
        EXPECT_EQ(process.errorOutput(), "");
        // `failingTeardown` names the HAL calls that are expected to fail during teardown; it is
        // empty by default, so a plain failure must release everything cleanly.
        expectCoreAudioReleased(callLog(machine_), failingTeardown);
    }

    // Holds the simulated framework state ("appkit", "coreaudio", "audiotoolbox") and the HAL call
    // log that the twin writes.
    harness::TempMachine machine_;
    StandIn app_;
};

// ---------------------------------------------------------------------------
// Set-up: each failure with its sentence, before any record.

struct SetUpFailure {
    const char* name;
    // Spliced into the coreaudio document after the tone list, so a case can add faults or
    // override the tap or device format.
    std::string coreAudioMembers;  // further members of coreaudio.json
    std::string sentence;
    // Left null for every case except PrepareConversion, so the "audiotoolbox" state is only
    // written when a case needs it.
    const char* audioToolbox = nullptr;  // audiotoolbox.json, when it has faults
};
// Printing only the name keeps gtest failure messages short and readable, instead of a dump of the
// struct.
void PrintTo(const SetUpFailure& c, std::ostream* out) { *out << c.name; }

class RecordingSetUpTest : public RecordingFailureTest, public testing::WithParamInterface<SetUpFailure> {};

TEST_P(RecordingSetUpTest, FailsBeforeStarted) {
    const SetUpFailure& c = GetParam();
    // Each case starts from the same half-amplitude tone, so its own members are the only thing
    // that differs between cases.
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)}, c.coreAudioMembers));
    if (c.audioToolbox != nullptr) machine_.write("audiotoolbox", c.audioToolbox);
    auto process = recordApplication();
    RecordStream stream;
    expectError(*process, stream, c.sentence);
    // Exactly one record may appear, which bounds how much output the twin produced before the
    // failure.
    EXPECT_EQ(stream.records().size(), 1u) << "records before the error";
    // Even a failure at the last step must leave the device never successfully started.
    EXPECT_EQ(successfulCalls(callLog(machine_), "AudioDeviceStart"), 0u);
}

// Each fault maps a HAL call, sometimes qualified after a colon, to the status it returns. Several
// cases share a sentence: both format reads end with "read the computer audio source", and
// DeviceRateDiffers and DeviceIsMono both report a format change. The name lambda turns `c.name`
// into the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Recording, RecordingSetUpTest,
    testing::Values(
        SetUpFailure{"ListProcesses", R"("faults": {"statuses": {"AudioObjectGetPropertyDataSize:prs#": "what"}})",
                     coreAudioSentence("list computer audio processes")},
        SetUpFailure{"CreateTap", R"("faults": {"statuses": {"AudioHardwareCreateProcessTap": "what"}})",
                     coreAudioSentence("create the computer audio tap")},
        SetUpFailure{"TapNotPermitted", R"("faults": {"statuses": {"AudioHardwareCreateProcessTap": "!hog"}})",
                     "Computer audio recording is not permitted (Core Audio 560492391). Operation: create the computer "
                     "audio tap. Check Tarnel's system audio recording access in System Settings > Privacy & Security "
                     "> Screen & System Audio Recording, then try again."},
        SetUpFailure{"ReadTapFormat", R"("faults": {"statuses": {"AudioObjectGetPropertyData:tfmt": "what"}})",
                     coreAudioSentence("read the computer audio source")},
        SetUpFailure{"TapFormatOfAnotherSize", R"("faults": {"dataSizes": {"AudioObjectGetPropertyData:tfmt": 20}})",
                     "macOS returned an invalid computer audio source property."},
        SetUpFailure{"UnsupportedPcm", R"("tap": {"format": {"formatId": "aac "}})",
                     "The selected application's audio has an unsupported PCM format. Capture was not started."},
        SetUpFailure{"MonoTap", R"("tap": {"format": {"channels": 1}})",
                     "macOS did not provide a stereo computer audio stream."},
        SetUpFailure{"FractionalRate", R"("tap": {"format": {"sampleRate": 44100.5}})",
                     "macOS returned an unsupported computer audio format. Recording was not started."},
        SetUpFailure{"PrepareConversion", "", coreAudioSentence("prepare computer audio conversion", "-50"),
                     R"({"failures": {"new": -50}})"},
        SetUpFailure{"CreateDevice", R"("faults": {"statuses": {"AudioHardwareCreateAggregateDevice": "what"}})",
                     coreAudioSentence("create the private computer audio device")},
        SetUpFailure{"ReadDeviceFormat", R"("faults": {"statuses": {"AudioObjectGetPropertyData:sfmt": "what"}})",
                     coreAudioSentence("read the computer audio source")},
        SetUpFailure{"DeviceRateDiffers", R"("device": {"inputFormat": {"sampleRate": 44100}})",
                     "macOS changed the computer audio format while preparing capture. Try recording again."},
        SetUpFailure{"DeviceIsMono", R"("device": {"inputFormat": {"channels": 1}})",
                     "macOS changed the computer audio format while preparing capture. Try recording again."},
        SetUpFailure{"MonitorFormat", R"("faults": {"statuses": {"AudioObjectAddPropertyListener:tfmt": "what"}})",
                     coreAudioSentence("monitor the computer audio format")},
        SetUpFailure{"MonitorDevice", R"("faults": {"statuses": {"AudioObjectAddPropertyListener:sfmt": "what"}})",
                     coreAudioSentence("monitor the computer audio device")},
        SetUpFailure{"PrepareRecording", R"("faults": {"statuses": {"AudioDeviceCreateIOProcID": "what"}})",
                     coreAudioSentence("prepare computer audio recording")},
        SetUpFailure{"StartRecording", R"("faults": {"statuses": {"AudioDeviceStart": "what"}})",
                     coreAudioSentence("start computer audio recording")}),
    [](const auto& info) { return std::string(info.param.name); });

struct SelectionFailure {
    const char* name;
    // Only 0, 1 and 2 are used; 1 and 2 add entries for `meet`, as the test body shows.
    int instances;            // running instances of the selected application
    const char* application;  // the identifier on the command line
    std::string sentence;
};
void PrintTo(const SelectionFailure& c, std::ostream* out) { *out << c.name; }

class RecordingSelectionTest : public RecordingFailureTest, public testing::WithParamInterface<SelectionFailure> {};

// The host identifier is always listed, under `second`'s pid. For TwoInstances the list becomes
// {desktop: second, meet: app_, meet: second}, so `second`'s pid appears twice.
// TheHostIsNotSelectable selects the host itself, which is running, yet it gets the same sentence
// as NotRunning.
TEST_P(RecordingSelectionTest, CreatesNoTap) {
    const SelectionFailure& c = GetParam();
    StandIn second;
    std::vector<std::pair<std::string, pid_t>> running{{"com.tarnel.desktop", second.pid()}};
    if (c.instances >= 1) running.emplace_back(meet, app_.pid());
    if (c.instances >= 2) running.emplace_back(meet, second.pid());
    // Overwrites the list written by SetUp, so NotRunning really has no `meet` entry.
    machine_.write("appkit", applications(running));
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)}));
    auto process = startTwin(machine_, {"record", "--bundle-id", c.application});
    RecordStream stream;
    expectError(*process, stream, c.sentence);
    // Selection must fail before any tap is created, not merely before the recording starts.
    EXPECT_EQ(successfulCalls(callLog(machine_), "AudioHardwareCreateProcessTap"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Recording, RecordingSelectionTest,
    testing::Values(
        SelectionFailure{"NotRunning", 0, meet,
                         "The selected application is no longer running. Open it and select it again."},
        SelectionFailure{"TheHostIsNotSelectable", 1, "com.tarnel.desktop",
                         "The selected application is no longer running. Open it and select it again."},
        SelectionFailure{"TwoInstances", 2, meet,
                         "The selected application is unavailable or has multiple instances. Open one instance and "
                         "select it again."}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop request that arrives before the device starts cancels the recording.
struct EarlyInput {
    const char* name;
    // Sent in the same write as "go", so it is already waiting when the twin begins its set-up.
    const char* input;  // after the line that lets the program start
    // When true, standard input is closed after the write, so end of input itself acts as the stop
    // request.
    bool close;
};
void PrintTo(const EarlyInput& c, std::ostream* out) { *out << c.name; }

class RecordingCancelTest : public RecordingFailureTest, public testing::WithParamInterface<EarlyInput> {};

TEST_P(RecordingCancelTest, BeforeTheDeviceStarts) {
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)}));
    // This variant is expected to wait for the "go" line, which lets the test queue its input
    // before any set-up step runs.
    auto process = startTwinOnGo(machine_, {"record", "--bundle-id", meet});
    process->writeInput(std::string("go\n") + GetParam().input);
    if (GetParam().close) process->closeInput();
    RecordStream stream;
    expectError(*process, stream, "Recording was cancelled.");
    const std::vector<JsonObject> log = callLog(machine_);
    // One successful AudioDeviceCreateIOProcID with no device start shows that the cancel was
    // honoured between the last set-up step and the start.
    EXPECT_EQ(successfulCalls(log, "AudioDeviceCreateIOProcID"), 1u) << "cancelled after the last set-up step";
    EXPECT_EQ(successfulCalls(log, "AudioDeviceStart"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Recording, RecordingCancelTest,
                         testing::Values(EarlyInput{"StopLine", "stop\n", false},
                                         EarlyInput{"EndOfInput", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// While recording.

struct RunningFault {
    const char* name;
    // Names the state file that receives `state`: "coreaudio" or "audiotoolbox".
    const char* framework;
    // An empty value falls back to the plain tone document; every instantiated case supplies its
    // own state.
    std::string state;
    std::string sentence;
};
void PrintTo(const RunningFault& c, std::ostream* out) { *out << c.name; }

class RecordingFaultTest : public RecordingFailureTest, public testing::WithParamInterface<RunningFault> {};

TEST_P(RecordingFaultTest, EndsWithItsSentence) {
    const RunningFault& c = GetParam();
    // An audiotoolbox fault still needs a coreaudio source, so the tone document is written first.
    // For coreaudio cases, the next line writes the faulted document instead.
    if (std::string_view(c.framework) != "coreaudio") machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)}));
    machine_.write(c.framework, c.state == "" ? coreAudio({tone(app_.pid(), 0.5)}) : c.state);
    auto process = recordApplication();
    RecordStream stream;
    expectError(*process, stream, c.sentence);
    // Unlike the set-up cases, these faults must arrive after the recording has started.
    EXPECT_TRUE(stream.started());
}

// Shared by every case where the device or its format changes under a running recording.
const std::string formatChanged =
    "The computer audio device or its format changed. Recording stopped to preserve audio; start a new recording.";
// Shared by both missing-host-time cases, whichever timestamp lacks the host time.
const std::string clockUnusable =
    "macOS did not provide a usable computer audio clock. Recording stopped to preserve timing; start a new "
    "recording.";

// Faults begin at cycle 30, so the recording is already under way when they hit. The "fill"
// conversion failure contrasts with PrepareConversion's "new" failure, which happens during
// set-up.
INSTANTIATE_TEST_SUITE_P(
    Recording, RecordingFaultTest,
    testing::Values(
        RunningFault{"FormatChange", "coreaudio",
                     coreAudio({}, R"("faults": {"formatChange": {"atCycle": 30, "format": {"sampleRate": 44100}}})"),
                     formatChanged},
        RunningFault{"InputWithoutHostTime", "coreaudio",
                     coreAudio({}, R"("faults": {"missingHostTime": {"timeStamp": "input", "fromCycle": 30}})"),
                     clockUnusable},
        RunningFault{"NowWithoutHostTime", "coreaudio",
                     coreAudio({}, R"("faults": {"missingHostTime": {"timeStamp": "now", "fromCycle": 30}})"),
                     clockUnusable},
        RunningFault{"ConversionFails", "audiotoolbox", R"({"failures": {"fill": -50}})",
                     coreAudioSentence("convert computer audio", "-50")}),
    [](const auto& info) { return std::string(info.param.name); });

// The consumer stalls long enough for the ring to fill, though not long enough
// for a line's budget to run out: the recording ends rather than lose audio.
TEST_F(RecordingFailureTest, RingOverflowWhileTheConsumerStalls) {
    // 64-frame cycles fill the 128 slots in 171 ms.
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)}, R"("device": {"bufferFrameSize": 64})"));
    // A 4096-byte output pipe fills quickly, so pausing the reader soon blocks the twin's writes
    // rather than letting the pipe absorb the output.
    harness::ProcessOptions options;
    options.outputPipeCapacity = 4096;
    auto process = startTwin(machine_, {"record", "--bundle-id", meet}, options);
    RecordStream stream;
    // Reading 4800 frames first proves audio is flowing before the stall begins.
    ASSERT_TRUE(stream.readFrames(*process, 4800));
    process->stopReadingOutput();
    // 500 ms is nearly three times the 171 ms that the ring needs to fill, yet the stall is meant
    // to stay short of a line's budget.
    std::this_thread::sleep_for(500ms);
    process->resumeReadingOutput();
    expectError(*process, stream,
                "Audio capture could not keep up. Recording stopped instead of silently dropping audio.");
    // Scanning every record ensures no silence was written where audio was lost.
    EXPECT_TRUE(silenceAmidAudio(stream, stream.records().size()).empty()) << "silence in place of lost audio";
}

// ---------------------------------------------------------------------------
// The source goes away.

enum class Change { quits, crashes, restarts, secondInstance };

struct ApplicationChange {
    const char* name;
    Change change;
};
void PrintTo(const ApplicationChange& c, std::ostream* out) { *out << c.name; }

class RecordingSourceTest : public RecordingFailureTest, public testing::WithParamInterface<ApplicationChange> {};

TEST_P(RecordingSourceTest, EndsAtTheNextCheck) {
    // The successor has its own tone, so it can act as a restarted or second instance of the
    // application.
    StandIn successor;
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5), tone(successor.pid(), 0.5)}));
    auto process = recordApplication();
    RecordStream stream;
    // 9600 frames are read first, so the change happens mid-recording.
    ASSERT_TRUE(stream.readFrames(*process, 9600));
    // Every change must be caught by the next check. In Quits the process ends and the list
    // empties; in Crashes the list still names the dead pid; in Restarts the identifier moves to
    // the successor's pid; in SecondInstance the original stays alive beside the successor. All
    // four end with the same sentence.
    switch (GetParam().change) {
    case Change::quits:
        app_.end();
        machine_.write("appkit", applications({}));
        break;
    case Change::crashes:  // still listed, but its process is gone
        app_.end();
        break;
    case Change::restarts:
        app_.end();
        machine_.write("appkit", applications({{meet, successor.pid()}}));
        break;
    case Change::secondInstance:
        machine_.write("appkit", applications({{meet, app_.pid()}, {meet, successor.pid()}}));
        break;
    }
    expectError(*process, stream,
                "The selected application closed or restarted. Recording stopped to preserve app-only capture. Start a "
                "new recording.");
}

INSTANTIATE_TEST_SUITE_P(Recording, RecordingSourceTest,
                         testing::Values(ApplicationChange{"Quits", Change::quits},
                                         ApplicationChange{"Crashes", Change::crashes},
                                         ApplicationChange{"Restarts", Change::restarts},
                                         ApplicationChange{"SecondInstance", Change::secondInstance}),
                         [](const auto& info) { return std::string(info.param.name); });

// A child of the application appears, and the tap cannot be told about it.
TEST_F(RecordingFailureTest, TapCannotTakeANewProcess) {
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)}));
    auto process = recordApplication();
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 4800));
    // The child is started only after audio is flowing, so the tap must be updated during the
    // recording.
    const pid_t child = app_.startChild();
    // Rewrites the state so that the child has its own tone and setting the tap's description
    // fails. The twin's attempt to add the child therefore ends the recording.
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5), tone(child, 0.5)},
                                          R"("faults": {"statuses": {"AudioObjectSetPropertyData:tdsc": "what"}})"));
    expectError(*process, stream, coreAudioSentence("update computer audio sources"));
}

TEST_F(RecordingFailureTest, HostExitsDuringAllComputerAudio) {
    StandIn outsider(/*detached=*/true);
    machine_.write("coreaudio", coreAudio({tone(outsider.pid(), 0.5)}));
    // The twin runs under a shell host and records all system audio rather than one application.
    auto host = startTwinUnderShell(machine_, {"record", "--all-system"});
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*host, 9600));
    // `expectError` is not used, because a host killed by SIGKILL cannot be held to exit status 1;
    // the checks below are the parts that still apply.
    host->signal(SIGKILL);
    stream.readToEnd(*host);
    EXPECT_EQ(stream.error().value_or("(no error record)"), "Tarnel's recording host exited. Recording stopped.");
    EXPECT_EQ(host->errorOutput(), "");
    // Core Audio must still be released even though the host was killed abruptly.
    expectCoreAudioReleased(callLog(machine_));
}

// ---------------------------------------------------------------------------
// Bad control input.

struct ControlInput {
    const char* name;
    // Raw bytes written to standard input, including any line ending.
    std::string bytes;
    std::string sentence;
};
void PrintTo(const ControlInput& c, std::ostream* out) { *out << c.name; }

class RecordingControlTest : public RecordingFailureTest, public testing::WithParamInterface<ControlInput> {};

TEST_P(RecordingControlTest, EndsTheRecording) {
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)}));
    auto process = recordApplication();
    RecordStream stream;
    // Input is sent only after 4800 frames, so it arrives while recording.
    ASSERT_TRUE(stream.readFrames(*process, 4800));
    process->writeInput(GetParam().bytes);
    expectError(*process, stream, GetParam().sentence);
}

// Case, an empty line and an extra carriage return are all "Unknown". Both long cases carry 1025
// bytes, one with no line feed at all, and both get "Invalid" rather than "Unknown".
INSTANTIATE_TEST_SUITE_P(
    Recording, RecordingControlTest,
    testing::Values(ControlInput{"CapitalStop", "Stop\n", "Unknown recording control message."},
                    ControlInput{"EmptyLine", "\n", "Unknown recording control message."},
                    ControlInput{"TwoCarriageReturns", "stop\r\r\n", "Unknown recording control message."},
                    ControlInput{"LongLineWithoutLineFeed", std::string(1025, 'x'), "Invalid recording control message."},
                    ControlInput{"LongLineWithLineFeed", std::string(1024, 'x') + "\n",
                                 "Invalid recording control message."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Teardowns that cannot prove they finished.

TEST_F(RecordingFailureTest, TeardownReportsOnlyTheFirstFailure) {
    // Two teardown calls fail: stopping the device and destroying the tap.
    machine_.write("coreaudio",
                   coreAudio({tone(app_.pid(), 0.5)},
                             R"("faults": {"statuses": {"AudioDeviceStop": "what", "AudioHardwareDestroyProcessTap": "what"}})"));
    auto process = recordApplication();
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 4800));
    process->writeInput("stop\n");
    // Only the stop failure, the first one, becomes the sentence. The tap destruction is passed as
    // an expected failing teardown call, so the release check tolerates it.
    expectError(*process, stream, coreAudioSentence("stop computer audio recording"),
                {"AudioHardwareDestroyProcessTap"});
    const std::vector<JsonObject> log = callLog(machine_);
    // The aggregate device is still destroyed once, so the failures did not cut the teardown
    // short.
    EXPECT_EQ(successfulCalls(log, "AudioHardwareDestroyAggregateDevice"), 1u) << "every teardown step ran";
}

TEST_F(RecordingFailureTest, CallbackStillRunningAfterTwoSeconds) {
    // The stop stalls for 2600 ms, longer than the two seconds in the test name, so the teardown
    // cannot confirm that the callback finished.
    machine_.write("coreaudio", coreAudio({tone(app_.pid(), 0.5)}, R"("faults": {"stallAtStopMs": 2600})"));
    auto process = recordApplication();
    RecordStream stream;
    ASSERT_TRUE(stream.readFrames(*process, 4800));
    process->writeInput("stop\n");
    expectError(*process, stream, "macOS did not finish closing computer audio recording. Recording stopped.");
}

}  // namespace
