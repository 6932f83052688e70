#pragma once
// What an analyzer reads and what its transcriber hands out: the input sequence of
// buffers with their start times, the transcriber's results sequence, and how an
// analyzer comes by the engine that recognises its audio.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include <avfaudio/AVAudioPCMBuffer.h>
#include <coremedia/CMTime.h>
#include <speechframework/RecognitionEngine.h>

namespace speechframework {

// One buffer of audio in the analyzer's format and the time of its first frame on
// the recording timeline.
struct AnalyzerInput {
    std::shared_ptr<avfaudio::AVAudioPCMBuffer> buffer;
    CMTime bufferStartTime = kCMTimeInvalid;
};

// The audio an analyzer analyses: next() blocks until an input, the end (nullopt)
// or a failure (thrown).
class AnalyzerInputSequence {
public:
    virtual ~AnalyzerInputSequence() = default;
    virtual std::optional<AnalyzerInput> next() = 0;
};

// The results sequence of one transcriber: the engine's results in the order it
// delivered them, then the end, or a failure once the delivered ones were read.
class TranscriberResults {
public:
    // The next result; nullopt at the end, or when `stop` is requested while waiting.
    // Throws the failure the sequence ended with, after every delivered result.
    std::optional<TranscriptionResult> next(std::stop_token stop = {});

    void deliver(TranscriptionResult result);
    // Ends the sequence with `failure`; only the first end counts.
    void fail(std::exception_ptr failure);
    // Ends the sequence; only the first end counts.
    void finish();
    // Ends the sequence at once: results not yet read are dropped.
    void finishNow();

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<TranscriptionResult> pending_;
    bool ended_ = false;
    std::exception_ptr failure_;
};

// What an engine is made for: the analyzer (its ordinal in the process), the audio
// format it will be given, and where its results go.
struct RecognitionEngineContext {
    int analyzerOrdinal = 0;
    AudioFormatDescription format;
    RecognitionResultSink* sink = nullptr;
};

// Makes the engine of one analyzer. Throws SpeechFrameworkError when it cannot.
using RecognitionEngineFactory = std::function<std::unique_ptr<RecognitionEngine>(const RecognitionEngineContext&)>;

// The engine the machine's speech.json names (its `engine` key). Throws
// SpeechFrameworkError when that engine is not part of this build.
std::unique_ptr<RecognitionEngine> makeMachineRecognitionEngine(const RecognitionEngineContext& context);

}  // namespace speechframework
