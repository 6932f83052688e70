/*
 * Holds a view of one JSON object: a pointer to the value, the file name for messages and the key
 * path leading to it. Nested views from object(), objects() and their optional forms extend that
 * path, so a failure deep in a file names e.g. 'calendars[1].title'. Required readers go through
 * required(), optional ones through present() and ifPresent(); both hand the value to the same to*
 * converter, so a wrong type reads the same either way. Every failure throws std::runtime_error
 * beginning with the file name.
 */
#include <simulator/StateObject.h>

#include <algorithm>
#include <stdexcept>

namespace simulator {

using foundation::JsonValue;

namespace {

// nullopt for an absent (or null) member, else the member converted.
template <typename Convert>
auto ifPresent(const JsonValue* value, Convert convert) -> std::optional<decltype(convert(*value))> {
    // The optional's type follows the converter's result, e.g. std::optional<double> for toNumber.
    if (value == nullptr) return std::nullopt;
    return convert(*value);
}

// 'eventkit' gives 'eventkit.json', the name every message starts with.
std::string fileOf(std::string_view framework) {
    std::string file(framework);
    file += ".json";
    return file;
}

}  // namespace

StateObject::StateObject(std::string_view framework, const JsonValue& value)
    : StateObject(fileOf(framework), "", value) {}

// An empty prefix marks the top of the file, so '[]' as machine.json gives 'machine.json: must
// hold a JSON object'.
StateObject::StateObject(std::string file, std::string prefix, const JsonValue& value)
    : file_(std::move(file)), prefix_(std::move(prefix)), object_(&value) {
    if (!value.isObject()) {
        if (prefix_.empty()) throw std::runtime_error(file_ + ": must hold a JSON object");
        // prefix_ ends with the "." that joins it to member keys.
        throw std::runtime_error(file_ + ": key '" + prefix_.substr(0, prefix_.size() - 1) +
                                 "' must be an object");
    }
}

// 'calendars[1].' and 'title' give 'calendars[1].title'; at the top the key stands alone.
std::string StateObject::path(std::string_view key) const {
    std::string path = prefix_;
    path += key;
    return path;
}

// Always throws, e.g. "machine.json: key 'timeScale' must be a number above 0".
void StateObject::fail(std::string_view key, std::string_view requirement) const {
    std::string message = file_ + ": key '" + path(key) + "' ";
    message += requirement;
    throw std::runtime_error(message);
}

// Unlike present(), a member holding null is still returned.
const JsonValue* StateObject::find(std::string_view key) const { return members().find(key); }

bool StateObject::has(std::string_view key) const { return present(key) != nullptr; }

// Null counts as absent, so '"osBuild":null' gives an optional reader nullopt.
const JsonValue* StateObject::present(std::string_view key) const {
    const JsonValue* value = find(key);
    return value != nullptr && !value->isNull() ? value : nullptr;
}

// A member holding null passes here, so a required reader then reports the type ('must be a
// string') rather than 'is missing'.
const JsonValue& StateObject::required(std::string_view key) const {
    const JsonValue* value = find(key);
    if (value == nullptr) fail(key, "is missing");
    return *value;
}

std::int64_t StateObject::toInteger(std::string_view key, const JsonValue& value) const {
    if (!value.isInteger()) fail(key, "must be an integer");
    return value.asInteger();
}

// Integers are accepted too and converted, so 'timeScale':1000 reads as 1000.0.
double StateObject::toNumber(std::string_view key, const JsonValue& value) const {
    if (!value.isNumber()) fail(key, "must be a number");
    return value.asDouble();
}

std::string StateObject::toString(std::string_view key, const JsonValue& value) const {
    if (!value.isString()) fail(key, "must be a string");
    return value.asString();
}

bool StateObject::toBoolean(std::string_view key, const JsonValue& value) const {
    if (!value.isBoolean()) fail(key, "must be a boolean");
    return value.asBoolean();
}

// The child's prefix is the key's path plus '.', e.g. 'device.' under the top.
StateObject StateObject::toObject(std::string_view key, const JsonValue& value) const {
    if (!value.isObject()) fail(key, "must be an object");
    return StateObject(file_, path(key) + ".", value);
}

// Each element is checked on its own and named by index, e.g. 'calendars[1]' when it is not an
// object; the views point into the JSON array, not into this vector.
std::vector<StateObject> StateObject::toObjects(std::string_view key, const JsonValue& value) const {
    if (!value.isArray()) fail(key, "must be an array of objects");
    std::vector<StateObject> objects;
    const auto& array = value.asArray();
    objects.reserve(array.size());
    for (std::size_t index = 0; index < array.size(); ++index) {
        std::string element = path(key) + "[" + std::to_string(index) + "]";
        if (!array[index].isObject()) {
            throw std::runtime_error(file_ + ": key '" + element + "' must be an object");
        }
        objects.push_back(StateObject(file_, element + ".", array[index]));
    }
    return objects;
}

// Strings are copied out; an element that is not a string is named by index, e.g. 'languages[2]'.
std::vector<std::string> StateObject::toStrings(std::string_view key, const JsonValue& value) const {
    if (!value.isArray()) fail(key, "must be an array of strings");
    std::vector<std::string> strings;
    const auto& array = value.asArray();
    strings.reserve(array.size());
    for (std::size_t index = 0; index < array.size(); ++index) {
        if (!array[index].isString()) {
            throw std::runtime_error(file_ + ": key '" + path(key) + "[" + std::to_string(index) +
                                     "]' must be a string");
        }
        strings.push_back(array[index].asString());
    }
    return strings;
}

// Each required reader is required() then the matching converter, so a missing key fails before
// any type check.
std::int64_t StateObject::integer(std::string_view key) const { return toInteger(key, required(key)); }
double StateObject::number(std::string_view key) const { return toNumber(key, required(key)); }
std::string StateObject::string(std::string_view key) const { return toString(key, required(key)); }
bool StateObject::boolean(std::string_view key) const { return toBoolean(key, required(key)); }
StateObject StateObject::object(std::string_view key) const { return toObject(key, required(key)); }

// The reference points into the viewed JSON value and lives as long as it does.
const foundation::JsonArray& StateObject::array(std::string_view key) const {
    const JsonValue& value = required(key);
    if (!value.isArray()) fail(key, "must be an array");
    return value.asArray();
}

std::vector<StateObject> StateObject::objects(std::string_view key) const {
    return toObjects(key, required(key));
}

std::vector<std::string> StateObject::strings(std::string_view key) const {
    return toStrings(key, required(key));
}

// Each optional reader gives nullopt for an absent or null key and otherwise fails exactly as its
// required twin would.
std::optional<std::int64_t> StateObject::optionalInteger(std::string_view key) const {
    return ifPresent(present(key), [&](const JsonValue& value) { return toInteger(key, value); });
}

std::optional<double> StateObject::optionalNumber(std::string_view key) const {
    return ifPresent(present(key), [&](const JsonValue& value) { return toNumber(key, value); });
}

std::optional<std::string> StateObject::optionalString(std::string_view key) const {
    return ifPresent(present(key), [&](const JsonValue& value) { return toString(key, value); });
}

std::optional<bool> StateObject::optionalBoolean(std::string_view key) const {
    return ifPresent(present(key), [&](const JsonValue& value) { return toBoolean(key, value); });
}

std::optional<StateObject> StateObject::optionalObject(std::string_view key) const {
    return ifPresent(present(key), [&](const JsonValue& value) { return toObject(key, value); });
}

std::optional<std::vector<StateObject>> StateObject::optionalObjects(std::string_view key) const {
    return ifPresent(present(key), [&](const JsonValue& value) { return toObjects(key, value); });
}

std::optional<std::vector<std::string>> StateObject::optionalStrings(std::string_view key) const {
    return ifPresent(present(key), [&](const JsonValue& value) { return toStrings(key, value); });
}

// Compares each member against `known` by linear search; an empty object always passes, and a
// nested view names the full path.
void StateObject::allowOnlyKeys(std::initializer_list<std::string_view> known) const {
    for (const auto& [key, value] : members()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            throw std::runtime_error(file_ + ": unknown key '" + path(key) + "'");
        }
    }
}

}  // namespace simulator
