#pragma once
// The recogniser behind an analyzer: audio in, recognition results out.
//
// An analyzer hands its engine the audio of one stream in the analyzer's format, each
// buffer with its start time on the recording timeline, and the engine delivers
// results for that stream: volatile results while a stretch of speech is being heard,
// then one final result for the stretch. A result carries its text as runs, each with
// the time range of the speech it transcribes when the engine measured one, and the
// time range the result covers; every time lies on the timeline of the buffers'
// start times (seconds).
//
// The engine is driven from one thread at a time; it may deliver results from
// analyze() and finalize() or from threads of its own, in order, never after
// cancel() returned.

#include <exception>
#include <span>
#include <string>
#include <vector>

#include <coremedia/CMTime.h>
#include <speechframework/Speech.h>

namespace speechframework {

// One run of a result's text; without a time range the text was not measured (the
// space between two words, for example).
struct TranscriptionRun {
    std::string text;  // UTF-8
    bool hasTimeRange = false;
    CMTimeRange timeRange = kCMTimeRangeInvalid;
};

struct TranscriptionResult {
    std::vector<TranscriptionRun> text;  // the runs in text order
    CMTimeRange range = kCMTimeRangeInvalid;
    bool isFinal = false;
};

// Where an engine sends what it recognises.
class RecognitionResultSink {
public:
    virtual ~RecognitionResultSink() = default;
    virtual void deliver(TranscriptionResult result) = 0;
    // The results end with `failure` (a SpeechFrameworkError): recognition of this
    // stream failed after the results delivered so far.
    virtual void fail(std::exception_ptr failure) = 0;
};

class RecognitionEngine {
public:
    virtual ~RecognitionEngine() = default;

    // Analyses one buffer: `samples` holds whole frames in the analyzer's format
    // (channels interleaved), the first of which lies at `startTime`. Throws
    // SpeechFrameworkError when recognition fails.
    virtual void analyze(std::span<const float> samples, CMTime startTime) = 0;

    // The input ends at `through`: what is still pending becomes final results,
    // delivered before this returns. Throws SpeechFrameworkError.
    virtual void finalize(CMTime through) = 0;

    // Ends at once: what is pending is dropped and nothing more is delivered.
    virtual void cancel() = 0;
};

}  // namespace speechframework
