#pragma once
// The categories request: 0 to 128 transcript passages whose references follow
// this program's own rule, schemaVersion 1, locale en-US.

#include <string_view>

#include <foundation/Json.h>

#include <frame/Passages.h>

namespace categories {

using analysis::Segment;
using Request = analysis::PassagesRequest;

inline constexpr std::size_t maximumSegments = 128;
inline constexpr std::size_t maximumReferenceBytes = 64;

// A reference of this program: 1 to 64 UTF-8 bytes whose every scalar is a letter,
// mark or number of any script, "-" or "_".
bool isValidReference(std::string_view reference);

// The request's rules on the object read from standard input, in their order: the
// key set, at most 128 segments of reference and text, the typed decoding,
// schemaVersion 1 and locale en-US, distinct references (canonical equivalence),
// then each reference by isValidReference. No rule applies to a text. Throws
// analysis::InputError (analysis::DecodingError for a wrong JSON type).
Request checkedRequest(const foundation::JsonObject& object);

}  // namespace categories
