#pragma once
// The Speech framework's state on the simulated Mac: speech.json, read at each call
// that looks at the system (docs/simulated-mac.md describes every key).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>
#include <speechframework/PocketSphinxEngine.h>
#include <speechframework/Speech.h>

namespace speechframework::state {

inline constexpr std::string_view stateName = "speech";

// A failure the state names: what the call throws.
struct ErrorState {
    std::string domain;
    long code = 0;
    std::string description;

    SpeechFrameworkError error() const { return SpeechFrameworkError(domain, code, description); }
};

// One reading of a download's progress, held for `seconds` of simulated time.
struct ProgressStep {
    std::int64_t completedUnitCount = 0;
    std::int64_t totalUnitCount = 0;
    double seconds = 0;
};

struct InstallationState {
    std::optional<ErrorState> requestError;   // assetInstallationRequest throws it
    std::vector<ProgressStep> progress;       // the download's readings, in order
    std::optional<ErrorState> downloadError;  // downloadAndInstall fails with it after the readings
};

struct LocaleState {
    std::string identifier;  // the system's own form ("en_US")
    std::int64_t status = static_cast<std::int64_t>(AssetInventoryStatus::supported);
    std::optional<ErrorState> reserveError;
    std::optional<InstallationState> installation;  // none: nothing to install
};

enum class EngineKind { scripted, pocketsphinx };

// What the scripted engine does with one analyzer's audio, and its faults.
struct ResultFailure {
    enum class Place { analysis, results };
    Place in = Place::results;
    std::int64_t afterResults = 0;
    ErrorState error;
};

struct ResultFault {
    enum class Kind { runWithoutTimeRange, invalidRange, overlongText };
    Kind kind = Kind::runWithoutTimeRange;
    std::int64_t atResult = 1;
};

// The analyzer with ordinal n (1, 2, ...) is analyzers[n - 1].
struct AnalyzerState {
    std::optional<ErrorState> prepareError;
    std::vector<std::string> words;
    std::optional<ResultFailure> failure;
    std::optional<ResultFault> resultFault;
    double secondsPerAudioSecond = 0;
    std::optional<double> stopsTakingInputAfterMs;
};

struct SpeechState {
    bool transcriberAvailable = true;
    std::vector<LocaleState> locales;
    std::optional<AudioFormatDescription> bestAudioFormat;
    EngineKind engine = EngineKind::pocketsphinx;
    std::vector<AnalyzerState> analyzers;

    // The supported locale equivalent to `identifier`, or nullptr.
    const LocaleState* findLocale(std::string_view identifier) const;
    // The state of the analyzer with `ordinal`, or nullptr when the file names none.
    const AnalyzerState* analyzer(int ordinal) const;
};

// The machine's state now: speech.json, or the built-in default machine's (en_US
// supported and installed, 16 kHz mono float32). Throws std::runtime_error naming the
// file and key when the state cannot be read.
SpeechState read();

// The locales of a machine whose speech.json lists none: en_US, installed when its
// engine has what it needs. The real recogniser needs its model's files; without them
// en_US is supported, and the request to install it fails naming the missing files
// (nothing can be downloaded here).
std::vector<LocaleState> defaultLocales(EngineKind engine, const PocketSphinxModel& model);

// Persists that the locale equivalent to `identifier` is installed and has nothing
// left to install. Does nothing on the built-in machine.
void recordInstalled(std::string_view identifier);

// Appends one line to speech.log.
void log(const foundation::JsonObject& entry);

}  // namespace speechframework::state
