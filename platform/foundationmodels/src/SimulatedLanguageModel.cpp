// The simulated Mac's on-device model. Its state is foundationmodels.json:
// availability, supported locales, and per program a scripted answer or error.
// Without a script it answers honestly from the schema: the smallest content the
// schema allows. Every response is appended to foundationmodels.log.

#include <foundationmodels/LanguageModelBackend.h>
#include <foundationmodels/LanguageModelError.h>
#include <foundationmodels/LanguageModelSession.h>

#include <simulator/SimulatedMac.h>
#include <simulator/StateObject.h>

#include <filesystem>
#include <system_error>

namespace foundationmodels {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

namespace {

// This one name serves as both the state that is read and the log that is appended to; the tests
// write scripts and read logs under it too.
constexpr std::string_view stateName = "foundationmodels";

// The running program's file name: scripted answers are kept per program.
std::string programName() {
    std::error_code error;
    // The /proc/self/exe link names the running executable, and its file name becomes the script
    // key; if reading it fails, an empty name is returned instead of throwing.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : executable.filename().string();
}

// Every caller treats a missing state as the defaults: the model is available, supports en-US
// only, and answers from the schema.
std::optional<JsonValue> readModelState() { return simulator::readState(stateName); }

// Only "type" is required. A missing description becomes the type plus ".case", so
// {"type":"LanguageModelError","case":"timeout"} throws with "LanguageModelError.timeout", and
// with no case the description is just the type.
[[noreturn]] void throwScriptedError(const simulator::StateObject& error) {
    error.allowOnlyKeys({"type", "case", "description", "jsonString"});
    const std::string type = error.string("type");
    const std::string errorCase = error.optionalString("case").value_or("");
    const std::string description =
        error.optionalString("description").value_or(type + (errorCase.empty() ? "" : "." + errorCase));
    if (type == "LanguageModelSession.GenerationError") {
        throw LanguageModelSession::GenerationError(errorCase, description);
    }
    if (type == "LanguageModelError") throw LanguageModelError(errorCase, description);
    if (type == "SystemLanguageModel.Error") throw SystemLanguageModel::Error(errorCase, description);
    if (type == "LanguageModelSession.Error") throw LanguageModelSession::Error(errorCase, description);
    if (type == "GeneratedContent.ParsingError") {
        // Only this type reads jsonString, which defaults to empty; allowOnlyKeys accepts
        // jsonString under every type, so other types ignore it.
        throw GeneratedContent::ParsingError(error.optionalString("jsonString").value_or(""), description);
    }
    if (type == "other") throw std::runtime_error(description);
    // Any other type ends here, and the tests see this as a std::runtime_error.
    error.fail("type",
               "must be LanguageModelSession.GenerationError, LanguageModelError, SystemLanguageModel.Error, "
               "LanguageModelSession.Error, GeneratedContent.ParsingError or other");
}

// Holds no state of its own and rereads the state file on every call, so a state written between
// two calls takes effect on the very next one.
class SimulatedLanguageModel final : public LanguageModelBackend {
public:
    SystemLanguageModel::Availability availability() override {
        std::optional<JsonValue> state = readModelState();
        if (!state) return SystemLanguageModel::Availability::available();
        simulator::StateObject object(stateName, *state);
        // Unknown top-level keys are rejected, so a misspelt "availability" throws instead of
        // silently leaving the model available.
        checkKeys(object);
        std::string availability = object.optionalString("availability").value_or("available");
        if (availability == "available") return SystemLanguageModel::Availability::available();
        // Any other string is an unavailable reason; a name outside the known reasons, such as
        // "downloading", maps to other but keeps its text.
        return SystemLanguageModel::Availability::unavailable(availability);
    }

    bool supportsLocale(std::string_view localeIdentifier) override {
        // This default list is replaced wholly, not extended, by supportedLocales: with
        // ["fr-FR","de-DE"], en-US is no longer supported.
        std::vector<std::string> locales{"en-US"};
        if (std::optional<JsonValue> state = readModelState()) {
            simulator::StateObject object(stateName, *state);
            checkKeys(object);
            if (auto listed = object.optionalStrings("supportedLocales")) locales = std::move(*listed);
        }
        for (const std::string& locale : locales) {
            // This is an exact, case-sensitive match with no language fallback, so "en" does not
            // match "en-US".
            if (locale == localeIdentifier) return true;
        }
        return false;
    }

