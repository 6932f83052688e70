/*
 * Checks and converts the segment lists of passage requests. Each segment is an object with
 * exactly a reference and a text, and references must be unique by canonical key.
 * checkedPassagesRequest ties the shape checks, the decoding and the value rules together for one
 * request object. passagesJson writes segments back as a JSON array with sorted keys.
 */
#include <frame/Passages.h>

#include <foundation/Text.h>

#include <frame/RequestReader.h>

namespace analysis {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

// Matches the whole string against referencePattern and builds the regex once, on first use.
bool isValidReference(std::string_view reference) {
    // The whole reference must match: a search would let "$" match before a
    // final line terminator and accept "p1\n".
    static const foundation::Regex pattern{referencePattern};
    return pattern.matchesWhole(reference);
}

// Checks shape only, not value types. The count must lie within minimum and maximum inclusive, and
// each element must have precisely the keys reference and text. decodeSegments later rejects
// non-string values with a DecodingError.
bool isSegmentArray(const JsonValue& segments, std::size_t minimum, std::size_t maximum) {
    if (!segments.isArray()) return false;
    const JsonArray& elements = segments.asArray();
    if (elements.size() < minimum || elements.size() > maximum) return false;
    for (const JsonValue& element : elements) {
        if (!element.isObject() || !hasExactKeys(element.asObject(), {"reference", "text"})) return false;
    }
    return true;
}

std::vector<Segment> decodeSegments(const JsonArray& segments) {
    std::vector<Segment> result;
    result.reserve(segments.size());
    for (const JsonValue& element : segments) {
        const JsonObject& object = decodeObject(element);
        result.push_back({decodeString(object, "reference"), decodeString(object, "text")});
    }
    return result;
}

std::vector<std::string> referencesOf(const std::vector<Segment>& segments) {
    std::vector<std::string> references;
    references.reserve(segments.size());
    for (const Segment& segment : segments) references.push_back(segment.reference);
    return references;
}

bool hasDuplicateReferences(const std::vector<Segment>& segments) {
    return foundation::hasCanonicalDuplicates(referencesOf(segments));
}

PassagesRequest checkedPassagesRequest(const JsonObject& object, std::initializer_list<std::string_view> keys,
                                       std::size_t minimumSegments, std::size_t maximumSegments,
                                       const std::function<bool(const Segment&)>& validSegment,
                                       const std::function<void(const JsonObject&)>& decodeMore) {
    auto require = [](bool rule) {
        if (!rule) throw InputError();
    };
    require(hasExactKeys(object, keys));
    // The keys list must include "segments": the hasExactKeys check above is what guarantees this
    // member exists before it is dereferenced.
    require(isSegmentArray(*object.find("segments"), minimumSegments, maximumSegments));

    PassagesRequest request;
    request.schemaVersion = decodeInteger(object, "schemaVersion");
    request.locale = decodeString(object, "locale");
    request.segments = decodeSegments(decodeArray(object, "segments"));
    if (decodeMore) decodeMore(object);

    // Shape faults throw InputError up front, but the value rules run only after everything is
    // decoded. So a wrong-typed field surfaces as a DecodingError before a wrong version or locale
    // does. Only schemaVersion 1 with locale en-US passes.
    require(request.schemaVersion == 1 && request.locale == "en-US");
    require(!hasDuplicateReferences(request.segments));
    for (const Segment& segment : request.segments) require(validSegment(segment));
    return request;
}

std::string passagesJson(const std::vector<Segment>& segments) {
    JsonArray passages;
    passages.reserve(segments.size());
    for (const Segment& segment : segments) {
        passages.emplace_back(JsonObject{{"reference", segment.reference}, {"text", segment.text}});
    }
    return foundation::serializeJson(passages, {.sortedKeys = true});
}

}  // namespace analysis
