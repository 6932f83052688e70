/*
 * Turns speech.json into a SpeechState, checking each object's keys against an allowed list and
 * each value against its range, so a misspelt or out-of-range entry is reported by file and key
 * through StateObject::fail instead of being ignored. Absent keys take defaults: an error's domain
 * "Speech" and code 1, a locale's status supported, the pocketsphinx engine, and, when no locales
 * are listed, the English locale from defaultLocales. read builds the state anew on every call and
 * falls back to the built-in machine when there is no file. recordInstalled edits the raw JSON so
 * that an install is seen by later reads, and log appends to the same state's log.
 */
#include "SpeechState.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include <simulator/SimulatedMac.h>
#include <simulator/StateObject.h>

namespace speechframework::state {

namespace {

using foundation::JsonObject;
using foundation::JsonValue;
using simulator::optionalNamed;
using simulator::StateObject;

// The domain of every error whose entry names none, and of the default locale's missing-model
// error.
constexpr std::string_view defaultErrorDomain = "Speech";

// Pairs of a JSON name and the value it selects, handed to optionalNamed.
template <typename Value>
using Names = std::initializer_list<std::pair<std::string_view, Value>>;

const Names<AssetInventoryStatus> statusNames{
    {"unsupported", AssetInventoryStatus::unsupported},
    {"supported", AssetInventoryStatus::supported},
    {"downloading", AssetInventoryStatus::downloading},
    {"installed", AssetInventoryStatus::installed},
};

// The fallback is used only when the key is absent. The negated comparison also catches NaN, and
// isfinite catches infinity, so -1, NaN and infinity are refused while 0 passes.
double nonNegative(const StateObject& object, std::string_view key, double fallback) {
    std::optional<double> value = object.optionalNumber(key);
    if (!value) return fallback;
    if (!(*value >= 0) || !std::isfinite(*value)) object.fail(key, "must be a number of at least 0");
    return *value;
}

// The integer form of the same check, with a minimum chosen by the caller: afterResults takes 0
// and atResult takes 1.
std::int64_t atLeast(const StateObject& object, std::string_view key, std::int64_t minimum, std::int64_t fallback) {
    std::optional<std::int64_t> value = object.optionalInteger(key);
    if (!value) return fallback;
    if (*value < minimum) object.fail(key, "must be at least " + std::to_string(minimum));
    return *value;
}

// An absent key gives nullopt. A present error must carry a description and may leave out its
// domain ("Speech") and code (1).
std::optional<ErrorState> optionalError(const StateObject& parent, std::string_view key) {
    std::optional<StateObject> object = parent.optionalObject(key);
    if (!object) return std::nullopt;
    object->allowOnlyKeys({"domain", "code", "description"});
    ErrorState error;
    error.domain = object->optionalString("domain").value_or(std::string(defaultErrorDomain));
    error.code = static_cast<long>(object->optionalInteger("code").value_or(1));
    error.description = object->string("description");
    return error;
}

// A status is one of the names, or any integer: a value the program may not know.
std::int64_t statusOf(const StateObject& object) {
    // An absent or null status means supported. Any integer, negatives included, is kept as it is;
    // a string must be one of statusNames.
    const JsonValue* value = object.find("status");
    if (value == nullptr || value->isNull()) return static_cast<std::int64_t>(AssetInventoryStatus::supported);
    if (value->isInteger()) return value->asInteger();
    if (!value->isString()) object.fail("status", "must be a status name or an integer");
    return static_cast<std::int64_t>(*optionalNamed(object, "status", statusNames));
}

// Progress steps keep file order. Each step needs both unit counts, while seconds defaults to 0,
// so such a reading is replaced at once by the next.
InstallationState installationOf(const StateObject& object) {
    object.allowOnlyKeys({"requestError", "progress", "downloadError"});
    InstallationState installation;
    installation.requestError = optionalError(object, "requestError");
    for (const StateObject& step : object.optionalObjects("progress").value_or(std::vector<StateObject>{})) {
        step.allowOnlyKeys({"completedUnitCount", "totalUnitCount", "seconds"});
        installation.progress.push_back(ProgressStep{step.integer("completedUnitCount"), step.integer("totalUnitCount"),
                                                     nonNegative(step, "seconds", 0)});
    }
    installation.downloadError = optionalError(object, "downloadError");
    return installation;
}

// An identifier is required and must not be empty, since findLocale matches on it; without an
// installation object the locale has nothing to install.
LocaleState localeOf(const StateObject& object) {
    object.allowOnlyKeys({"identifier", "status", "reserveError", "installation"});
    LocaleState locale;
    locale.identifier = object.string("identifier");
    if (locale.identifier.empty()) object.fail("identifier", "must not be empty");
    locale.status = statusOf(object);
    locale.reserveError = optionalError(object, "reserveError");
    if (std::optional<StateObject> installation = object.optionalObject("installation")) {
        locale.installation = installationOf(*installation);
    }
    return locale;
}

// Keys not given keep AudioFormatDescription's defaults. The rate must lie in (0, 1000000], where
// the negated test also refuses NaN, and channels in 1 to 8.
AudioFormatDescription formatOf(const StateObject& object) {
    object.allowOnlyKeys({"sampleRate", "channels", "sampleFormat"});
    AudioFormatDescription format;
    if (std::optional<double> rate = object.optionalNumber("sampleRate")) {
        if (!(*rate > 0 && *rate <= 1'000'000)) object.fail("sampleRate", "must lie in (0, 1000000]");
        format.sampleRate = *rate;
    }
    if (std::optional<std::int64_t> channels = object.optionalInteger("channels")) {
        if (*channels < 1 || *channels > 8) object.fail("channels", "must lie in 1...8");
        format.channelCount = static_cast<int>(*channels);
    }
    format.sampleFormat = optionalNamed<AudioFormatDescription::SampleFormat>(
                              object, "sampleFormat",
                              {{"float32", AudioFormatDescription::SampleFormat::float32},
                               {"int16", AudioFormatDescription::SampleFormat::int16}})
                              .value_or(format.sampleFormat);
    return format;
}

// A failure needs its error; its place defaults to results and afterResults to 0. A resultFault
// needs its kind, and atResult counts results from 1 with 1 as the default. secondsPerAudioSecond
// defaults to 0.
AnalyzerState analyzerOf(const StateObject& object) {
    object.allowOnlyKeys(
        {"prepareError", "words", "failure", "resultFault", "secondsPerAudioSecond", "stopsTakingInputAfterMs"});
    AnalyzerState analyzer;
    analyzer.prepareError = optionalError(object, "prepareError");
    analyzer.words = object.optionalStrings("words").value_or(std::vector<std::string>{});
    if (std::optional<StateObject> failure = object.optionalObject("failure")) {
        failure->allowOnlyKeys({"in", "afterResults", "error"});
        ResultFailure value;
        value.in = optionalNamed<ResultFailure::Place>(
                       *failure, "in", {{"analysis", ResultFailure::Place::analysis}, {"results", ResultFailure::Place::results}})
                       .value_or(value.in);
        value.afterResults = atLeast(*failure, "afterResults", 0, 0);
        std::optional<ErrorState> error = optionalError(*failure, "error");
        if (!error) failure->fail("error", "is missing");
        value.error = *error;
        analyzer.failure = value;
    }
    if (std::optional<StateObject> fault = object.optionalObject("resultFault")) {
        fault->allowOnlyKeys({"kind", "atResult"});
        ResultFault value;
        std::optional<ResultFault::Kind> kind = optionalNamed<ResultFault::Kind>(
            *fault, "kind",
            {{"runWithoutTimeRange", ResultFault::Kind::runWithoutTimeRange},
             {"invalidRange", ResultFault::Kind::invalidRange},
             {"overlongText", ResultFault::Kind::overlongText}});
        if (!kind) fault->fail("kind", "is missing");
        value.kind = *kind;
        value.atResult = atLeast(*fault, "atResult", 1, 1);
        analyzer.resultFault = value;
    }
    analyzer.secondsPerAudioSecond = nonNegative(object, "secondsPerAudioSecond", 0);
    // Checked with has() so that an absent key stays nullopt, which differs from an explicit 0.
    if (object.has("stopsTakingInputAfterMs")) {
        analyzer.stopsTakingInputAfterMs = nonNegative(object, "stopsTakingInputAfterMs", 0);
    }
    return analyzer;
}

// The engine is read before the locales and the format because the default locales depend on it
// and the pocketsphinx engine restricts the sample rate.
SpeechState stateOf(const StateObject& root) {
    root.allowOnlyKeys({"transcriberAvailable", "locales", "bestAudioFormat", "engine", "analyzers"});
    SpeechState state;
    state.transcriberAvailable = root.optionalBoolean("transcriberAvailable").value_or(true);
    state.engine = optionalNamed<EngineKind>(root, "engine",
                                             {{"scripted", EngineKind::scripted}, {"pocketsphinx", EngineKind::pocketsphinx}})
                       .value_or(state.engine);
    // When the file lists locales, only those exist; the defaults are used only when the key is
    // absent.
    if (std::optional<std::vector<StateObject>> locales = root.optionalObjects("locales")) {
        for (const StateObject& locale : *locales) state.locales.push_back(localeOf(locale));
    } else {
        state.locales = defaultLocales(state.engine, PocketSphinxModel::installed());
    }
    // Absent means the default format; null means the assets provide none.
    const JsonValue* format = root.find("bestAudioFormat");
    if (format == nullptr) {
        state.bestAudioFormat = AudioFormatDescription{};
    } else if (!format->isNull()) {
        const StateObject object = root.object("bestAudioFormat");
        state.bestAudioFormat = formatOf(object);
        // The real recogniser's decoder hears 16 kHz alone (of any channels and sample
        // type): another rate would let every run set up and then fail to prepare.
        if (state.engine == EngineKind::pocketsphinx && state.bestAudioFormat->sampleRate != PocketSphinxEngine::sampleRate)
            object.fail("sampleRate", "must be 16000 with the pocketsphinx engine");
    }
    // Entries keep file order, so the nth one belongs to the analyzer with ordinal n.
    for (const StateObject& analyzer : root.optionalObjects("analyzers").value_or(std::vector<StateObject>{})) {
        state.analyzers.push_back(analyzerOf(analyzer));
    }
    return state;
}

}  // namespace

// A linear search in file order: when two listed identifiers fold alike, the first one wins.
const LocaleState* SpeechState::findLocale(std::string_view identifier) const {
    for (const LocaleState& locale : locales) {
        if (equivalentIdentifiers(locale.identifier, identifier)) return &locale;
    }
    return nullptr;
}

// The range check comes before the cast, so 0 and negative ordinals give nullptr. With three
// analyzers, ordinal 3 gives analyzers[2] and ordinal 4 gives nullptr.
const AnalyzerState* SpeechState::analyzer(int ordinal) const {
    if (ordinal < 1 || static_cast<std::size_t>(ordinal) > analyzers.size()) return nullptr;
    return &analyzers[static_cast<std::size_t>(ordinal) - 1];
}

// English starts out installed. Only with the pocketsphinx engine and a model that reports a
// reason does it drop to supported, with an installation whose request fails with that reason as
// code 1; the scripted engine ignores the model.
std::vector<LocaleState> defaultLocales(EngineKind engine, const PocketSphinxModel& model) {
    LocaleState english{"en_US", static_cast<std::int64_t>(AssetInventoryStatus::installed), std::nullopt, std::nullopt};
    if (engine == EngineKind::pocketsphinx) {
        if (std::optional<std::string> reason = model.unavailableReason()) {
            english.status = static_cast<std::int64_t>(AssetInventoryStatus::supported);
            english.installation = InstallationState{ErrorState{std::string(defaultErrorDomain), 1, *reason}, {}, std::nullopt};
        }
    }
    return {english};
}

// Without a file, the state is the built-in machine, with the same defaults stateOf gives for
// absent keys. Nothing is cached, so an edit to speech.json counts from the next call.
SpeechState read() {
    std::optional<JsonValue> file = simulator::readState(stateName);
    if (!file) {
        SpeechState state;
        state.locales = defaultLocales(state.engine, PocketSphinxModel::installed());
        state.bestAudioFormat = AudioFormatDescription{};
        return state;
    }
    return stateOf(StateObject(stateName, *file));
}

// Edits the raw JSON rather than writing back a parsed state, so the file keeps its other keys. It
// returns without writing when there is no file, the root is not an object, or locales is not an
// array, which covers the built-in machine, whose locales live only in memory. Entries that are
// not objects or lack a string identifier are skipped, and only the first equivalent entry is
// changed and written.
void recordInstalled(std::string_view identifier) {
    std::optional<JsonValue> file = simulator::readState(stateName);
    if (!file || !file->isObject()) return;
    JsonValue* locales = file->asObject().find("locales");
    if (locales == nullptr || !locales->isArray()) return;
    for (JsonValue& locale : locales->asArray()) {
        const JsonValue* name = locale.find("identifier");
        if (!locale.isObject() || name == nullptr || !name->isString() ||
            !equivalentIdentifiers(name->asString(), identifier)) {
            continue;
        }
        // The status is written as a name that statusOf accepts, and the installation is erased so
        // that a later request finds nothing to install.
        locale.asObject().set("status", "installed");
        locale.asObject().erase("installation");
        simulator::writeState(stateName, *file);
        return;
    }
}

// Each entry becomes one line of the speech state's log.
void log(const JsonObject& entry) { simulator::appendLog(stateName, entry); }

}  // namespace speechframework::state
