#pragma once
// JSON values, reading and writing with the platform's JSONSerialization behaviour.

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace foundation {

class JsonValue;
namespace detail {
struct JsonObjectAccess;
}

using JsonArray = std::vector<JsonValue>;

// An object keeps its members in insertion order (the reader's order is the
// document's order); the writer may sort them.
class JsonObject {
public:
    using Member = std::pair<std::string, JsonValue>;

    JsonObject() = default;
    JsonObject(std::initializer_list<Member> members);

    // Adds or replaces the member `key`; a replaced member keeps its place.
    JsonObject& set(std::string key, JsonValue value);
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool erase(std::string_view key);

    // Defined below JsonValue: a Member can only be used once JsonValue is complete.
    std::size_t size() const;
    bool empty() const;
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    std::vector<Member>::iterator begin();
    std::vector<Member>::iterator end();
    const std::vector<Member>& members() const { return members_; }

    // Objects are equal when they hold the same keys with equal values, in any order.
    friend bool operator==(const JsonObject&, const JsonObject&);

private:
    friend struct detail::JsonObjectAccess;  // the reader fills members directly
    std::vector<Member> members_;
};

struct JsonNull {
    friend bool operator==(JsonNull, JsonNull) { return true; }
};

class JsonValue {
public:
    enum class Type { Null, Boolean, Integer, Double, String, Array, Object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(JsonNull) {}
    JsonValue(bool value) : storage_(value) {}
    JsonValue(int value) : storage_(std::int64_t{value}) {}
    JsonValue(long value) : storage_(std::int64_t{value}) {}
    JsonValue(long long value) : storage_(std::int64_t{value}) {}
    JsonValue(unsigned value) : storage_(std::int64_t{value}) {}
    // Sizes and other unsigned 64-bit counts; one above the int64 range is kept
    // as the reader keeps such a literal (integerLiteralDouble).
    JsonValue(unsigned long value);
    JsonValue(unsigned long long value);
    JsonValue(double value) : storage_(value) {}
    JsonValue(const char* value) : storage_(std::string(value)) {}
    JsonValue(std::string value) : storage_(std::move(value)) {}
    JsonValue(std::string_view value) : storage_(std::string(value)) {}
    JsonValue(JsonArray value) : storage_(std::move(value)) {}
    JsonValue(JsonObject value) : storage_(std::move(value)) {}
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    // A number read from the document that was written as an integer literal
    // (no fraction, no exponent) but does not fit 64 bits: kept as a double
    // that still knows it came from an integer literal.
    static JsonValue integerLiteralDouble(double value);

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }
    // True for integers, and for doubles read from an integer literal.
    bool isIntegerLiteral() const;

    // Accessors; each throws std::logic_error when the value has another type.
    bool asBoolean() const;
    std::int64_t asInteger() const;
    double asDouble() const;  // the number as a double (integers converted)
    const std::string& asString() const;
    const JsonArray& asArray() const;
    JsonArray& asArray();
    const JsonObject& asObject() const;
    JsonObject& asObject();

    // Member lookup on an object; nullptr when this is not an object or has no such key.
    const JsonValue* find(std::string_view key) const;

    // Values are equal when they have the same type and equal contents; an
    // integer never equals a double, and a double read from an integer literal
    // never equals one read from a fraction or exponent.
    friend bool operator==(const JsonValue&, const JsonValue&);

private:
    struct IntegerLiteralDouble {
        double value;
        friend bool operator==(IntegerLiteralDouble a, IntegerLiteralDouble b) { return a.value == b.value; }
    };
    using Storage = std::variant<JsonNull, bool, std::int64_t, double, IntegerLiteralDouble, std::string,
                                 JsonArray, JsonObject>;
    Storage storage_;
};

inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::begin() const { return members_.begin(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::end() const { return members_.end(); }
inline std::vector<JsonObject::Member>::iterator JsonObject::begin() { return members_.begin(); }
inline std::vector<JsonObject::Member>::iterator JsonObject::end() { return members_.end(); }

// A failure of reading or writing, with the description the platform would give.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JsonReadOptions {
    // Without fragments the top level must be an object or an array.
    bool allowFragments = false;
};

// Reads one JSON document in UTF-8, UTF-16 or UTF-32 (either byte order), told
// apart by a byte-order mark or, without one, by the zero bytes among the first
// four bytes (two for a shorter text). Refuses invalid text in the encoding found
// (invalid UTF-8, a lone surrogate, a partial code unit), an escaped lone surrogate
// ("\ud800"), trailing garbage, and (unless allowed) a top-level scalar. Arrays
// and objects nest at most 512 deep; deeper input fails instead of overflowing
// the stack. When a key occurs twice in an object the last value wins, in the
// place of the first. Throws JsonError.
JsonValue parseJson(std::string_view text, JsonReadOptions options = {});

struct JsonWriteOptions {
    // Keys of every object, nested ones too, in ascending order of their UTF-8
    // bytes (which is the order of their Unicode code points).
    bool sortedKeys = false;
    bool allowFragments = false; // a top-level scalar may be written
};

// Writes compact JSON: "/" as "\/", non-ASCII as UTF-8, control characters
// escaped, integers as integers, doubles in shortest round-trip form (a double
// with an integral value without a fraction: 12.0 as "12", 1e300 as "1e+300";
// one read from an integer literal in plain digits). Invalid
// UTF-8 in a string or key, a non-finite double, or a top-level scalar without
// allowFragments is a JsonError.
std::string serializeJson(const JsonValue& value, JsonWriteOptions options = {});

// Appends to `out` instead of returning a new string (for hot paths). On a
// failure `out` is cut back to its previous length before the JsonError leaves.
void serializeJsonTo(std::string& out, const JsonValue& value, JsonWriteOptions options = {});

}  // namespace foundation
