/*
 * Implements the simulated Speech framework calls against the machine's state. Each call reads
 * speech.json afresh through state::read, appends one JSON line describing itself to the speech
 * log, and then answers or throws the error the state names. Locale lookups go through findLocale,
 * which matches identifiers with equivalentIdentifiers. An installation request copies its
 * locale's progress steps and download error into a private Plan when it is made.
 * downloadAndInstall replays that plan later and, on success, persists the install. Analyzers take
 * ordinals from a process-wide counter in creation order; prepareToAnalyze uses the ordinal to
 * find that analyzer's scripted prepare error before it builds the engine through the analysis's
 * factory.
 */
#include <speechframework/Speech.h>

#include <atomic>
#include <utility>

#include <simulator/SimulatedTime.h>

#include "AnalyzerAnalysis.h"
#include "SpeechState.h"

namespace speechframework {

namespace {

using foundation::JsonObject;

// Folds a byte for identifier comparison: underscore becomes hyphen and ASCII upper case becomes
// lower case, so "en_US" and "EN-us" fold alike; every other byte is kept as it is.
char folded(char c) {
    if (c == '_') return '-';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

// Names a status for the log. An integer that is none of the four enum values, which the state
// file may hold, falls out of the switch and logs as "other".
std::string_view statusName(std::int64_t status) {
    switch (static_cast<AssetInventoryStatus>(status)) {
        case AssetInventoryStatus::unsupported: return "unsupported";
        case AssetInventoryStatus::supported: return "supported";
        case AssetInventoryStatus::downloading: return "downloading";
        case AssetInventoryStatus::installed: return "installed";
    }
    return "other";
}

// Shared by every analyzer in the process; the pre-increment in the constructor gives the first
// analyzer ordinal 1, which SpeechState::analyzer maps to the first entry of the file's analyzers.
std::atomic<int> analyzersCreated{0};

}  // namespace

// Folding never changes a length, so the size check alone rules out any pair of different lengths;
// the bytes are then compared folded, one by one.
bool equivalentIdentifiers(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (folded(a[i]) != folded(b[i])) return false;
    }
    return true;
}

SpeechFrameworkError::SpeechFrameworkError(std::string domain, long code, const std::string& localizedDescription)
    : std::runtime_error(localizedDescription), domain_(std::move(domain)), code_(code) {}

SpeechTranscriber::SpeechTranscriber(Locale locale, Preset preset)
    : locale_(std::move(locale)), preset_(preset), results_(std::make_shared<TranscriberResults>()) {}

bool SpeechTranscriber::isAvailable() { return state::read().transcriberAvailable; }

// The lookup and its result (the state's identifier, or null) are logged before answering. A hit
// answers with the state's own spelling, not the caller's: asking for "en-us" can give "en_US".
std::optional<Locale> SpeechTranscriber::supportedLocale(const Locale& equivalentTo) {
    state::SpeechState machine = state::read();
    const state::LocaleState* locale = machine.findLocale(equivalentTo.identifier);
    JsonObject entry{{"call", "supportedLocale"}, {"identifier", equivalentTo.identifier}};
    entry.set("result", locale ? foundation::JsonValue(locale->identifier) : foundation::JsonValue(nullptr));
    state::log(entry);
    if (locale == nullptr) return std::nullopt;
    return Locale{locale->identifier};
}

// --- assets

struct AssetInstallationRequest::Plan {
    std::vector<state::ProgressStep> steps;
    std::optional<state::ErrorState> failure;
};

AssetInstallationRequest::AssetInstallationRequest(Locale locale, std::unique_ptr<Plan> plan)
    : locale_(std::move(locale)), plan_(std::move(plan)) {
    // The request knows its first reading before the download starts.
    if (!plan_->steps.empty()) {
        progress_.setTotalUnitCount(plan_->steps.front().totalUnitCount);
        progress_.setCompletedUnitCount(plan_->steps.front().completedUnitCount);
    }
}

AssetInstallationRequest::~AssetInstallationRequest() = default;

// Each step sets both readings and then holds them for its seconds of simulated time, so an
// observer sees every reading in order. Only after the last step does it log, then either throw
// the planned download error or record the install; on failure speech.json is not changed.
void AssetInstallationRequest::downloadAndInstall() {
    for (const state::ProgressStep& step : plan_->steps) {
        progress_.setTotalUnitCount(step.totalUnitCount);
        progress_.setCompletedUnitCount(step.completedUnitCount);
        simulator::sleepFor(std::chrono::duration<double>(step.seconds));
    }
    bool failed = plan_->failure.has_value();
    state::log(JsonObject{{"call", "downloadAndInstall"}, {"locale", locale_.identifier}, {"succeeded", !failed}});
    if (failed) throw plan_->failure->error();
    state::recordInstalled(locale_.identifier);
}

// A locale the state does not list is unsupported; an integer status with no enum name is cast
// through unchanged.
AssetInventoryStatus AssetInventory::status(const SpeechTranscriber& module) {
    state::SpeechState machine = state::read();
    const state::LocaleState* locale = machine.findLocale(module.locale().identifier);
    std::int64_t status = locale ? locale->status : static_cast<std::int64_t>(AssetInventoryStatus::unsupported);
    state::log(JsonObject{{"call", "status"}, {"locale", module.locale().identifier}, {"status", statusName(status)}});
    return static_cast<AssetInventoryStatus>(status);
}

// The log line is written before the lookup, so an unknown locale is logged too; it answers false,
// a scripted reserveError is thrown, and any other locale answers true.
bool AssetInventory::reserve(const Locale& locale) {
    state::SpeechState machine = state::read();
    state::log(JsonObject{{"call", "reserve"}, {"locale", locale.identifier}});
    const state::LocaleState* entry = machine.findLocale(locale.identifier);
    if (entry == nullptr) return false;
    if (entry->reserveError) throw entry->reserveError->error();
    return true;
}

// Gives null when the locale is unknown or has no installation entry. A scripted request error is
// thrown only after the log has recorded that a request exists. The steps and the download error
// are copied now, so later edits to speech.json do not change a request already made.
std::unique_ptr<AssetInstallationRequest> AssetInventory::assetInstallationRequest(const SpeechTranscriber& module) {
    state::SpeechState machine = state::read();
    const state::LocaleState* locale = machine.findLocale(module.locale().identifier);
    bool requested = locale != nullptr && locale->installation.has_value();
    state::log(JsonObject{{"call", "assetInstallationRequest"}, {"locale", module.locale().identifier}, {"request", requested}});
    if (!requested) return nullptr;
    if (locale->installation->requestError) throw locale->installation->requestError->error();
    auto plan = std::make_unique<AssetInstallationRequest::Plan>();
    plan->steps = locale->installation->progress;
    plan->failure = locale->installation->downloadError;
    return std::unique_ptr<AssetInstallationRequest>(new AssetInstallationRequest(module.locale(), std::move(plan)));
}

// --- analyzer

SpeechAnalyzer::SpeechAnalyzer(const SpeechTranscriber& module, SpeechAnalyzerOptions options, EngineFactory engineFactory)
    : locale_(module.locale()), options_(options), ordinal_(++analyzersCreated),
      analysis_(std::make_unique<Analysis>(engineFactory ? std::move(engineFactory) : EngineFactory(makeMachineRecognitionEngine),
                                           module.results_)) {}

// Gives nullopt when speech.json sets bestAudioFormat to null.
std::optional<AudioFormatDescription> SpeechAnalyzer::bestAvailableAudioFormat(const SpeechTranscriber& compatibleWith) {
    state::SpeechState machine = state::read();
    state::log(JsonObject{{"call", "bestAvailableAudioFormat"}, {"locale", compatibleWith.locale().identifier}});
    return machine.bestAudioFormat;
}

// A scripted prepare error is thrown before any engine is built, so a failing prepare leaves the
// current engine in place. The factory runs outside engineLock, and only the swap of the new
// engine happens under it.
void SpeechAnalyzer::prepareToAnalyze(const AudioFormatDescription& format) {
    state::SpeechState machine = state::read();
    const state::AnalyzerState* analyzer = machine.analyzer(ordinal_);
    bool fails = analyzer != nullptr && analyzer->prepareError.has_value();
    state::log(JsonObject{{"call", "prepareToAnalyze"},
                          {"analyzer", ordinal_},
                          {"sampleRate", format.sampleRate},
                          {"channels", format.channelCount},
                          {"succeeded", !fails}});
    if (fails) throw analyzer->prepareError->error();
    std::unique_ptr<RecognitionEngine> engine =
        analysis_->engineFactory(RecognitionEngineContext{ordinal_, format, &analysis_->sink});
    std::lock_guard lock(analysis_->engineLock);
    analysis_->engine = std::move(engine);
}

}  // namespace speechframework
