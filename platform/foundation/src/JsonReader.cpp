// Reading JSON text into JsonValue with simdjson's validating DOM parser.
//
// simdjson checks the whole document before we look at it: UTF-8, string
// escapes (a lone surrogate is refused), numbers, structure, nesting depth and
// trailing content. The conversion below then only copies values out of the
// parsed tape; its recursion is bounded by the parser's depth limit.

#include "foundation/Json.h"
#include "foundation/Text.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <span>
#include <unordered_map>

namespace foundation {

namespace detail {
struct JsonObjectAccess {
    static std::vector<JsonObject::Member>& members(JsonObject& object) { return object.members_; }
};
}  // namespace detail

namespace {

constexpr std::size_t maxNestingDepth = 512;
// A thread keeps its parser's buffers (about fifteen times the document size)
// between documents up to this size; a larger document gets a parser of its own
// that is freed afterwards.
constexpr std::size_t retainedParserCapacity = std::size_t{512} << 10;
// Objects up to this size look for a repeated key by a linear scan.
constexpr std::size_t linearKeyScanLimit = 16;

const char* const readFailure = "The data couldn't be read because it isn't in the correct format.";

[[noreturn]] void fail() { throw JsonError(readFailure); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// simdjson has no representation for an integer literal beyond 64 bits and
// refuses the document. The platform keeps such a number as a double that came
// from an integer literal. Rewrite: each integer literal outside the int64
// range gets ".0" appended, so the parser reads it as a correctly rounded
// double; `rewritten` lists the ordinals (in document order, counting every
// number) of the literals that were changed. A string is skipped by its quotes
// and escapes; on a document that is invalid anyway the scan may go astray, but
// then the parser refuses the rewritten text too, as the rewrite only turns a
// valid integer token into a valid number token.
bool rewriteBigIntegers(std::string_view text, std::string& out, std::vector<std::size_t>& rewritten) {
    std::size_t ordinal = 0;
    std::size_t copied = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && !isDigit(c)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (c == '-') ++i;
        while (i < n && isDigit(text[i])) ++i;
        const bool fraction = i < n && (text[i] == '.' || text[i] == 'e' || text[i] == 'E');
        if (fraction) {
            while (i < n && (isDigit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E' ||
                             text[i] == '+' || text[i] == '-')) {
                ++i;
            }
        } else {
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(text.data() + start, text.data() + i, value);
            if (error == std::errc::result_out_of_range && end == text.data() + i) {
                out.append(text, copied, i - copied);
                out.append(".0");
                copied = i;
                rewritten.push_back(ordinal);
            }
        }
        ++ordinal;
    }
    out.append(text, copied, n - copied);
    return !rewritten.empty();
}

class Converter {
public:
    explicit Converter(const std::vector<std::size_t>& integerLiteralDoubles)
        : integerLiteralDoubles_(integerLiteralDoubles) {}

    JsonValue convert(simdjson::dom::element element, std::size_t depth) {
        switch (element.type()) {
            case simdjson::dom::element_type::ARRAY: return convertArray(element.get_array().value_unsafe(), depth);
            case simdjson::dom::element_type::OBJECT:
                return convertObject(element.get_object().value_unsafe(), depth);
            case simdjson::dom::element_type::STRING:
                return JsonValue(std::string(element.get_string().value_unsafe()));
            case simdjson::dom::element_type::INT64:
                ++numberOrdinal_;
                return JsonValue(static_cast<long long>(element.get_int64().value_unsafe()));
            case simdjson::dom::element_type::UINT64:
                ++numberOrdinal_;
                return JsonValue::integerLiteralDouble(static_cast<double>(element.get_uint64().value_unsafe()));
            case simdjson::dom::element_type::DOUBLE: {
                const double value = element.get_double().value_unsafe();
                return nextDoubleWasInteger() ? JsonValue::integerLiteralDouble(value) : JsonValue(value);
            }
            case simdjson::dom::element_type::BOOL: return JsonValue(element.get_bool().value_unsafe());
            case simdjson::dom::element_type::NULL_VALUE: return JsonValue();
        }
        fail();
    }

private:
    JsonValue convertArray(simdjson::dom::array array, std::size_t depth) {
        if (depth >= maxNestingDepth) fail();
        JsonArray result;
        result.reserve(array.size());
        for (simdjson::dom::element child : array) result.push_back(convert(child, depth + 1));
        return JsonValue(std::move(result));
    }

