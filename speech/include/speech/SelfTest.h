#pragma once
// The built-in self test: fixed fixtures against the program's own code, no
// microphone, no assets, no recogniser and no host input. It runs, in order,
// transcript timing (on macOS 26 or later), input framing and validation, PCM
// conversion, the system-audio frame clock and padding, the bounded channel and the
// completion latch; the first check that does not hold ends it with its sentence.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <speech/AudioPacket.h>
#include <speech/BoundedChannel.h>
#include <speech/InputMessage.h>
#include <speech/LineDecoder.h>
#include <speech/PCMConverter.h>
#include <speech/StreamSession.h>
#include <speech/SystemAudioGap.h>
#include <speech/TranscriptTiming.h>

namespace speech {

// Value checks fail with this prefix and the check's name.
inline constexpr std::string_view selfTestFailedPrefix = "Self-test failed: ";

// The pieces under test. Each defaults to the program's own; a test puts a broken
// one in its place to see the fixture that checks it fail with its own sentence.
struct SelfTestHooks {
    std::function<TranscriptTiming(const std::vector<speechframework::TranscriptionRun>&, CMTimeRange)> transcriptTiming;
    std::function<std::optional<avfaudio::AVAudioFormat>()> outputFormat;
    std::function<FramedLines(LineDecoder&, std::string_view)> append;
    std::function<void(const LineDecoder&)> finish;
    std::function<InputMessage(std::string_view)> parseMessage;
    std::function<std::vector<ConvertedPiece>(PCMConverter&, const AudioPacket&)> convert;
    std::function<std::vector<ConvertedPiece>(PCMConverter&)> flush;
    std::function<std::optional<Source>(std::string_view)> sourceFromWireValue;
    std::function<std::optional<SystemAudioGap>(SystemAudioGapPlanner&, const AudioPacket&)> observe;
    // The spans in which a gap is padded, in order: (start frame, frame count).
    std::function<std::vector<std::pair<std::int64_t, std::int64_t>>(const SystemAudioGap&)> gapSpans;
    std::function<void(SystemAudioGapPlanner&, const std::vector<ConvertedPiece>&, Source)> validateOutput;
    std::function<void(BoundedChannel<int>&, int)> send;
    std::function<std::optional<int>(BoundedChannel<int>&)> next;
    std::function<void(StreamCompletion&)> wait;
    std::function<void(StreamCompletion&)> finishOneTask;
    std::function<void(StreamCompletion&)> cancel;

    // The program's own.
    SelfTestHooks();
};

// An expected run of converted output: its start on the 48 kHz recording clock and
// its length in 16 kHz output frames.
struct ExpectedRun {
    std::int64_t startFrame;
    std::int64_t outputFrames;
};

// Checks that `output` is exactly the runs, buffer after buffer: each buffer starts
// where its run's frames so far put it, no buffer crosses the end of its run, and no
// run is missing or left short. Throws SpeechFailure "Self-test failed: " + label +
// ": extra output", ": output timestamp ...", ": output bridged a gap or EOF" or
// ": missing output".
void requireConverterRuns(const std::vector<ConvertedPiece>& output, const std::vector<ExpectedRun>& runs,
                          std::string_view label);

// Runs every group in order with `hooks`. Throws the first failure.
void runSelfTest(const SelfTestHooks& hooks);

// The selftest command: every group, then {"ok":true,"type":"selftest"}.
void selftest();

}  // namespace speech
