// The JSON value type: construction, type tests, accessors and equality.

#include "foundation/Json.h"

#include <algorithm>

namespace foundation {

namespace {

// Throws std::logic_error; the accessors below call it when the stored alternative does not match.
[[noreturn]] void wrongType(const char* wanted) {
    throw std::logic_error(std::string("JSON value is not ") + wanted);
}

}  // namespace

// Goes through set, so a repeated key keeps its first position and its last value: {a:1, b:2, a:3}
// becomes a:3 then b:2.
JsonObject::JsonObject(std::initializer_list<Member> members) {
    members_.reserve(members.size());
    for (const Member& member : members) set(member.first, member.second);
}

// Linear search; an existing key is overwritten in place, so insertion order is kept. Returns
// *this for chaining.
JsonObject& JsonObject::set(std::string key, JsonValue value) {
    if (JsonValue* existing = find(key)) {
        *existing = std::move(value);
    } else {
        members_.emplace_back(std::move(key), std::move(value));
    }
    return *this;
}

const JsonValue* JsonObject::find(std::string_view key) const {
    for (const Member& member : members_) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
    for (Member& member : members_) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

// Removes at most one member, since set keeps keys unique; the others keep their order.
bool JsonObject::erase(std::string_view key) {
    auto it = std::find_if(members_.begin(), members_.end(),
                           [key](const Member& member) { return member.first == key; });
    if (it == members_.end()) return false;
    members_.erase(it);
    return true;
}

// Order-insensitive: with unique keys, equal sizes plus every key of a found in b with an equal
// value means the same set of members. Each lookup is linear, so the comparison is quadratic.
bool operator==(const JsonObject& a, const JsonObject& b) {
    if (a.size() != b.size()) return false;
    for (const JsonObject::Member& member : a) {
        const JsonValue* other = b.find(member.first);
        if (other == nullptr || !(*other == member.second)) return false;
    }
    return true;
}

JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

JsonValue::JsonValue(unsigned long value) : JsonValue(static_cast<unsigned long long>(value)) {}

// Values above INT64_MAX are stored as an integer-literal double, rounded to the nearest double;
// 2^64 - 1 becomes 2^64.
JsonValue::JsonValue(unsigned long long value) {
    if (value <= static_cast<unsigned long long>(INT64_MAX)) {
        storage_ = static_cast<std::int64_t>(value);
    } else {
        storage_ = IntegerLiteralDouble{static_cast<double>(value)};
    }
}

JsonValue JsonValue::integerLiteralDouble(double value) {
    JsonValue result;
    result.storage_ = IntegerLiteralDouble{value};
    return result;
}

// Two variant indices, 3 and 4, both report Double, so type alone cannot tell whether a number
// came from an integer literal; isIntegerLiteral can.
JsonValue::Type JsonValue::type() const {
    switch (storage_.index()) {
        case 0: return Type::Null;
        case 1: return Type::Boolean;
        case 2: return Type::Integer;
        case 3:
        case 4: return Type::Double;
        case 5: return Type::String;
        case 6: return Type::Array;
        default: return Type::Object;
    }
}

// True for an int64 or an integer-literal double, false for a number written with a fraction or
// exponent.
bool JsonValue::isIntegerLiteral() const {
    return std::holds_alternative<std::int64_t>(storage_) ||
           std::holds_alternative<IntegerLiteralDouble>(storage_);
}

bool JsonValue::asBoolean() const {
    if (const bool* value = std::get_if<bool>(&storage_)) return *value;
    wrongType("a boolean");
}

std::int64_t JsonValue::asInteger() const {
    if (const std::int64_t* value = std::get_if<std::int64_t>(&storage_)) return *value;
    wrongType("an integer");
}

// Accepts all three numeric forms; an int64 beyond 2^53 may round in the conversion.
double JsonValue::asDouble() const {
    if (const double* value = std::get_if<double>(&storage_)) return *value;
    if (const IntegerLiteralDouble* value = std::get_if<IntegerLiteralDouble>(&storage_)) return value->value;
    if (const std::int64_t* value = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*value);
    wrongType("a number");
}

const std::string& JsonValue::asString() const {
    if (const std::string* value = std::get_if<std::string>(&storage_)) return *value;
    wrongType("a string");
}

const JsonArray& JsonValue::asArray() const {
    if (const JsonArray* value = std::get_if<JsonArray>(&storage_)) return *value;
    wrongType("an array");
}

JsonArray& JsonValue::asArray() {
    if (JsonArray* value = std::get_if<JsonArray>(&storage_)) return *value;
    wrongType("an array");
}

const JsonObject& JsonValue::asObject() const {
    if (const JsonObject* value = std::get_if<JsonObject>(&storage_)) return *value;
    wrongType("an object");
}

JsonObject& JsonValue::asObject() {
    if (JsonObject* value = std::get_if<JsonObject>(&storage_)) return *value;
    wrongType("an object");
}

// Unlike asObject, a non-object gives nullptr instead of throwing.
const JsonValue* JsonValue::find(std::string_view key) const {
    if (const JsonObject* object = std::get_if<JsonObject>(&storage_)) return object->find(key);
    return nullptr;
}

// Values holding different variant alternatives are never equal, so an integer 3 differs from a
// plain double 3.0; objects compare through the order-insensitive operator above.
bool operator==(const JsonValue& a, const JsonValue& b) { return a.storage_ == b.storage_; }

}  // namespace foundation
