// The scripted recogniser (see ScriptedEngine.h).

#include "ScriptedEngine.h"

#include <cmath>
#include <utility>

#include <simulator/SimulatedTime.h>

namespace speechframework {

ScriptedEngine::ScriptedEngine(state::AnalyzerState script, AudioFormatDescription format, RecognitionResultSink& sink)
    : script_(std::move(script)), format_(format), sink_(sink) {}

// This is exact CMTime arithmetic: with 480 frames at 48000 Hz it gives base plus 0.01 s.
CMTime ScriptedEngine::at(CMTime base, std::int64_t frames) const {
    return CMTimeAdd(base, CMTimeMake(frames, static_cast<CMTimeScale>(format_.sampleRate)));
}

void ScriptedEngine::analyze(std::span<const float> samples, CMTime startTime) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
    }
    // A failure that is already due throws here before any audio is looked at.
    failIfDue();
    const auto channels = static_cast<std::size_t>(format_.channelCount);
    if (samples.size() % channels != 0) {
        throw SpeechFrameworkError("Speech", 1, "The audio buffer does not hold whole frames.");
    }
    const std::size_t frames = samples.size() / channels;
    const double baseSeconds = CMTimeGetSeconds(startTime);
    const double frameSeconds = 1.0 / format_.sampleRate;

    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double seconds = baseSeconds + static_cast<double>(frame) * frameSeconds;
        bool voiced = false;
        // A frame is voiced when any of its channels reaches scriptedVoiceLevel in absolute value.
        for (std::size_t channel = 0; channel < channels && !voiced; ++channel) {
            voiced = std::fabs(samples[frame * channels + channel]) >= scriptedVoiceLevel;
        }
        // Silence counts through the end of a silent frame, up to the start of a voiced one.
        hear(voiced ? seconds : seconds + frameSeconds);
        if (!voiced) continue;
        const auto end = static_cast<std::int64_t>(frame) + 1;
        if (stretch_) {
            // The end is kept both as base plus frames, for an exact word range, and in seconds,
            // for the gap comparisons in hear.
            stretch_->endBase = startTime;
            stretch_->endFrames = end;
            stretch_->endSeconds = seconds + frameSeconds;
        } else {
            // A new stretch starts at the voiced frame itself, at(startTime, frame), and ends just
            // past it.
            stretch_ = Stretch{at(startTime, end - 1), startTime, end, seconds + frameSeconds};
        }
    }

    const double bufferSeconds = static_cast<double>(frames) * frameSeconds;
    // The running total of audio is what stopsTakingInputAfterMs is compared against.
    audioSeconds_ += bufferSeconds;
    std::unique_lock lock(mutex_);
    // Waits bufferSeconds times secondsPerAudioSecond, converted by simulator::realDuration, and
    // ends early on cancel. A 0.1 s buffer at a factor of 2 waits 0.2 s.
    if (script_.secondsPerAudioSecond > 0) {
        // A slow analyzer: the time it spends runs on the machine's clock.
        cancelledChanged_.wait_for(lock, simulator::realDuration(std::chrono::duration<double>(
                                             bufferSeconds * script_.secondsPerAudioSecond)),
                                   [this] { return cancelled_; });
    }
    // Once the total reaches the threshold, this call and every later one block until cancel().
    if (script_.stopsTakingInputAfterMs && audioSeconds_ * 1000.0 >= *script_.stopsTakingInputAfterMs) {
        cancelledChanged_.wait(lock, [this] { return cancelled_; });
    }
}

// Closes any open stretch into a word and then the utterance into a final result. The time
// argument is not used.
void ScriptedEngine::finalize(CMTime) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
    }
    failIfDue();
    if (stretch_) endStretch();
    if (!utterance_.empty()) endUtterance();
}

void ScriptedEngine::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    // Wakes the waits in analyze so that they see the flag.
    cancelledChanged_.notify_all();
}

