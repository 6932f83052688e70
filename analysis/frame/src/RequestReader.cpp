/*
 * Reads the single request from standard input and decodes its members. The read is bounded by
 * maximumRequestBytes, and the bytes must parse as a JSON object. The decode helpers throw
 * DecodingError naming the key when it is missing or has the wrong type. The optional lookups
 * treat an absent member and a JSON null alike.
 */
#include <frame/RequestReader.h>

#include <cmath>

#include <foundation/FileHandle.h>

namespace analysis {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

std::string readRequestBytes(int inputDescriptor) {
    // Asks for one byte more than the limit, so an over-long request is detected without reading
    // further. E.g. with a limit of 4000, a 4001-byte read means rejection, and anything after it
    // stays unread.
    std::string buffer = foundation::readUpToCount(inputDescriptor, maximumRequestBytes + 1);
    if (buffer.size() > maximumRequestBytes) throw InputError();
    return buffer;
}

JsonObject readRequest(const FrameServices& services) {
    const std::string bytes = readRequestBytes(services.inputDescriptor);
    JsonValue value = foundation::parseJson(bytes);
    if (!value.isObject()) throw InputError();
    return std::move(value.asObject());
}

bool hasExactKeys(const JsonObject& object, std::initializer_list<std::string_view> keys) {
    // Equal size plus the presence of each listed key proves an exact match only if the listed
    // keys are distinct.
    if (object.size() != keys.size()) return false;
    for (std::string_view key : keys) {
        if (!object.contains(key)) return false;
    }
    return true;
}

std::optional<std::int64_t> integerValue(const JsonValue& value) {
    if (value.isInteger()) return value.asInteger();
    if (value.isDouble()) {
        const double number = value.asDouble();
        // Within the range of a 64-bit integer and without a fraction.
        if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            // The upper bound is exclusive because 2^63 is exactly representable as a double but
            // not as int64_t, where the cast would be undefined. -2^63 fits, so that bound is
            // inclusive. A double such as 3.0 passes as 3.
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

namespace {
const JsonValue& member(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (value == nullptr) throw DecodingError("No value for the key \"" + std::string(key) + "\".");
    return *value;
}

[[noreturn]] void typeMismatch(std::string_view key, std::string_view expected) {
    throw DecodingError("Expected " + std::string(expected) + " for the key \"" + std::string(key) + "\".");
}
}  // namespace

std::int64_t decodeInteger(const JsonObject& object, std::string_view key) {
    std::optional<std::int64_t> value = integerValue(member(object, key));
    if (!value) typeMismatch(key, "an integer");
    return *value;
}

std::string decodeString(const JsonObject& object, std::string_view key) {
    const JsonValue& value = member(object, key);
    if (!value.isString()) typeMismatch(key, "a string");
    return value.asString();
}

const JsonArray& decodeArray(const JsonObject& object, std::string_view key) {
    const JsonValue& value = member(object, key);
    if (!value.isArray()) typeMismatch(key, "an array");
    return value.asArray();
}

std::vector<std::string> decodeStringArray(const JsonObject& object, std::string_view key) {
    std::vector<std::string> strings;
    for (const JsonValue& element : decodeArray(object, key)) {
        if (!element.isString()) typeMismatch(key, "an array of strings");
        strings.push_back(element.asString());
    }
    return strings;
}

std::optional<std::string> decodeOptionalString(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    // Absent and null both mean no value. Any other value that is not a string is a type error,
    // not ignored.
    if (value == nullptr || value->isNull()) return std::nullopt;
    if (!value->isString()) typeMismatch(key, "a string");
    return value->asString();
}

const JsonObject* decodeOptionalObject(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (value == nullptr || value->isNull()) return nullptr;
    if (!value->isObject()) typeMismatch(key, "an object");
    // The pointer refers into the given object, so it is valid only while that object lives.
    return &value->asObject();
}

const JsonObject& decodeObject(const JsonValue& value) {
    if (!value.isObject()) throw DecodingError("Expected an object.");
    return value.asObject();
}

}  // namespace analysis
