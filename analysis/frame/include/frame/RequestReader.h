#pragma once
// Reading the one request of a run: at most 4000 bytes from standard input,
// parsed by the platform JSON reader, whose top level must be an object; and the
// typed decoding helpers with which a program checks and decodes that object.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>

#include <frame/FrameServices.h>

namespace analysis {

// The request size limit.
inline constexpr std::size_t maximumRequestBytes = 4000;

// A request that breaks a rule of the frame or of the program.
class InputError : public std::runtime_error {
public:
    enum class Case { invalid };
    InputError() : std::runtime_error("The request is invalid.") {}
    Case errorCase() const { return Case::invalid; }
};

// A value that cannot be decoded into the declared type (the platform's typed
// JSON decoder's error).
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads standard input to its end or until more than 4000 bytes have arrived,
// each read asking for at most 4001 minus the bytes so far, so that nothing past
// the 4001st byte is ever read. Throws InputError for more than 4000 bytes, and
// the read's error (std::system_error) when a read fails.
std::string readRequestBytes(int inputDescriptor);

// readRequestBytes, then the platform JSON reader (no fragments) and the
// top-level object check (InputError). Parse errors leave as foundation::JsonError.
foundation::JsonObject readRequest(const FrameServices& services);

// True when the object's keys are exactly these.
bool hasExactKeys(const foundation::JsonObject& object, std::initializer_list<std::string_view> keys);

// Typed decoding of one member, as the platform's decoder does it: the member must
// exist (unless optional) and have the JSON type. An integer may be written as a
// number with an integral value. Throws DecodingError.
std::int64_t decodeInteger(const foundation::JsonObject& object, std::string_view key);
std::string decodeString(const foundation::JsonObject& object, std::string_view key);
const foundation::JsonArray& decodeArray(const foundation::JsonObject& object, std::string_view key);
// An array whose every element is a string.
std::vector<std::string> decodeStringArray(const foundation::JsonObject& object, std::string_view key);
// Absent or null gives nullopt.
std::optional<std::string> decodeOptionalString(const foundation::JsonObject& object, std::string_view key);
// An object member; absent or null gives nullptr.
const foundation::JsonObject* decodeOptionalObject(const foundation::JsonObject& object, std::string_view key);
const foundation::JsonObject& decodeObject(const foundation::JsonValue& value);

// The integer a JSON value holds (an integer, or a number with an integral
// value), or nullopt.
std::optional<std::int64_t> integerValue(const foundation::JsonValue& value);

}  // namespace analysis
