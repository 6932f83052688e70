// Writing JsonValue as compact JSON text, the way the platform's writer does:
// "/" escaped as "\/", non-ASCII characters as raw UTF-8, control characters
// escaped, integers as integers and doubles in their shortest round-trip form.
//
// Strings are copied a block at a time into room made ahead in the output, and
// a block is looked at only to find a byte that needs an escape, so a long
// base64 or plain-text string costs little more than a memcpy. A string that
// holds any byte above 0x7F is checked as UTF-8 once, with simdjson's validator.

#include "foundation/Json.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace foundation {

namespace {

const char* const writeFailure = "The data couldn't be written because it isn't in the correct format.";

[[noreturn]] void fail() { throw JsonError(writeFailure); }

// For each byte: 0 when it is written as it is, otherwise the character after
// the backslash of its escape ('u' for the six-character form \u00XX).
constexpr std::array<char, 256> escapeTable = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    return table;
}();

// Writes the escape of byte `c` (one that escapeTable marks) at `dst`; returns
// the end of what was written (2 or 6 bytes).
char* writeEscape(char* dst, unsigned char c) {
    const char escape = escapeTable[c];
    dst[0] = '\\';
    dst[1] = escape;
    if (escape != 'u') return dst + 2;
    static constexpr char hex[] = "0123456789abcdef";
    dst[2] = '0';
    dst[3] = '0';
    dst[4] = hex[c >> 4];
    dst[5] = hex[c & 0xF];
    return dst + 6;
}

// A quoted, escaped string. Blocks of 16 bytes (8 without SSE2) are copied
// whole into room made ahead in `out`; a block with a byte that needs an escape
// is copied up to that byte, the escape written, and the scan resumes after it.
void writeString(std::string& out, std::string_view text) {
    const char* src = text.data();
    const char* const end = src + text.size();
    // Room for the text, its quotes, a block and a few escapes; more is made
    // when the escapes use it up.
    std::size_t used = out.size();
    out.resize(used + text.size() + text.size() / 8 + 48);
    char* dst = out.data() + used;
    char* limit = out.data() + out.size();
    constexpr std::size_t blockRoom = 16 + 6 + 1;  // a block, an escape, the closing quote
    auto makeRoom = [&] {
        used = static_cast<std::size_t>(dst - out.data());
        const std::size_t rest = static_cast<std::size_t>(end - src);
        out.resize(used + rest + rest / 4 + out.size() / 8 + 64);
        dst = out.data() + used;
        limit = out.data() + out.size();
    };
    *dst++ = '"';
    bool nonAscii = false;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i controlBits = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i zero = _mm_setzero_si128();
    __m128i seen = zero;
    while (end - src >= 16) {
        if (static_cast<std::size_t>(limit - dst) < blockRoom) makeRoom();
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), x);
        // Bytes past an escape are bytes of the string too, so they may count here.
        seen = _mm_or_si128(seen, x);
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                         _mm_or_si128(_mm_cmpeq_epi8(x, slash), _mm_cmpeq_epi8(_mm_and_si128(x, controlBits), zero)));
        const int mask = _mm_movemask_epi8(special);
        if (mask == 0) {
            src += 16;
            dst += 16;
            continue;
        }
        const int plain = std::countr_zero(static_cast<unsigned>(mask));
        src += plain;
        dst = writeEscape(dst + plain, static_cast<unsigned char>(*src++));
    }
    nonAscii = _mm_movemask_epi8(seen) != 0;
#else
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        auto zeroBytes = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        std::uint64_t seen = 0;
        while (end - src >= 8) {
            if (static_cast<std::size_t>(limit - dst) < blockRoom) makeRoom();
            std::uint64_t x;
            std::memcpy(&x, src, 8);
            std::memcpy(dst, &x, 8);
            seen |= x;
            // The lowest flagged byte is exact; flags above it may be false.
            const std::uint64_t special = zeroBytes(x ^ (ones * '"')) | zeroBytes(x ^ (ones * '\\')) |
                                          zeroBytes(x ^ (ones * '/')) | zeroBytes(x & (ones * 0xE0));
            if (special == 0) {
                src += 8;
                dst += 8;
                continue;
            }
            const int plain = std::countr_zero(special) / 8;
            src += plain;
            dst = writeEscape(dst + plain, static_cast<unsigned char>(*src++));
        }
        nonAscii = (seen & highs) != 0;
    }
