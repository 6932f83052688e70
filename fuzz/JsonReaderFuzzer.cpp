// The JSON reader: what it reads the writer can write, and the written text reads
// back as the same value, after which the round trip is exact; without fragments it
// reads exactly the arrays and objects; a document in UTF-16 reads as the same
// document in UTF-8.

#include "FuzzSupport.h"

#include <foundation/Json.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using foundation::JsonValue;

std::optional<JsonValue> read(std::string_view text, bool allowFragments) {
    try {
        return foundation::parseJson(text, {.allowFragments = allowFragments});
    } catch (const foundation::JsonError&) {
        return std::nullopt;
    }
}

std::string written(const JsonValue& value, bool sortedKeys) {
    try {
        return foundation::serializeJson(value, {.sortedKeys = sortedKeys, .allowFragments = true});
    } catch (const foundation::JsonError&) {
        fuzz::require(false, "what was read can be written");
        return {};
    }
}

// The same value, except that the writer writes a double with an integral value
// as digits, which read back as an integer.
bool sameValue(const JsonValue& a, const JsonValue& b) {
    if (a.isNumber() && b.isNumber()) {
        if (a.isInteger() && b.isInteger()) return a.asInteger() == b.asInteger();
        return a.asDouble() == b.asDouble();
    }
    if (a.type() != b.type()) return false;
    if (a.isArray()) {
        if (a.asArray().size() != b.asArray().size()) return false;
        for (std::size_t i = 0; i < a.asArray().size(); ++i) {
            if (!sameValue(a.asArray()[i], b.asArray()[i])) return false;
        }
        return true;
    }
    if (a.isObject()) {
        if (a.asObject().size() != b.asObject().size()) return false;
        for (const auto& [key, value] : a.asObject()) {
            const JsonValue* other = b.find(key);
            if (other == nullptr || !sameValue(value, *other)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<JsonValue> value = read(text, true);
    const std::optional<JsonValue> document = read(text, false);
    fuzz::require(document.has_value() == (value && (value->isArray() || value->isObject())),
                  "without fragments exactly the arrays and objects are read");

    if (value) {
        for (const bool sortedKeys : {false, true}) {
            const std::optional<JsonValue> reread = read(written(*value, sortedKeys), true);
            fuzz::require(reread.has_value(), "what was written reads back");
            fuzz::require(sameValue(*value, *reread), "what was written reads back as the same value");
            // Once read back from the writer's text (-0.0 is written "-0", which reads
            // as the integer 0) a value makes the round trip exactly.
            const std::string text = written(*reread, sortedKeys);
            const std::optional<JsonValue> again = read(text, true);
            fuzz::require(again && *again == *reread && written(*again, sortedKeys) == text,
                          "a value read from the writer's text writes and reads back identical");
        }
    }

    // Text without a mark or a zero byte at its start is read as UTF-8; the same text
    // in UTF-16 must read the same.
    if (text.substr(0, 4).find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF")) {
        if (const std::optional<std::string> utf16 = fuzz::utf16LittleEndianWithMark(text)) {
            const std::optional<JsonValue> fromUtf16 = read(*utf16, true);
            fuzz::require(fromUtf16.has_value() == value.has_value(), "UTF-16 is read as UTF-8 is");
            fuzz::require(!value || *fromUtf16 == *value, "UTF-16 reads as the same value");
        }
    }
    return 0;
}
