#pragma once
// The scripted recogniser: a deterministic engine for fault tests, driven by the audio
// it is given and by its analyzer's entry in speech.json.
//
// It hears speech wherever the audio has energy: a frame is voiced when a sample of
// any channel reaches scriptedVoiceLevel. A voiced stretch (voiced frames with silences
// shorter than scriptedWordGap between them) is one word, timed from its first voiced
// frame to just after its last, on the timeline of the buffers' start times. When a
// word ends the engine delivers a volatile result of the utterance so far; after
// scriptedUtteranceSilence without a voice, or at finalize, the final result of the
// utterance. A result's text runs are its words, each with its time range, and the
// spaces between them without one; its range runs from the first word's start to the
// last word's end.
//
// The words' texts come from the analyzer's `words`, in order; a stretch heard once
// they are used up, or with none scripted, is not named and delivers nothing: the
// engine never invents text. The faults of the entry (`failure`, `resultFault`,
// `secondsPerAudioSecond`, `stopsTakingInputAfterMs`) apply as docs/simulated-mac.md
// describes.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <speechframework/RecognitionEngine.h>
#include <speechframework/Speech.h>

#include "SpeechState.h"

namespace speechframework {

// A sample magnitude this large or larger is voice (about -40 dBFS).
inline constexpr float scriptedVoiceLevel = 0.01F;
// A silence this long ends a word (shorter ones lie inside it, between pitch periods).
inline constexpr double scriptedWordGapSeconds = 0.1;
// A silence this long after the last word ends the utterance with its final result.
inline constexpr double scriptedUtteranceSilenceSeconds = 0.3;
// The text of an over-long result: one byte more than a segment may carry.
inline constexpr std::size_t scriptedOverlongTextBytes = 32769;

class ScriptedEngine final : public RecognitionEngine {
public:
    ScriptedEngine(state::AnalyzerState script, AudioFormatDescription format, RecognitionResultSink& sink);

    void analyze(std::span<const float> samples, CMTime startTime) override;
    void finalize(CMTime through) override;
    void cancel() override;

private:
    struct Word {
        std::string text;
        CMTimeRange range;
    };
    // The stretch being heard: from its first voiced frame to its last one so far.
    struct Stretch {
        CMTime start;
        CMTime endBase;  // the end is endBase + endFrames frames
        std::int64_t endFrames;
        double endSeconds;
    };

    void hear(double seconds);
    void endStretch();
    void endUtterance();
    void deliver(bool isFinal);
    void failIfDue();
    CMTime at(CMTime base, std::int64_t frames) const;

    state::AnalyzerState script_;
    AudioFormatDescription format_;
    RecognitionResultSink& sink_;

    std::size_t nextWord_ = 0;
    std::optional<Stretch> stretch_;
    std::vector<Word> utterance_;
    double lastWordEndSeconds_ = 0;
    std::int64_t delivered_ = 0;
    bool resultsEnded_ = false;  // the results sequence failed: nothing more is delivered
    double audioSeconds_ = 0;    // the audio analysed so far

    std::mutex mutex_;
    std::condition_variable cancelledChanged_;
    bool cancelled_ = false;
};

// The scripted engine of the analyzer with `analyzerOrdinal` on `machine` (an analyzer
// the file does not name has nothing scripted and no fault).
std::unique_ptr<RecognitionEngine> makeScriptedEngine(const state::SpeechState& machine, int analyzerOrdinal,
                                                      const AudioFormatDescription& format, RecognitionResultSink& sink);

}  // namespace speechframework
