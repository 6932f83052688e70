// The run and file commands of the twin with the scripted recogniser: segments of
// both sources before stopped, the ends of the input, a failing source beside a
// healthy one, the fatal paths, the watchdogs, back-pressure and signals.

#include <speech/InputMessage.h>
#include <speech/LineDecoder.h>
#include <speech/Run.h>
#include <speech/SystemAudioGap.h>
#include <speech/TranscriptTiming.h>

#include <foundation/Base64.h>
#include <foundation/Json.h>
#include <harness/OneShot.h>
#include <harness/Process.h>
#include <harness/TempMachine.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "SpeechTestSupport.h"

namespace speech {
namespace {

using namespace std::chrono_literals;
using foundation::JsonObject;
using foundation::JsonValue;
using testing::errorLine;
using testing::runSpeech;
using testing::SpeechRun;
using testing::typeOf;

// The exact lines the run writes first and last, and the host's message that asks it to stop.
constexpr const char* readyLine = R"({"type":"ready"})";
constexpr const char* stoppedLine = R"({"type":"stopped"})";
constexpr const char* stopMessage = R"({"type":"stop"})";

// PCM16 samples of `channels` channels at `rate`: `voiced` stretches (start and end in
// ms from the packet's start) hold a tone loud enough to be heard, the rest silence.
std::vector<std::int16_t> samples(int rate, int channels, int durationMs, std::vector<std::pair<int, int>> voiced = {}) {
    // For example, 16000 Hz × 1000 ms / 1000 = 16000 frames, and the buffer holds frames ×
    // channels interleaved samples, all silent at first.
    const std::size_t frames = static_cast<std::size_t>(rate) * durationMs / 1000;
    std::vector<std::int16_t> pcm(frames * channels, 0);
    for (auto [startMs, endMs] : voiced) {
        // Stretch bounds in ms are turned into frames at `rate` and clipped at the buffer's end.
        // Every channel of a frame gets the same sample.
        for (std::size_t frame = static_cast<std::size_t>(rate) * startMs / 1000;
             frame < static_cast<std::size_t>(rate) * endMs / 1000 && frame < frames; ++frame) {
            // A square wave of 1 kHz at 16 kHz (3 kHz at 48 kHz), well inside what the
            // analyzer's rate carries.
            for (int c = 0; c < channels; ++c) pcm[frame * channels + c] = (frame / 8) % 2 ? 8000 : -8000;
        }
    }
    return pcm;
}

std::string audioLine(std::string_view source, int rate, int channels, double startMs,
                      const std::vector<std::int16_t>& pcm) {
    // Each sample is written as two bytes, low byte first. For example, -8000 (0xE0C0) becomes the
    // bytes C0 E0.
    std::vector<std::uint8_t> bytes(pcm.size() * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(pcm[i] & 0xff);
        bytes[2 * i + 1] = static_cast<std::uint8_t>((pcm[i] >> 8) & 0xff);
    }
    // One audio message with base64 data, ending in '\n' as each input line must.
    return foundation::serializeJson(JsonValue(JsonObject{{"type", "audio"},
                                                          {"source", source},
                                                          {"sampleRate", rate},
                                                          {"channels", channels},
                                                          {"startMs", startMs},
                                                          {"data", foundation::base64Encode(bytes)}})) +
           "\n";
}

// One second of the microphone (16 kHz mono) and of system audio (48 kHz stereo),
// each with one voiced stretch of 300 ms.
std::string speechOfBothSources() {
    // The voiced stretches, 100–400 ms on the microphone and 500–800 ms on system audio, are the
    // segment times the first test expects.
    return audioLine("microphone", 16000, 1, 0, samples(16000, 1, 1000, {{100, 400}})) +
           audioLine("system-audio", 48000, 2, 0, samples(48000, 2, 1000, {{500, 800}}));
}

// `extra` is raw JSON members placed just before "analyzers", so it must end with a comma. The
// microphone's analyzer comes first in the array, then system audio's.
std::string scriptedMachine(std::string_view microphone, std::string_view systemAudio, std::string_view extra = "") {
    return std::string(R"({"engine":"scripted",)") + std::string(extra) + R"("analyzers":[)" + std::string(microphone) +
           "," + std::string(systemAudio) + "]}";
}

struct Segment {
    std::string source;
    std::string id;
    std::string text;
    bool isFinal = false;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
};

// Expects all six keys in `line`; each find() result is dereferenced.
Segment segmentOf(const std::string& line) {
    JsonValue value = foundation::parseJson(line);
    return Segment{value.find("source")->asString(), value.find("id")->asString(), value.find("text")->asString(),
                   value.find("isFinal")->asBoolean(),   value.find("startMs")->asInteger(), value.find("endMs")->asInteger()};
}

// Keeps only final segment lines of `source`, in output order.
std::vector<Segment> finalSegments(const std::vector<std::string>& lines, std::string_view source) {
    std::vector<Segment> finals;
    for (const std::string& line : lines) {
        if (typeOf(line) != "segment") continue;
        Segment segment = segmentOf(line);
        if (segment.source == source && segment.isFinal) finals.push_back(segment);
    }
    return finals;
}

// A clean stop is exit status 0, nothing on stderr, ready as the first line and stopped as the
// last. The ASSERT leaves only this helper early.
void expectCleanStop(const SpeechRun& speech) {
    EXPECT_EQ(speech.run.status, harness::ExitStatus::exited(0));
    EXPECT_TRUE(speech.run.errorOutput.empty()) << speech.run.errorOutput;
    ASSERT_GE(speech.lines.size(), 2u);
    EXPECT_EQ(speech.lines.front(), readyLine);
    EXPECT_EQ(speech.lines.back(), stoppedLine);
}

// Each id counts from 0 within its own source. Each final segment's start and end match its voiced
// stretch to the millisecond.
TEST(SpeechRunProcess, SegmentsOfBothSourcesComeBeforeStopped) {
    harness::TempMachine machine;
    machine.write("speech", scriptedMachine(R"({"words":["hello"]})", R"({"words":["world"]})"));
    SpeechRun speech = runSpeech(machine, {"run"}, speechOfBothSources() + stopMessage + "\n");
    expectCleanStop(speech);
    std::vector<Segment> microphone = finalSegments(speech.lines, "microphone");
    std::vector<Segment> systemAudio = finalSegments(speech.lines, "system-audio");
    ASSERT_EQ(microphone.size(), 1u);
    ASSERT_EQ(systemAudio.size(), 1u);
    EXPECT_EQ(microphone[0].text, "hello");
    EXPECT_EQ(microphone[0].id, "microphone-0");
    EXPECT_EQ(microphone[0].startMs, 100);
    EXPECT_EQ(microphone[0].endMs, 400);
    EXPECT_EQ(systemAudio[0].text, "world");
    EXPECT_EQ(systemAudio[0].id, "system-audio-0");
    EXPECT_EQ(systemAudio[0].startMs, 500);
    EXPECT_EQ(systemAudio[0].endMs, 800);
}

// What follows a stop line is never parsed, so garbage or an empty line after it changes nothing.
// Input that ends after a whole line, even without stop, also stops cleanly. A cut-off last line,
// an empty line, a non-object message or overlapping system audio ends with one error record and
// status 1. In the overlap case, the first packet covers 100–200 ms and the second starts at 150.
TEST(SpeechRunProcess, TheEndsOfTheInput) {
    struct Case {
        const char* name;
        std::string input;
        int status;
        std::vector<std::string> lines;
    };
    // 100 ms of silent microphone audio: 1600 frames at 16 kHz mono.
    const std::string packet = audioLine("microphone", 16000, 1, 0, samples(16000, 1, 100));
    const Case cases[] = {
        {"ClosedAtOnce", "", 0, {readyLine, stoppedLine}},
        {"StopThenGarbageInOneChunk", packet + stopMessage + "\nnot json at all\n{\"type\":", 0, {readyLine, stoppedLine}},
        {"StopThenEmptyLineInOneChunk", packet + stopMessage + "\n\n", 0, {readyLine, stoppedLine}},
        {"EndRightAfterALine", packet, 0, {readyLine, stoppedLine}},
        {"EndInsideALine", packet + packet.substr(0, 40), 1, {readyLine, errorLine(partialLineSentence)}},
        {"EmptyLine", packet + "\n", 1, {readyLine, errorLine(emptyLineSentence)}},
        {"InvalidMessage", "[1]\n", 1, {readyLine, errorLine(invalidMessageSentence)}},
        {"OverlappingSystemAudio",
         audioLine("system-audio", 48000, 1, 100, samples(48000, 1, 100)) +
             audioLine("system-audio", 48000, 1, 150, samples(48000, 1, 100)),
         1,
         {readyLine, errorLine(overlappingAudioSentence)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh machine, so no state carries over between cases.
        harness::TempMachine machine;
        machine.write("speech", scriptedMachine("{}", "{}"));
        SpeechRun speech = runSpeech(machine, {"run"}, c.input);
        EXPECT_EQ(speech.run.status, harness::ExitStatus::exited(c.status));
        EXPECT_EQ(speech.lines, c.lines);
        EXPECT_TRUE(speech.run.errorOutput.empty()) << speech.run.errorOutput;
    }
}

// `run` started with no standard input: no descriptor the program opens may stand in
// for the missing input, so its first read fails, as a closed descriptor's does, and
// the failure ends the run.
void expectFirstReadOfAClosedInputToFail(const std::filesystem::path& program) {
    harness::TempMachine machine;
    machine.write("speech", scriptedMachine("{}", "{}"));
    // inputClosedAtStart starts the program with its standard input descriptor closed.
    harness::Process speech(program,
                            {.arguments = {"run"}, .environment = machine.environment(), .inputClosedAtStart = true});
    // The set-up (the deliverable loads its recogniser's model) has its own time; the
    // failure follows ready within a second.
    EXPECT_EQ(speech.readLine(60s), readyLine);
    // The expected sentence is the system's own text for EBADF, as std::generic_category gives it.
    EXPECT_EQ(speech.readLine(1s), errorLine(std::generic_category().message(EBADF)));
    EXPECT_EQ(speech.wait(1s), harness::ExitStatus::exited(1));
    // After the error record the output ends, and nothing goes to stderr.
    EXPECT_EQ(speech.readAll(), "");
    EXPECT_EQ(speech.errorOutput(), "");
}

TEST(SpeechRunProcess, StandardInputClosedAtStartFailsTheFirstRead) {
    expectFirstReadOfAClosedInputToFail(harness::twin("tarnel-speech"));
}

// The deliverable with its real recogniser: its own suite, because with the model
// loaded its exit is slow under ThreadSanitizer, which runs the twin's suites only.
TEST(SpeechDeliverableProcess, StandardInputClosedAtStartFailsTheFirstRead) {
    // TARNEL_BIN_DIR names the build's directory of deliverables.
    expectFirstReadOfAClosedInputToFail(std::filesystem::path(TARNEL_BIN_DIR) / "tarnel-speech");
}

// The microphone's analyzer fails in analysis before giving any result, so its words never become
// final. System audio still gives its one final segment, and the run still ends with stopped and
// status 0.
TEST(SpeechRunProcess, AFailedSourceWritesOneSourceErrorAndTheOtherGoesOn) {
    harness::TempMachine machine;
    machine.write("speech",
                  scriptedMachine(R"({"words":["lost","dropped"],"failure":{"in":"analysis","afterResults":0,"error":{"description":"Recognition stopped."}}})",
                                  R"({"words":["kept"]})"));
    std::string input = audioLine("microphone", 16000, 1, 0, samples(16000, 1, 500, {{100, 300}})) +
                        audioLine("system-audio", 48000, 2, 0, samples(48000, 2, 1000, {{200, 500}})) +
                        audioLine("microphone", 16000, 1, 500, samples(16000, 1, 500, {{100, 300}})) + stopMessage + "\n";
    SpeechRun speech = runSpeech(machine, {"run"}, input);
    expectCleanStop(speech);
    std::size_t sourceErrors = 0;
    for (const std::string& line : speech.lines) {
        if (typeOf(line) == "source-error") {
            ++sourceErrors;
            EXPECT_EQ(line, R"({"code":"recognition-failed","source":"microphone","type":"source-error"})");
        }
    }
    EXPECT_EQ(sourceErrors, 1u);
    EXPECT_TRUE(finalSegments(speech.lines, "microphone").empty());
    ASSERT_EQ(finalSegments(speech.lines, "system-audio").size(), 1u);
    EXPECT_EQ(finalSegments(speech.lines, "system-audio")[0].text, "kept");
}

// The scripted analyzer spoils its first result in one of two ways, and each way must end the run
// with its own sentence and status 1.
TEST(SpeechRunProcess, EachFatalPathWritesOneErrorRecordAndExitsWithOne) {
    struct Case {
        const char* name;
        std::string microphone;
        std::string sentence;
    };
    const Case cases[] = {
        {"InvalidResultRange", R"({"words":["a"],"resultFault":{"kind":"invalidRange","atResult":1}})",
         "Apple returned an invalid transcription result range."},
        {"OverlongText", R"({"words":["a"],"resultFault":{"kind":"overlongText","atResult":1}})",
         "Apple returned an invalid transcription result."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::TempMachine machine;
        machine.write("speech", scriptedMachine(c.microphone, "{}"));
        harness::Process speech(harness::twin("tarnel-speech"),
                                {.arguments = {"run"}, .environment = machine.environment()});
        EXPECT_EQ(speech.readLine(), readyLine);
        // The input stays open: the failure alone ends the process.
        ASSERT_TRUE(speech.writeInput(audioLine("microphone", 16000, 1, 0, samples(16000, 1, 1000, {{100, 300}}))));
        EXPECT_EQ(speech.readLine(), errorLine(c.sentence));
        EXPECT_EQ(speech.wait(), harness::ExitStatus::exited(1));
        EXPECT_EQ(speech.readAll(), "");
        EXPECT_EQ(speech.errorOutput(), "");
    }
}

// The microphone's recogniser hears a word in its first buffer, writes its final
// result and then hangs in that buffer: its cancellation never finishes. The final
// segment line shows that it hangs.
constexpr const char* hangingMicrophone = R"({"words":["hang"],"stopsTakingInputAfterMs":450})";

// Waits until the microphone's one final segment appears, which is the sign that its recogniser
// now hangs. Non-final segments and other lines are skipped.
void startHangingMicrophone(harness::Process& speech) {
    ASSERT_EQ(speech.readLine(), readyLine);
    ASSERT_TRUE(speech.writeInput(audioLine("microphone", 16000, 1, 0, samples(16000, 1, 1000, {{0, 100}}))));
    for (;;) {
        std::optional<std::string> line = speech.readLine();
        ASSERT_TRUE(line.has_value());
        if (typeOf(*line) == "segment" && segmentOf(*line).isFinal) return;
    }
}

// The invalid message starts the failure path while cancellation hangs. The record is still
// written and the process exits with 1, with nothing after it.
TEST(SpeechRunProcess, ARecogniserThatNeverFinishesCancellingStillEndsTheFailurePath) {
    harness::TempMachine machine;
    machine.write("speech", scriptedMachine(hangingMicrophone, "{}"));
    harness::Process speech(harness::twin("tarnel-speech"), {.arguments = {"run"}, .environment = machine.environment()});
    startHangingMicrophone(speech);
    ASSERT_TRUE(speech.writeInput("[1]\n"));
    EXPECT_EQ(speech.readLine(), errorLine(invalidMessageSentence));
    // The exit watchdog: 2.0 s after the failure at the latest.
    EXPECT_EQ(speech.wait(5s), harness::ExitStatus::exited(1));
    EXPECT_EQ(speech.readAll(), "");
    EXPECT_EQ(speech.errorOutput(), "");
}

// Each signal ends the run with status 130 and no further line, not even stopped. This holds even
// while a recogniser hangs.
TEST(SpeechRunProcess, SignalsAfterReadyExitWith130AndNoFurtherLine) {
    struct Case {
        const char* name;
        int signal;
        bool hangingRecogniser;
    };
    const Case cases[] = {
        {"Interrupt", SIGINT, false},
        {"Terminate", SIGTERM, false},
        {"TerminateWhileTheRecogniserNeverFinishesCancelling", SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::TempMachine machine;
        machine.write("speech", scriptedMachine(c.hangingRecogniser ? hangingMicrophone : "{}", "{}"));
        harness::Process speech(harness::twin("tarnel-speech"),
                                {.arguments = {"run"}, .environment = machine.environment()});
        if (c.hangingRecogniser) {
            startHangingMicrophone(speech);
        } else {
            EXPECT_EQ(speech.readLine(), readyLine);
            ASSERT_TRUE(speech.writeInput(audioLine("microphone", 16000, 1, 0, samples(16000, 1, 100))));
        }
        speech.signal(c.signal);
        EXPECT_EQ(speech.wait(5s), harness::ExitStatus::exited(130));
        EXPECT_EQ(speech.readAll(), "");
        EXPECT_EQ(speech.errorOutput(), "");
    }
}

// The gap runs from the first packet's end at 100 ms to 600100 ms, which is 600000 ms, or ten
// minutes. The padding cannot be handed to an analyzer that takes nothing, so the ten-second
// watchdog ends the run with silentIntervalSentence.
TEST(SpeechRunProcess, AnAnalyzerThatStopsTakingInputDuringAGapTripsTheTenSecondWatchdog) {
    harness::TempMachine machine;
    // Ten seconds of the machine's time last one.
    machine.write("machine", R"({"timeScale":10})");
    machine.write("speech", scriptedMachine("{}", R"({"stopsTakingInputAfterMs":0})"));
    harness::Process speech(harness::twin("tarnel-speech"), {.arguments = {"run"}, .environment = machine.environment()});
    EXPECT_EQ(speech.readLine(), readyLine);
    // A ten-minute gap between two system-audio packets: the padding fills the channel
    // and then waits for an analyzer that never takes another input.
    ASSERT_TRUE(speech.writeInput(audioLine("system-audio", 48000, 1, 0, samples(48000, 1, 100)) +
                                  audioLine("system-audio", 48000, 1, 600'100, samples(48000, 1, 100))));
    // 30 s of real time leave room beyond the one real second the watchdog takes at this time
    // scale.
    EXPECT_EQ(speech.readLine(30s), errorLine(silentIntervalSentence));
    EXPECT_EQ(speech.wait(10s), harness::ExitStatus::exited(1));
    EXPECT_EQ(speech.errorOutput(), "");
}

TEST(SpeechRunProcess, ALongGapWithASlowAnalyzerThatKeepsTakingInputIsPadded) {
    harness::TempMachine machine;
    // The ten-second deadline lasts half a second; each span costs the analyzer 5 ms
    // of the machine's time.
    machine.write("machine", R"({"timeScale":20})");
    // This analyzer never stops taking input, only slowly, so the ten-second watchdog must not
    // trip during the ten minutes of padding.
    machine.write("speech", scriptedMachine("{}", R"({"words":["after"],"secondsPerAudioSecond":0.05})"));
    // Ten minutes of silence padded before the second packet, whose speech is heard
    // at its place on the timeline.
    std::string input = audioLine("system-audio", 48000, 1, 0, samples(48000, 1, 100)) +
                        audioLine("system-audio", 48000, 1, 600'100, samples(48000, 1, 1000, {{200, 500}})) +
                        stopMessage + "\n";
    SpeechRun speech = runSpeech(machine, {"run"}, input);
    expectCleanStop(speech);
    std::vector<Segment> finals = finalSegments(speech.lines, "system-audio");
    ASSERT_EQ(finals.size(), 1u);
    // The second packet starts at 600100 ms and is voiced at 200–500 ms into it, so the word lies
    // at 600300–600600 ms.
    EXPECT_EQ(finals[0].startMs, 600'300);
    EXPECT_EQ(finals[0].endMs, 600'600);
}

// Input is read only as fast as the slow analyzer takes it. All ten words must still arrive in
// order, with none lost.
TEST(SpeechRunProcess, BackPressureStopsReadingWhileTheAnalyzerIsBehindAndLosesNothing) {
    harness::TempMachine machine;
    // Each second of audio takes the microphone's analyzer two seconds of the machine's
    // time, 20 ms of real time.
    machine.write("machine", R"({"timeScale":100})");
    machine.write("speech", scriptedMachine(R"({"words":["w0","w1","w2","w3","w4","w5","w6","w7","w8","w9"],"secondsPerAudioSecond":2})", "{}"));
    harness::Process speech(harness::twin("tarnel-speech"), {.arguments = {"run"}, .environment = machine.environment()});
    EXPECT_EQ(speech.readLine(), readyLine);
    // Ten seconds of speech in 100 ms packets, a word in each second.
    std::string input;
    // Packets 2, 12, 22 and so on are fully voiced, so word n starts at n × 1000 + 200 ms.
    for (int packet = 0; packet < 100; ++packet) {
        input += audioLine("microphone", 16000, 1, packet * 100.0,
                           samples(16000, 1, 100, packet % 10 == 2 ? std::vector<std::pair<int, int>>{{0, 100}}
                                                                   : std::vector<std::pair<int, int>>{}));
    }
    // The 60 s limit allows for the program reading slowly.
    ASSERT_TRUE(speech.writeInput(input + stopMessage + "\n", 60s));
    speech.closeInput();
    std::vector<std::string> lines;
    while (std::optional<std::string> line = speech.readLine(60s)) lines.push_back(*line);
    // The loop ends when the program's output ends; that alone is checked for status 0.
    EXPECT_EQ(speech.wait(), harness::ExitStatus::exited(0));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), stoppedLine);
    std::vector<Segment> finals = finalSegments(lines, "microphone");
    ASSERT_EQ(finals.size(), 10u);
    for (std::size_t word = 0; word < finals.size(); ++word) {
        EXPECT_EQ(finals[word].text, "w" + std::to_string(word));
        EXPECT_EQ(finals[word].startMs, static_cast<std::int64_t>(word) * 1000 + 200);
    }
    EXPECT_EQ(speech.errorOutput(), "");
}

// An analyzer that takes no input must stop the program's reading. The write then cannot finish
// within 2 s, and unread bytes are left in the pipe after the program ends with 130.
TEST(SpeechRunProcess, TheProgramStopsReadingWhileTheAnalyzerTakesNothing) {
    harness::TempMachine machine;
    machine.write("speech", scriptedMachine(R"({"stopsTakingInputAfterMs":0})", "{}"));
    harness::Process speech(harness::twin("tarnel-speech"), {.arguments = {"run"}, .environment = machine.environment()});
    EXPECT_EQ(speech.readLine(), readyLine);
    // Far more than the channel, the parked send and the pipe hold together.
    std::string input;
    for (int packet = 0; packet < 60; ++packet) input += audioLine("microphone", 16000, 1, packet * 100.0, samples(16000, 1, 100));
    EXPECT_FALSE(speech.writeInput(input, 2s));
    speech.signal(SIGTERM);
    EXPECT_EQ(speech.wait(5s), harness::ExitStatus::exited(130));
    // Bytes still unread show that the program did not read its input and throw it away.
    EXPECT_GT(speech.unreadInputBytes(), 0u);
    EXPECT_EQ(speech.readAll(), "");
    EXPECT_EQ(speech.errorOutput(), "");
}

TEST(SpeechRunProcess, AnErrorRecordDuringFinishEndsWithOneAndNoStopped) {
    harness::TempMachine machine;
    // The word still sounds when the input ends, so its final result comes while the
    // run finishes, and that result is invalid.
    machine.write("speech", scriptedMachine(R"({"words":["late"],"resultFault":{"kind":"invalidRange","atResult":1}})", "{}"));
    // The word sounds from 300 ms to the packet's end at 500 ms, so its final result comes only as
    // the run finishes.
    SpeechRun speech = runSpeech(machine, {"run"},
                                 audioLine("microphone", 16000, 1, 0, samples(16000, 1, 500, {{300, 500}})) + stopMessage + "\n");
    EXPECT_EQ(speech.run.status, harness::ExitStatus::exited(1));
    // The error record replaces stopped.
    EXPECT_EQ(speech.lines, (std::vector<std::string>{readyLine, errorLine(invalidResultRangeSentence)}));
    EXPECT_TRUE(speech.run.errorOutput.empty()) << speech.run.errorOutput;
}

// --- file

class AudioFile {
public:
    // The whole WAV file is written and closed in the constructor. sf_writef_short counts frames,
    // so the sample count is divided by `channels`.
    AudioFile(const harness::TempMachine& machine, std::string name, int rate, int channels,
              const std::vector<std::int16_t>& pcm)
        : path_(machine.root() / name) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
        if (file == nullptr) throw std::runtime_error("cannot write " + path_.string());
        sf_writef_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size() / channels));
        sf_close(file);
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// A file is transcribed as system audio at both rates; the microphone's scripted "never" must not
// appear. The second word lies in the last 50 ms, so a short final packet must still be
// transcribed, and it gets id system-audio-1.
TEST(SpeechFileProcess, TranscribesSixteenAndFortyEightKilohertzFilesAsSystemAudio) {
    struct Case {
        const char* name;
        int rate;
        int channels;
    };
    const Case cases[] = {{"SixteenKilohertzMono", 16000, 1}, {"FortyEightKilohertzStereo", 48000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::TempMachine machine;
        machine.write("speech", scriptedMachine(R"({"words":["never"]})", R"({"words":["one","two"]})"));
        // 1.05 s: ten packets of 100 ms and a last one of 50 ms, which holds the second word.
        AudioFile file(machine, "speech.wav", c.rate, c.channels,
                       samples(c.rate, c.channels, 1050, {{200, 400}, {1000, 1050}}));
        SpeechRun speech = runSpeech(machine, {"file", "--path", file.path()});
        expectCleanStop(speech);
        EXPECT_TRUE(finalSegments(speech.lines, "microphone").empty());
        std::vector<Segment> finals = finalSegments(speech.lines, "system-audio");
        ASSERT_EQ(finals.size(), 2u);
        EXPECT_EQ(finals[0].text, "one");
        EXPECT_EQ(finals[0].startMs, 200);
        EXPECT_EQ(finals[0].endMs, 400);
        EXPECT_EQ(finals[1].text, "two");
        EXPECT_EQ(finals[1].id, "system-audio-1");
        EXPECT_EQ(finals[1].startMs, 1000);
        EXPECT_EQ(finals[1].endMs, 1050);
    }
}

TEST(SpeechFileProcess, FilesThatCannotBeTranscribed) {
    struct Case {
        const char* name;
        // A rate of 0 means no file is written, so the path names a missing file.
        int rate;  // 0: no file
        int frames;
        int status;
        // An empty string here means only the second line's type, error, is checked, not its
        // sentence.
        std::string afterReady;  // the error record, or stopped
    };
    // A file with zero frames stops cleanly. A 44.1 kHz file and a missing file each end with an
    // error record and status 1.
    const Case cases[] = {
        {"Empty", 16000, 0, 0, stoppedLine},
        {"FortyFourKilohertz", 44100, 4410, 1, errorLine(offlineFormatSentence)},
        {"Missing", 0, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::TempMachine machine;
        machine.write("speech", scriptedMachine("{}", "{}"));
        std::string path = (machine.root() / "speech.wav").string();
        // The temporary AudioFile writes the file and is discarded at once; the file stays on disk
        // for the run.
        if (c.rate != 0) AudioFile(machine, "speech.wav", c.rate, 1, std::vector<std::int16_t>(c.frames, 0));
        SpeechRun speech = runSpeech(machine, {"file", "--path", path});
        EXPECT_EQ(speech.run.status, harness::ExitStatus::exited(c.status));
        // Every case must write exactly two lines: ready, then either stopped or an error record.
        ASSERT_EQ(speech.lines.size(), 2u);
        EXPECT_EQ(speech.lines[0], readyLine);
        if (c.afterReady.empty()) {
            EXPECT_EQ(typeOf(speech.lines[1]), "error");
        } else {
            EXPECT_EQ(speech.lines[1], c.afterReady);
        }
        EXPECT_TRUE(speech.run.errorOutput.empty()) << speech.run.errorOutput;
    }
}

}  // namespace
}  // namespace speech
