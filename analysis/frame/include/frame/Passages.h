#pragma once
// Transcript passages as the analysis programs receive them and hand them to the
// model: a reference ID of the caller's choosing and the passage text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>

namespace analysis {

struct Segment {
    std::string reference;
    std::string text;

    friend bool operator==(const Segment&, const Segment&) = default;
};

// The reference pattern of the chapters, topics and titles programs.
inline constexpr std::string_view referencePattern = "^[a-zA-Z0-9_-]{1,64}$";

// True when the whole reference matches the reference pattern: 1 to 64 ASCII
// letters, digits, "_" or "-". A final line terminator does not pass ("p1\n").
bool isValidReference(std::string_view reference);

// True when `segments` is an array of minimum to maximum objects whose keys are
// exactly reference and text.
bool isSegmentArray(const foundation::JsonValue& segments, std::size_t minimum, std::size_t maximum);

// Decodes the array of segment objects (DecodingError on a wrong type).
std::vector<Segment> decodeSegments(const foundation::JsonArray& segments);

// True when two references are equal under the platform's string equality
// (canonical equivalence).
bool hasDuplicateReferences(const std::vector<Segment>& segments);

// The passages JSON: an array of {"reference","text"} objects in request order,
// written with sorted keys (compact, "/" as "\/"). Throws foundation::JsonError.
std::string passagesJson(const std::vector<Segment>& segments);

}  // namespace analysis