#endif
    while (src < end) {
        if (static_cast<std::size_t>(limit - dst) < blockRoom) makeRoom();
        const unsigned char c = static_cast<unsigned char>(*src++);
        if (escapeTable[c] != 0) {
            dst = writeEscape(dst, c);
        } else {
            *dst++ = static_cast<char>(c);
            if (c >= 0x80) nonAscii = true;
        }
    }
    *dst++ = '"';
    out.resize(static_cast<std::size_t>(dst - out.data()));
    if (nonAscii && !simdjson::validate_utf8(text.data(), text.size())) fail();
}

void writeInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void writeDouble(std::string& out, double value, bool integerLiteral) {
    if (!std::isfinite(value)) fail();
    // Fixed notation of the largest double takes 309 digits and a sign.
    char buffer[330];
    const auto result = integerLiteral && value == std::trunc(value)
                            ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                            : std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

class Writer {
public:
    Writer(std::string& out, bool sortedKeys) : out_(out), sortedKeys_(sortedKeys) {}

    void write(const JsonValue& value) {
        switch (value.type()) {
            case JsonValue::Type::Null: out_.append("null"); return;
            case JsonValue::Type::Boolean: out_.append(value.asBoolean() ? "true" : "false"); return;
            case JsonValue::Type::Integer: writeInteger(out_, value.asInteger()); return;
            case JsonValue::Type::Double: writeDouble(out_, value.asDouble(), value.isIntegerLiteral()); return;
            case JsonValue::Type::String: writeString(out_, value.asString()); return;
            case JsonValue::Type::Array: writeArray(value.asArray()); return;
            case JsonValue::Type::Object: writeObject(value.asObject()); return;
        }
    }

private:
    void writeArray(const JsonArray& array) {
        out_.push_back('[');
        bool first = true;
        for (const JsonValue& element : array) {
            if (!first) out_.push_back(',');
            first = false;
            write(element);
        }
        out_.push_back(']');
    }

    void writeMember(const JsonObject::Member& member, bool first) {
        if (!first) out_.push_back(',');
        writeString(out_, member.first);
        out_.push_back(':');
        write(member.second);
    }

    void writeObject(const JsonObject& object) {
        out_.push_back('{');
        if (!sortedKeys_ || object.size() < 2) {
            bool first = true;
            for (const JsonObject::Member& member : object) {
                writeMember(member, first);
                first = false;
            }
        } else {
            // std::string compares as unsigned bytes: for UTF-8 that is code point order.
            std::vector<const JsonObject::Member*> order;
            order.reserve(object.size());
            for (const JsonObject::Member& member : object) order.push_back(&member);
            std::sort(order.begin(), order.end(),
                      [](const JsonObject::Member* a, const JsonObject::Member* b) { return a->first < b->first; });
            bool first = true;
            for (const JsonObject::Member* member : order) {
                writeMember(*member, first);
                first = false;
            }
        }
        out_.push_back('}');
    }

    std::string& out_;
    bool sortedKeys_;
};

}  // namespace

void serializeJsonTo(std::string& out, const JsonValue& value, JsonWriteOptions options) {
    if (!options.allowFragments && !value.isArray() && !value.isObject()) fail();
    const std::size_t start = out.size();
    try {
        Writer(out, options.sortedKeys).write(value);
    } catch (...) {
        out.resize(start);
        throw;
    }
}

std::string serializeJson(const JsonValue& value, JsonWriteOptions options) {
    std::string out;
    serializeJsonTo(out, value, options);
    return out;
}

}  // namespace foundation