    GeneratedContent respond(const ModelCall& call) override {
        const std::string program = programName();
        // Logging happens before the state is read, so every call is logged, including those that
        // then throw a scripted error or fail on a bad state.
        simulator::appendLog(stateName, modelCallLogEntry(call, program));

        std::optional<JsonValue> state = readModelState();
        if (state) {
            simulator::StateObject object(stateName, *state);
            checkKeys(object);
            if (auto responses = object.optionalObject("responses")) {
                // Scripts are keyed by program name; entries for other programs are ignored.
                if (auto script = responses->optionalObject(program)) {
                    script->allowOnlyKeys({"content", "error"});
                    // When a script gives both keys, the error wins over the content.
                    if (auto error = script->optionalObject("error")) throwScriptedError(*error);
                    // Scripted content is returned as it is, without being checked against the
                    // schema or its guides.
                    if (const JsonValue* content = script->find("content")) return GeneratedContent(*content);
                    // A script that has neither content nor error is refused.
                    script->fail("content", "or 'error' must be given");
                }
            }
        }
        // With no script for this program, the answer is the smallest content the schema allows.
        return smallestContent(call.schema);
    }

private:
    // These are the only top-level keys allowed; each reader checks them before reading anything.
    static void checkKeys(const simulator::StateObject& object) {
        object.allowOnlyKeys({"availability", "supportedLocales", "responses"});
    }
};

// Declared ahead because smallestValue and smallestPropertyValue call each other.
JsonValue smallestValue(const GenerationSchema& schema);

// Guides are checked in list order, and the first constant or non-empty anyOf guide decides the
// value. For anyOf the shortest string wins, with ties going to the earlier one:
// {planning,status_update,mixed,unclear} gives "mixed" (5 letters) over "unclear" (7).
JsonValue smallestPropertyValue(const GenerationSchemaProperty& property) {
    for (const GenerationGuide& guide : property.guides) {
        if (guide.kind == GenerationGuide::Kind::constant && !guide.values.empty()) return guide.values.front();
        if (guide.kind == GenerationGuide::Kind::anyOf && !guide.values.empty()) {
            const std::string* shortest = &guide.values.front();
            for (const std::string& value : guide.values) {
                if (value.size() < shortest->size()) shortest = &value;
            }
            return *shortest;
        }
    }
    // An array gets as many smallest elements as its largest minimumCount guide, or none without
    // one; maximumCount is never read. With minimumCount(2) on an array of Item, the result is two
    // {"text":""}.
    if (property.type.kind() == GenerationSchema::Kind::array) {
        int count = 0;
        for (const GenerationGuide& guide : property.guides) {
            if (guide.kind == GenerationGuide::Kind::minimumCount) count = std::max(count, guide.count);
        }
        JsonArray elements;
        for (int i = 0; i < count; ++i) elements.push_back(smallestValue(property.type.element()));
        return elements;
    }
    // With no deciding guide, the property's own type sets the value.
    return smallestValue(property.type);
}

JsonValue smallestValue(const GenerationSchema& schema) {
    switch (schema.kind()) {
        case GenerationSchema::Kind::object: {
            JsonObject object;
            for (const GenerationSchemaProperty& property : schema.properties()) {
                // Optional properties are left out entirely rather than set to null.
                if (!property.isOptional) object.set(property.name, smallestPropertyValue(property));
            }
            return object;
        }
        // Picks the choice whose smallest value serializes shortest, and a tie keeps the earlier
        // choice; "Some" with its two required items is longer than {"type":"none"}, so "None"
        // wins.
        case GenerationSchema::Kind::anyOf: {
            std::optional<JsonValue> smallest;
            std::size_t smallestSize = 0;
            for (const GenerationSchema& choice : schema.choices()) {
                JsonValue candidate = smallestValue(choice);
                // allowFragments lets choices that are bare scalars be measured as well.
                std::size_t size = foundation::serializeJson(candidate, {.allowFragments = true}).size();
                if (!smallest || size < smallestSize) {
                    smallest = std::move(candidate);
                    smallestSize = size;
                }
            }
            // An anyOf with no choices gives a default JsonValue.
            return smallest ? *smallest : JsonValue();
        }
        case GenerationSchema::Kind::string:
            return std::string();
        case GenerationSchema::Kind::boolean:
            return false;
        case GenerationSchema::Kind::integer:
            return 0;
        case GenerationSchema::Kind::number:
            return 0.0;
        case GenerationSchema::Kind::array:
            // A bare array type has no guides here, so it stays empty.
            return JsonArray{};
    }
    return JsonValue();
}

}  // namespace

// Each call makes a separate backend; since every instance reads the same state, they all behave
// alike.
std::shared_ptr<LanguageModelBackend> simulatedLanguageModel() { return std::make_shared<SimulatedLanguageModel>(); }

GeneratedContent smallestContent(const GenerationSchema& schema) { return GeneratedContent(smallestValue(schema)); }

// useCase, guardrails and tools are logged as fixed values, not read from the call. Each unset
// option is logged as null rather than left out, so every entry has all three option keys.
foundation::JsonObject modelCallLogEntry(const ModelCall& call, const std::string& program) {
    JsonObject options;
    options.set("sampling", call.options.sampling ? JsonValue("greedy") : JsonValue());
    options.set("temperature", call.options.temperature ? JsonValue(*call.options.temperature) : JsonValue());
    options.set("maximumResponseTokens",
                call.options.maximumResponseTokens ? JsonValue(*call.options.maximumResponseTokens) : JsonValue());
    return JsonObject{
        {"program", program},
        {"useCase", "general"},
        {"guardrails", "default"},
        {"tools", JsonArray{}},
        {"instructions", call.instructions},
        {"prompt", call.prompt},
        {"includeSchemaInPrompt", call.includeSchemaInPrompt},
        {"schema", call.schema.jsonSchema()},
        {"options", std::move(options)},
        {"initializer", std::string(initializerName(call.options.initializer))},
    };
}

}  // namespace foundationmodels
