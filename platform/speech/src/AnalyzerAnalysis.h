#pragma once
// The analyzer's analysis state, shared by its creation, preparation and analysis.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <speechframework/Analysis.h>
#include <speechframework/Speech.h>

namespace speechframework {

// Hands an engine's results to the transcriber's results unless the analysis has
// been cancelled.
class ResultsSink final : public RecognitionResultSink {
public:
    ResultsSink(std::shared_ptr<TranscriberResults> results, const std::atomic<bool>& cancelled)
        : results_(std::move(results)), cancelled_(cancelled) {}
    void deliver(TranscriptionResult result) override {
        if (!cancelled_.load()) results_->deliver(std::move(result));
    }
    void fail(std::exception_ptr failure) override {
        if (!cancelled_.load()) results_->fail(std::move(failure));
    }

private:
    std::shared_ptr<TranscriberResults> results_;
    const std::atomic<bool>& cancelled_;
};

struct SpeechAnalyzer::Analysis {
    Analysis(EngineFactory factory, std::shared_ptr<TranscriberResults> transcriberResults)
        : engineFactory(std::move(factory)), results(std::move(transcriberResults)) {}

    EngineFactory engineFactory;
    std::shared_ptr<TranscriberResults> results;
    std::atomic<bool> cancelled{false};
    ResultsSink sink{results, cancelled};
    // Held while the engine works: one thread drives it at a time, and a cancel
    // waits for the buffer being analysed.
    std::mutex engineLock;
    std::unique_ptr<RecognitionEngine> engine;  // made by prepareToAnalyze
};

}  // namespace speechframework