void ScriptedEngine::hear(double seconds) {
    // Half a frame of slack, so that a silence of exactly the length counts however
    // the buffers' times add up in floating point.
    const double slack = 0.5 / format_.sampleRate;
    // A stretch closes once the silence since its end reaches the word gap. An utterance ends only
    // when no stretch is open and the silence since the last word's end reaches the utterance
    // silence.
    if (stretch_ && seconds - stretch_->endSeconds >= scriptedWordGapSeconds - slack) endStretch();
    if (!stretch_ && !utterance_.empty() &&
        seconds - lastWordEndSeconds_ >= scriptedUtteranceSilenceSeconds - slack) {
        endUtterance();
    }
}

void ScriptedEngine::endStretch() {
    // The stretch is cleared first, so it closes even when no scripted word is left.
    const Stretch stretch = *std::exchange(stretch_, std::nullopt);
    // Heard but not named: the engine never makes up a word of its own.
    if (nextWord_ >= script_.words.size()) return;
    const CMTime end = at(stretch.endBase, stretch.endFrames);
    // Words are taken from the script in order; each one's range runs from its first voiced frame
    // to just past its last.
    utterance_.push_back(Word{script_.words[nextWord_++], CMTimeRangeMake(stretch.start, CMTimeSubtract(end, stretch.start))});
    lastWordEndSeconds_ = stretch.endSeconds;
    // Each new word sends a volatile result holding the whole utterance so far.
    deliver(false);
}

void ScriptedEngine::endUtterance() {
    deliver(true);
    utterance_.clear();
}

// Callers reach this only after utterance_ holds at least one word, so front() and back() exist.
void ScriptedEngine::deliver(bool isFinal) {
    if (resultsEnded_) return;
    TranscriptionResult result;
    result.isFinal = isFinal;
    for (const Word& word : utterance_) {
        if (!result.text.empty()) result.text.push_back(TranscriptionRun{" ", false, kCMTimeRangeInvalid});
        result.text.push_back(TranscriptionRun{word.text, true, word.range});
    }
    const CMTime start = utterance_.front().range.start;
    result.range = CMTimeRangeMake(start, CMTimeSubtract(CMTimeRangeGetEnd(utterance_.back().range), start));

    // Counted from 1 and before the cancel check, so a fault with atResult N hits the Nth result
    // that is built.
    ++delivered_;
    if (script_.resultFault && script_.resultFault->atResult == delivered_) {
        switch (script_.resultFault->kind) {
            case state::ResultFault::Kind::runWithoutTimeRange:
                result.text.front().hasTimeRange = false;
                result.text.front().timeRange = kCMTimeRangeInvalid;
                break;
            case state::ResultFault::Kind::invalidRange: result.range = kCMTimeRangeInvalid; break;
            case state::ResultFault::Kind::overlongText:
                result.text.front().text = std::string(scriptedOverlongTextBytes, 'a');
                break;
        }
    }
    {
        // Under the lock, so that nothing is delivered once cancel() has returned.
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        sink_.deliver(std::move(result));
    }
    // Checked after each delivery, so a failure due after N results fires right after the Nth.
    failIfDue();
}

void ScriptedEngine::failIfDue() {
    // A failure is due once delivered_ reaches afterResults, so with 0 it fires on the first call.
    // In analysis it throws on every call; otherwise resultsEnded_ lets the sink be failed only
    // once and stops further deliveries.
    if (!script_.failure || delivered_ < script_.failure->afterResults) return;
    if (script_.failure->in == state::ResultFailure::Place::analysis) throw script_.failure->error.error();
    if (std::exchange(resultsEnded_, true)) return;
    std::lock_guard lock(mutex_);
    if (!cancelled_) sink_.fail(std::make_exception_ptr(script_.failure->error.error()));
}

std::unique_ptr<RecognitionEngine> makeScriptedEngine(const state::SpeechState& machine, int analyzerOrdinal,
                                                      const AudioFormatDescription& format, RecognitionResultSink& sink) {
    const state::AnalyzerState* script = machine.analyzer(analyzerOrdinal);
    // With no script for this ordinal, a default-constructed AnalyzerState is used.
    return std::make_unique<ScriptedEngine>(script ? *script : state::AnalyzerState{}, format, sink);
}

}  // namespace speechframework
