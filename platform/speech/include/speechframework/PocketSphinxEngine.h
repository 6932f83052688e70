#pragma once
// The real recogniser: PocketSphinx with its US English model, behind the engine
// interface of an analyzer.
//
// One decoder per engine (one per audio source). The engine takes 16 kHz audio (any
// channel count, mixed down to mono) as float samples, converts them to the decoder's
// 16-bit samples, and places every word on the recording timeline by the buffers' start
// times. While the decoder hears speech, each change of its partial hypothesis is a
// volatile result; when the speech ends (or at finalize) the utterance's words are one
// final result. Each word is a run with its time range; the spaces between words are
// runs without one. Silence and noise markers are left out, and the decoder's
// pronunciation variants ("and(2)") are given as the plain word.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <coremedia/CMTime.h>
#include <speechframework/RecognitionEngine.h>
#include <speechframework/Speech.h>

namespace speechframework {

// Where the US English model lies: the directory that holds en-us/ (the acoustic
// model, the language model and the pronunciation dictionary).
struct PocketSphinxModel {
    std::filesystem::path directory;

    // The model the installed package put on this machine.
    static PocketSphinxModel installed();

    std::filesystem::path acousticModel() const;
    std::filesystem::path languageModel() const;
    std::filesystem::path dictionary() const;

    // The model's files that are missing or cannot be read, in a fixed order.
    std::vector<std::filesystem::path> missingFiles() const;
    // Why the model cannot be used (naming the missing files), or nullopt when every
    // file is there.
    std::optional<std::string> unavailableReason() const;
};

class PocketSphinxEngine final : public RecognitionEngine {
public:
    static constexpr double sampleRate = 16000;

    // Loads the model. Throws SpeechFrameworkError when `format` is not at 16 kHz or
    // the model cannot be loaded (naming the missing files).
    PocketSphinxEngine(const PocketSphinxModel& model, const AudioFormatDescription& format,
                       RecognitionResultSink& sink);
    ~PocketSphinxEngine() override;
    PocketSphinxEngine(const PocketSphinxEngine&) = delete;
    PocketSphinxEngine& operator=(const PocketSphinxEngine&) = delete;

    void analyze(std::span<const float> samples, CMTime startTime) override;
    void finalize(CMTime through) override;
    void cancel() override;

private:
    struct Recognition;
    std::unique_ptr<Recognition> recognition_;
};

}  // namespace speechframework
