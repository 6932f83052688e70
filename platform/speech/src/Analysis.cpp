// The analyzer's analysis: its input sequence into the recogniser, the recogniser's
// results into the transcriber's results sequence.

#include <speechframework/Analysis.h>
#include <speechframework/PocketSphinxEngine.h>
#include <speechframework/Speech.h>

#include <atomic>
#include <utility>
#include <vector>

#include <avfaudio/PCMSample.h>

#include "AnalyzerAnalysis.h"
#include "ScriptedEngine.h"
#include "SpeechState.h"

namespace speechframework {

// --- the results sequence

std::optional<TranscriptionResult> TranscriberResults::next(std::stop_token stop) {
    // Blocks until a result is queued or the sequence has ended. A stop request also wakes the
    // wait; with nothing queued and no failure, next then returns nullopt just as at the end.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [this] { return !pending_.empty() || ended_; });
    // Queued results are handed out before any failure is rethrown, so results delivered before
    // fail() still reach the reader.
    if (!pending_.empty()) {
        TranscriptionResult result = std::move(pending_.front());
        pending_.pop_front();
        return result;
    }
    // failure_ is kept after it is rethrown, so every later call rethrows it again.
    if (failure_) std::rethrow_exception(failure_);
    return std::nullopt;
}

void TranscriberResults::deliver(TranscriptionResult result) {
    std::lock_guard lock(mutex_);
    // Once the sequence has ended through finish, fail or finishNow, late results are dropped.
    if (ended_) return;
    pending_.push_back(std::move(result));
    changed_.notify_all();
}

void TranscriberResults::fail(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    // Only the first failure is kept, and a failure after finish() is ignored.
    if (ended_) return;
    ended_ = true;
    failure_ = std::move(failure);
    changed_.notify_all();
}

void TranscriberResults::finish() {
    std::lock_guard lock(mutex_);
    // Queued results and any failure stay in place, so the reader drains them before seeing the
    // end.
    ended_ = true;
    changed_.notify_all();
}

void TranscriberResults::finishNow() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    // Drops queued results and any failure, so the next call to next returns nullopt at once;
    // cancelAndFinishNow uses this.
    failure_ = nullptr;
    pending_.clear();
    changed_.notify_all();
}

// --- the machine's engines

namespace {

// Links an EngineKind from the machine state to the name used in error text and the factory that
// builds that recogniser.
struct EngineRow {
    state::EngineKind kind;
    std::string_view name;
    std::unique_ptr<RecognitionEngine> (*make)(const state::SpeechState& machine, const RecognitionEngineContext& context);
};

// The recognisers this build holds, by the name speech.json gives them.
std::unique_ptr<RecognitionEngine> scripted(const state::SpeechState& machine, const RecognitionEngineContext& context) {
    return makeScriptedEngine(machine, context.analyzerOrdinal, context.format, *context.sink);
}

std::unique_ptr<RecognitionEngine> pocketSphinx(const state::SpeechState&, const RecognitionEngineContext& context) {
    return std::make_unique<PocketSphinxEngine>(PocketSphinxModel::installed(), context.format, *context.sink);
}

constexpr EngineRow engineRows[] = {
    {state::EngineKind::scripted, "scripted", scripted},
    {state::EngineKind::pocketsphinx, "pocketsphinx", pocketSphinx},
};

}  // namespace

// Reads the machine state on each call and builds the first row whose kind matches it; if no row
// matches, it throws.
std::unique_ptr<RecognitionEngine> makeMachineRecognitionEngine(const RecognitionEngineContext& context) {
    state::SpeechState machine = state::read();
    for (const EngineRow& row : engineRows) {
        if (row.kind != machine.engine) continue;
        if (row.make == nullptr) {
            throw SpeechFrameworkError("Speech", 1,
                                       "The " + std::string(row.name) + " speech recogniser is not part of this build.");
        }
        return row.make(machine, context);
    }
    throw SpeechFrameworkError("Speech", 1, "No speech recogniser is configured.");
}

// --- the analyzer

namespace {

SpeechFrameworkError cancelledError() { return SpeechFrameworkError("Speech", 1, "Analysis was cancelled."); }

// The buffer's frames as interleaved float samples.
std::vector<float> samplesOf(const avfaudio::AVAudioPCMBuffer& buffer) {
    // Interleaves the channels: with 2 channels and 3 frames the vector holds 6 samples, and frame
    // 1 of channel 1 lands at index 1*2+1 = 3. Each channel is read at f * stride.
    const std::size_t channels = buffer.format().channelCount();
    const std::size_t frames = buffer.frameLength();
    std::vector<float> samples(channels * frames);
    // Float channel data is used when present; otherwise int16 data is converted, and a buffer
    // with neither is refused.
    if (float* const* data = buffer.floatChannelData()) {
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t f = 0; f < frames; ++f) samples[f * channels + c] = data[c][f * buffer.stride()];
    } else if (std::int16_t* const* data = buffer.int16ChannelData()) {
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t f = 0; f < frames; ++f)
                samples[f * channels + c] = avfaudio::floatSample(data[c][f * buffer.stride()]);
    } else {
        throw SpeechFrameworkError("Speech", 1, "The audio buffer is not in the analyzer's format.");
    }
    return samples;
}

}  // namespace

SpeechAnalyzer::~SpeechAnalyzer() = default;

// Returns the end time of the last buffer analysed, or nullopt when the input held no elements.
std::optional<CMTime> SpeechAnalyzer::analyzeSequence(AnalyzerInputSequence& input) {
    std::optional<CMTime> through;
    while (std::optional<AnalyzerInput> element = input.next()) {
        if (!element->buffer) throw SpeechFrameworkError("Speech", 1, "The analyzer was given no audio buffer.");
        // Conversion happens before the engine lock is taken, so a cancel is not kept waiting
        // while the buffer is converted.
        std::vector<float> samples = samplesOf(*element->buffer);
        std::lock_guard lock(analysis_->engineLock);
        // Checked under the lock for each buffer, so no buffer reaches the engine after a cancel
        // has taken the lock.
        if (analysis_->cancelled.load()) throw cancelledError();
        if (!analysis_->engine) throw SpeechFrameworkError("Speech", 1, "The analyzer was not prepared.");
        analysis_->engine->analyze(samples, element->bufferStartTime);
        // Buffer start plus its length: a buffer at 2 s with 1600 frames at 16000 Hz gives
        // CMTimeMake(1600, 16000), so through becomes 2.1 s.
        through = CMTimeAdd(element->bufferStartTime,
                            CMTimeMake(element->buffer->frameLength(),
                                       static_cast<CMTimeScale>(element->buffer->format().sampleRate())));
    }
    return through;
}

// The results end whether the engine's finalize succeeds or throws, so a reader is not left
// waiting. A cancelled analysis throws before this point, because finishNow has already ended its
// results.
void SpeechAnalyzer::finalizeAndFinish(CMTime through) {
    std::lock_guard lock(analysis_->engineLock);
    if (analysis_->cancelled.load()) throw cancelledError();
    try {
        if (analysis_->engine) analysis_->engine->finalize(through);
    } catch (...) {
        analysis_->results->finish();
        throw;
    }
    analysis_->results->finish();
}

void SpeechAnalyzer::cancelAndFinishNow() {
    // The flag is set first so that the sink drops anything the engine delivers from now on. The
    // results end before the engine lock is taken, so readers wake without waiting for that lock.
    analysis_->cancelled.store(true);
    analysis_->results->finishNow();
    std::lock_guard lock(analysis_->engineLock);
    if (analysis_->engine) analysis_->engine->cancel();
}

}  // namespace speechframework
