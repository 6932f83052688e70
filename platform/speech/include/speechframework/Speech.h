#pragma once
// Speech: on-device speech recognition (the transcriber module, its locales and
// assets, the analyzer) on the simulated Mac.
//
// What the system knows (transcriber availability, supported locales, each locale's
// asset status, reservation and installation, the best audio format, analyzer
// preparation) comes from the machine's speech.json (docs/simulated-mac.md), read at
// each call that looks at the system. A successful installation writes the locale's
// "installed" status back. Calls are appended to speech.log. A state file that cannot
// be read throws std::runtime_error naming the file and key. The recogniser behind an
// analyzer is a RecognitionEngine (speechframework/RecognitionEngine.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <coremedia/CMTime.h>
#include <speechframework/Progress.h>

namespace speechframework {

class AnalyzerInputSequence;
class RecognitionEngine;
class TranscriberResults;
struct RecognitionEngineContext;

// A locale named by its identifier, kept as it was given ("en_US", "de").
struct Locale {
    std::string identifier;
    friend bool operator==(const Locale&, const Locale&) = default;
};

// Whether two identifiers name the same locale to the system: letters compared
// without regard to case, "-" and "_" alike ("EN-us" and "en_US").
bool equivalentIdentifiers(std::string_view a, std::string_view b);

// A failure reported by the framework or the system beneath it. what() is the
// system's localized description.
class SpeechFrameworkError : public std::runtime_error {
public:
    SpeechFrameworkError(std::string domain, long code, const std::string& localizedDescription);
    const std::string& domain() const { return domain_; }
    long code() const { return code_; }

private:
    std::string domain_;
    long code_;
};

// The transcription module.
class SpeechTranscriber {
public:
    enum class Preset { timeIndexedProgressiveTranscription };

    SpeechTranscriber(Locale locale, Preset preset);

    // The results of the analyzer this transcriber is a module of. Copies of a
    // transcriber share them.
    TranscriberResults& results() const { return *results_; }

    // False when this device cannot transcribe at all.
    static bool isAvailable();
    // The supported locale equivalent to `locale`, in the system's own form, or nullopt.
    static std::optional<Locale> supportedLocale(const Locale& equivalentTo);

    const Locale& locale() const { return locale_; }
    Preset preset() const { return preset_; }

private:
    friend class SpeechAnalyzer;
    Locale locale_;
    Preset preset_;
    std::shared_ptr<TranscriberResults> results_;
};

// The status of a module's assets. The system may hand out a value not named here.
enum class AssetInventoryStatus : std::int64_t {
    unsupported = 0,
    supported = 1,    // can be downloaded, not installed
    downloading = 2,
    installed = 3,
};

// The download and installation of a module's assets.
class AssetInstallationRequest {
public:
    AssetInstallationRequest(const AssetInstallationRequest&) = delete;
    AssetInstallationRequest& operator=(const AssetInstallationRequest&) = delete;
    ~AssetInstallationRequest();

    // The download's progress, updated while downloadAndInstall runs.
    const Progress& progress() const { return progress_; }
    // Downloads and installs; blocks until done. Throws SpeechFrameworkError.
    void downloadAndInstall();

private:
    friend class AssetInventory;
    struct Plan;
    AssetInstallationRequest(Locale locale, std::unique_ptr<Plan> plan);

    Locale locale_;
    std::unique_ptr<Plan> plan_;
    Progress progress_;
};

class AssetInventory {
public:
    AssetInventory() = delete;

    // The status of the assets of `module` (its locale).
    static AssetInventoryStatus status(const SpeechTranscriber& module);
    // Reserves the locale's assets for this program; false when the locale is not
    // one the system serves. Throws SpeechFrameworkError.
    static bool reserve(const Locale& locale);
    // A request that installs the assets `module` needs, or nullptr when nothing is to
    // be installed. Throws SpeechFrameworkError.
    static std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const SpeechTranscriber& module);
};

// An audio format as the analyzer takes it: linear PCM, non-interleaved.
struct AudioFormatDescription {
    enum class SampleFormat { float32, int16 };
    double sampleRate = 16000;
    int channelCount = 1;
    SampleFormat sampleFormat = SampleFormat::float32;
    friend bool operator==(const AudioFormatDescription&, const AudioFormatDescription&) = default;
};

struct SpeechAnalyzerOptions {
    enum class Priority { userInitiated };
    enum class ModelRetention { whileInUse };
    Priority priority = Priority::userInitiated;
    ModelRetention modelRetention = ModelRetention::whileInUse;
};

// The analyzer of one audio stream. Each analyzer a process creates has an ordinal
// (1, 2, ... in creation order) by which the machine's state addresses it.
class SpeechAnalyzer {
public:
    using EngineFactory = std::function<std::unique_ptr<RecognitionEngine>(const RecognitionEngineContext&)>;

    // `engineFactory` makes the recogniser when analysis is prepared; without one the
    // machine's (speech.json `engine`).
    SpeechAnalyzer(const SpeechTranscriber& module, SpeechAnalyzerOptions options, EngineFactory engineFactory = {});
    ~SpeechAnalyzer();
    SpeechAnalyzer(const SpeechAnalyzer&) = delete;
    SpeechAnalyzer& operator=(const SpeechAnalyzer&) = delete;

    // The format the analyzer works in best for `module`, or nullopt when its assets
    // provide none.
    static std::optional<AudioFormatDescription> bestAvailableAudioFormat(const SpeechTranscriber& compatibleWith);

    // Loads what analysis in `format` needs, the recogniser included. Throws
    // SpeechFrameworkError.
    void prepareToAnalyze(const AudioFormatDescription& format);

    // Analyses `input` until it ends; returns the end time of the last analysed
    // buffer, or nullopt when none came. Throws what the input throws, and
    // SpeechFrameworkError when recognition fails.
    std::optional<CMTime> analyzeSequence(AnalyzerInputSequence& input);
    // Turns what is pending through `through` into final results, then ends the
    // transcriber's results. Throws SpeechFrameworkError.
    void finalizeAndFinish(CMTime through);
    // Ends analysis at once: the results end, pending ones are dropped, and the
    // recogniser is cancelled (which waits for a buffer it is analysing).
    void cancelAndFinishNow();

    int ordinal() const { return ordinal_; }
    const Locale& locale() const { return locale_; }
    const SpeechAnalyzerOptions& options() const { return options_; }

private:
    struct Analysis;

    Locale locale_;
    SpeechAnalyzerOptions options_;
    int ordinal_;
    std::unique_ptr<Analysis> analysis_;
};

}  // namespace speechframework