    JsonValue convertObject(simdjson::dom::object object, std::size_t depth) {
        if (depth >= maxNestingDepth) fail();
        JsonObject result;
        std::vector<JsonObject::Member>& members = detail::JsonObjectAccess::members(result);
        const std::size_t size = object.size();
        members.reserve(size);
        if (size <= linearKeyScanLimit) {
            for (simdjson::dom::key_value_pair field : object) {
                JsonValue value = convert(field.value, depth + 1);
                auto same = std::find_if(members.begin(), members.end(), [&](const JsonObject::Member& member) {
                    return member.first == field.key;
                });
                if (same != members.end()) {
                    same->second = std::move(value);
                } else {
                    members.emplace_back(std::string(field.key), std::move(value));
                }
            }
        } else {
            // The keys point into the parser's string buffer, alive until we return.
            std::unordered_map<std::string_view, std::size_t> places;
            places.reserve(size);
            for (simdjson::dom::key_value_pair field : object) {
                JsonValue value = convert(field.value, depth + 1);
                auto [place, inserted] = places.emplace(field.key, members.size());
                if (inserted) {
                    members.emplace_back(std::string(field.key), std::move(value));
                } else {
                    members[place->second].second = std::move(value);
                }
            }
        }
        return JsonValue(std::move(result));
    }

    bool nextDoubleWasInteger() {
        const std::size_t ordinal = numberOrdinal_++;
        if (nextRewritten_ < integerLiteralDoubles_.size() && integerLiteralDoubles_[nextRewritten_] == ordinal) {
            ++nextRewritten_;
            return true;
        }
        return false;
    }

    const std::vector<std::size_t>& integerLiteralDoubles_;
    std::size_t numberOrdinal_ = 0;
    std::size_t nextRewritten_ = 0;
};

JsonValue parseWith(simdjson::dom::parser& parser, std::string_view text, JsonReadOptions options) {
    simdjson::dom::element root;
    simdjson::error_code error = parser.parse(text.data(), text.size(), true).get(root);
    std::string rewrittenText;
    std::vector<std::size_t> rewrites;
    if (error == simdjson::NUMBER_ERROR && rewriteBigIntegers(text, rewrittenText, rewrites)) {
        error = parser.parse(rewrittenText.data(), rewrittenText.size(), true).get(root);
    }
    if (error != simdjson::SUCCESS) fail();
    const simdjson::dom::element_type type = root.type();
    if (!options.allowFragments && type != simdjson::dom::element_type::ARRAY &&
        type != simdjson::dom::element_type::OBJECT) {
        fail();
    }
    return Converter(rewrites).convert(root, 0);
}

enum class TextEncoding { utf8, utf16BigEndian, utf16LittleEndian, utf32BigEndian, utf32LittleEndian };

struct DetectedEncoding {
    TextEncoding encoding;
    std::size_t markBytes;  // the byte-order mark to skip
};

// Byte-order marks, first match wins: the UTF-32 little-endian mark begins with
// the UTF-16 little-endian one.
struct ByteOrderMark {
    std::string_view bytes;
    TextEncoding encoding;
};
constexpr ByteOrderMark byteOrderMarks[] = {
    {std::string_view("\xEF\xBB\xBF", 3), TextEncoding::utf8},
    {std::string_view("\x00\x00\xFE\xFF", 4), TextEncoding::utf32BigEndian},
    {std::string_view("\xFF\xFE\x00\x00", 4), TextEncoding::utf32LittleEndian},
    {std::string_view("\xFF\xFE", 2), TextEncoding::utf16LittleEndian},
    {std::string_view("\xFE\xFF", 2), TextEncoding::utf16BigEndian},
};

// Without a mark, JSON text starts with two ASCII characters, so the places of the
// zero bytes among the first four (or two) bytes tell the encoding. A pattern has
// '0' where the byte must be zero and '.' where it may be anything; first match wins.
struct ZeroPattern {
    std::string_view pattern;
    TextEncoding encoding;
};
constexpr ZeroPattern fourBytePatterns[] = {
    {"000.", TextEncoding::utf32BigEndian},
    {".000", TextEncoding::utf32LittleEndian},
    {"0.0.", TextEncoding::utf16BigEndian},
    {".0.0", TextEncoding::utf16LittleEndian},
};
constexpr ZeroPattern twoBytePatterns[] = {
    {"0.", TextEncoding::utf16BigEndian},
    {".0", TextEncoding::utf16LittleEndian},
};

bool matches(std::string_view text, std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '0' && text[i] != '\0') return false;
    }
    return true;
}

