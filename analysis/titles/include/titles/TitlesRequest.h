#pragma once
// The titles request: the phase and 1 to 128 transcript passages, schemaVersion 1,
// locale en-US.

#include <cstdint>
#include <string>
#include <vector>

#include <foundation/Json.h>

#include <frame/Passages.h>
#include <frame/Phase.h>

namespace titles {

using analysis::Segment;

// Which title the request asks for: of one part of a transcript, or of the whole
// meeting from the parts' candidates. It chooses the instructions and nothing else.
using analysis::Phase;

struct Request {
    std::int64_t schemaVersion = 1;
    std::string locale;
    Phase phase = Phase::extract;
    std::vector<Segment> segments;
};

inline constexpr std::size_t maximumSegments = 128;

// The request's rules on the object read from standard input, in their order: the
// key set, 1 to 128 segments of reference and text, the typed decoding (phase
// "extract" or "synthesize"), schemaVersion 1 and locale en-US, distinct
// references, then for each segment a reference of the pattern and a text that is
// not blank once trimmed. Throws analysis::InputError (analysis::DecodingError for
// a wrong JSON type or an unknown phase).
Request checkedRequest(const foundation::JsonObject& object);

}  // namespace titles
