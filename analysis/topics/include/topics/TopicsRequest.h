#pragma once
// The topics request: 1 to 128 transcript passages, schemaVersion 1, locale en-US.

#include <foundation/Json.h>

#include <frame/Passages.h>

namespace topics {

using analysis::Segment;
using Request = analysis::PassagesRequest;

inline constexpr std::size_t maximumSegments = 128;

// The request's rules on the object read from standard input, in their order: the
// key set, 1 to 128 segments of reference and text, the typed decoding,
// schemaVersion 1 and locale en-US, distinct references, then for each segment a
// text that is not empty (it is not trimmed) and a reference of the pattern.
// Throws analysis::InputError (analysis::DecodingError for a wrong JSON type).
Request checkedRequest(const foundation::JsonObject& object);

}  // namespace topics