DetectedEncoding detectEncoding(std::string_view text) {
    for (const ByteOrderMark& mark : byteOrderMarks) {
        if (text.starts_with(mark.bytes)) return {mark.encoding, mark.bytes.size()};
    }
    std::span<const ZeroPattern> patterns;
    if (text.size() >= 4) {
        patterns = fourBytePatterns;
    } else if (text.size() >= 2) {
        patterns = twoBytePatterns;
    }
    for (const ZeroPattern& pattern : patterns) {
        if (matches(text, pattern.pattern)) return {pattern.encoding, 0};
    }
    return {TextEncoding::utf8, 0};
}

// The code unit of `width` bytes at `at`, in the given byte order.
char32_t codeUnit(std::string_view text, std::size_t at, std::size_t width, bool bigEndian) {
    char32_t unit = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + (bigEndian ? i : width - 1 - i)]);
        unit = (unit << 8) | byte;
    }
    return unit;
}

bool isSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// UTF-16 or UTF-32 text (after its mark) as UTF-8, by way of UTF-16 code units. A
// partial code unit, a lone surrogate or a value beyond Unicode is a read failure.
std::string transcodedToUtf8(std::string_view text, TextEncoding encoding) {
    const bool wide = encoding == TextEncoding::utf32BigEndian || encoding == TextEncoding::utf32LittleEndian;
    const bool bigEndian = encoding == TextEncoding::utf16BigEndian || encoding == TextEncoding::utf32BigEndian;
    const std::size_t width = wide ? 4 : 2;
    if (text.size() % width != 0) fail();
    std::u16string units;
    units.reserve(text.size() / width);
    for (std::size_t at = 0; at < text.size(); at += width) {
        const char32_t unit = codeUnit(text, at, width, bigEndian);
        if (!wide) {
            units.push_back(static_cast<char16_t>(unit));
            continue;
        }
        // A UTF-32 unit is a scalar: never a surrogate, never beyond Unicode.
        if (isSurrogate(unit) || unit > 0x10FFFF) fail();
        if (unit > 0xFFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((unit - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((unit - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(unit));
        }
    }
    std::optional<std::string> utf8 = toUtf8(units);
    if (!utf8) fail();
    return std::move(*utf8);
}

// A parser whose depth limit is ours; its capacity grows with the documents.
struct Parser {
    Parser() {
        if (parser.allocate(simdjson::SIMDJSON_PADDING, maxNestingDepth) != simdjson::SUCCESS) throw std::bad_alloc();
    }
    simdjson::dom::parser parser;
};

JsonValue parseUtf8(std::string_view text, JsonReadOptions options) {
    if (text.empty()) fail();  // also keeps a null data pointer away from memcpy
    if (text.size() > retainedParserCapacity) {
        Parser own;
        return parseWith(own.parser, text, options);
    }
    thread_local Parser reused;
    return parseWith(reused.parser, text, options);
}

}  // namespace

JsonValue parseJson(std::string_view text, JsonReadOptions options) {
    // Plain UTF-8 is read in place; only a mark or zero bytes at the start cost a copy.
    const DetectedEncoding detected = detectEncoding(text);
    text.remove_prefix(detected.markBytes);
    if (detected.encoding == TextEncoding::utf8) return parseUtf8(text, options);
    return parseUtf8(transcodedToUtf8(text, detected.encoding), options);
}

}  // namespace foundation
