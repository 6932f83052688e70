#pragma once
// The briefs request: the phase, the quoted meeting JSON the host prepared, the
// reference IDs the answer may cite and the response limit; and its token budget.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>

#include <frame/Phase.h>

namespace briefs {

using analysis::Phase;

struct Request {
    std::int64_t schemaVersion = 1;
    std::string locale;
    Phase phase = Phase::extract;
    std::string prompt;  // passed to the model as received, never parsed
    std::vector<std::string> references;
    std::int64_t maximumResponseTokens = 0;
};

inline constexpr std::size_t maximumPromptBytes = 1500;
inline constexpr std::size_t maximumReferences = 128;
inline constexpr int largestReferenceNumber = 50000;
inline constexpr int minimumResponseTokens = 256;
inline constexpr int maximumResponseTokens = 768;
inline constexpr int contextWindowTokens = 4096;
inline constexpr int reservedTokens = 1024;

// "S" followed by a number from 1 to 50000 without leading zeros; the whole
// string must match ("S1\n" does not).
bool validReference(std::string_view reference);

// The request's rules on the object read from standard input, in their order: the
// key set, the typed decoding, schemaVersion 1 and locale en-US, the phase, a prompt
// not blank once trimmed and of at most 1500 bytes, at most 128 distinct valid
// references (none only for "synthesize"), 256 to 768 response tokens, and the
// token budget. Throws analysis::InputError (analysis::DecodingError for a wrong
// JSON type).
Request checkedRequest(const foundation::JsonObject& object);

}  // namespace briefs
