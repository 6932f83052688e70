#pragma once
// The chapters request: schema 1 carries passages, schema 2 also the excerpt and
// heading that came before them. checkedRequest applies every rule in order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>

#include <frame/Passages.h>

namespace chapters {

using analysis::Segment;

struct PriorContext {
    std::string text;
    std::optional<std::string> previousHeading;

    friend bool operator==(const PriorContext&, const PriorContext&) = default;
};

struct Request {
    std::int64_t schemaVersion = 1;
    std::string locale;
    std::vector<Segment> segments;
    std::optional<PriorContext> context;  // schema 2 only; null is absent

    friend bool operator==(const Request&, const Request&) = default;
};

inline constexpr std::size_t maximumSegments = 128;
inline constexpr std::size_t maximumContextTextBytes = 480;
inline constexpr std::size_t maximumHeadingBytes = 96;
inline constexpr std::size_t maximumHeadingWords = 8;
// Control and format characters and the seven characters < > ` { } [ ].
inline constexpr std::string_view forbiddenHeadingCharacters = R"([\p{Cc}\p{Cf}<>`{}\[\]])";

// The request's rules on the object read from standard input, in their order;
// the first broken rule throws analysis::InputError (or analysis::DecodingError
// for a field of the wrong JSON type).
Request checkedRequest(const foundation::JsonObject& object);

// The rules of a previous heading: not blank once trimmed, at most 96 bytes
// untrimmed, at most 8 words, no forbidden character, no "://".
bool isValidPreviousHeading(std::string_view heading);

// Words are maximal runs of characters (grapheme clusters) whose first scalar is
// not White_Space.
std::size_t wordCount(std::string_view text);

}  // namespace chapters
