#pragma once
// Transcript passages as the analysis programs receive them and hand them to the
// model: a reference ID of the caller's choosing and the passage text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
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

// The segments' references, in request order.
std::vector<std::string> referencesOf(const std::vector<Segment>& segments);

// True when two references are equal under the platform's string equality
// (canonical equivalence).
bool hasDuplicateReferences(const std::vector<Segment>& segments);

// A request of passages: schemaVersion, locale and segments (and any further keys
// the program names and decodes itself).
struct PassagesRequest {
    std::int64_t schemaVersion = 1;
    std::string locale;
    std::vector<Segment> segments;
};

// The rules of a passages request, in this order; the first broken rule throws
// InputError (DecodingError for a value of the wrong JSON type):
// 1. the object's keys are exactly `keys`;
// 2. segments is an array of minimumSegments to maximumSegments objects whose keys
//    are exactly reference and text;
// 3. the typed decoding (and `decodeMore`, which decodes the program's further keys);
// 4. schemaVersion is 1 and locale is "en-US" exactly;
// 5. the references are pairwise distinct (canonical equivalence);
// 6. `validSegment` holds for each segment in request order.
PassagesRequest checkedPassagesRequest(const foundation::JsonObject& object,
                                       std::initializer_list<std::string_view> keys, std::size_t minimumSegments,
                                       std::size_t maximumSegments,
                                       const std::function<bool(const Segment&)>& validSegment,
                                       const std::function<void(const foundation::JsonObject&)>& decodeMore = {});

// The label before the passages JSON in the prompts of the chapters (schema 1) and
// topics programs.
inline constexpr std::string_view analyzePassagesLabel =
    "Analyze these quoted JSON transcript passages and select their reference IDs:\n";

// The passages JSON: an array of {"reference","text"} objects in request order,
// written with sorted keys (compact, "/" as "\/"). Throws foundation::JsonError.
std::string passagesJson(const std::vector<Segment>& segments);

}  // namespace analysis
