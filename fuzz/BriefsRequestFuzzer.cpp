// The briefs program's request, as the analysis frame reads it from standard
// input and the program checks it, with the properties of RequestFuzzing.h.

#include "RequestFuzzing.h"

#include <briefs/BriefsRequest.h>
#include <briefs/MeetingBriefsHelper.h>

#include <foundation/Text.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using briefs::Request;

// "S" and a number from 1 to 50000 written without leading zeros.
bool isBriefReference(std::string_view reference) {
    // A length of 2 to 6 admits "S" plus one to five digits. A '0' right after 'S' is refused, so
    // "S01" fails. "S50001" passes the digit test but stoi gives 50001, which is above 50000. Five
    // digits at most keep stoi from overflowing.
    if (reference.size() < 2 || reference.size() > 6 || reference[0] != 'S' || reference[1] == '0') return false;
    const std::string_view digits = reference.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stoi(std::string(digits)) <= 50000;
}

// Handed to fuzz::fuzzRequest as the rule check for a request that briefs::checkedRequest returns.
void checkRules(const Request& request) {
    fuzz::require(request.schemaVersion == 1, "the schema is 1");
    fuzz::require(request.locale == "en-US", "the locale is en-US");
    fuzz::require(!foundation::trimming(request.prompt, foundation::CharacterSet::whitespacesAndNewlines).empty(),
                  "the prompt is not blank");
    fuzz::require(request.prompt.size() <= 1500, "the prompt is at most 1500 bytes");
    fuzz::require(request.references.size() <= 128, "at most 128 references");
    // Synthesize is the only phase that may carry an empty reference list.
    fuzz::require(!request.references.empty() || request.phase == briefs::Phase::synthesize,
                  "only synthesize has no references");
    // Duplicates are judged by foundation::hasCanonicalDuplicates, not by plain byte equality.
    fuzz::require(!foundation::hasCanonicalDuplicates(request.references), "references are distinct");
    for (const std::string& reference : request.references) {
        fuzz::require(isBriefReference(reference), "a reference is S1 to S50000");
    }
    fuzz::require(request.maximumResponseTokens >= 256 && request.maximumResponseTokens <= 768,
                  "256 to 768 response tokens");
    // The byte counts are summed as size_t and turned into a signed 64-bit value before the token
    // count is added. With a 1500-byte prompt and 768 tokens, the instructions may be at most 4096
    // - 1024 - 1500 - 768 = 804 bytes.
    fuzz::require(static_cast<std::int64_t>(briefs::synthesizeInstructions.size() + 1024 + request.prompt.size()) +
                          request.maximumResponseTokens <=
                      4096,
                  "the instructions, prompt, reserve and response fit the context window");
}

// Compares every field checkRules looks at, plus the phase. It is handed to fuzzRequest as the
// equality test between two requests.
bool same(const Request& left, const Request& right) {
    return left.schemaVersion == right.schemaVersion && left.locale == right.locale && left.phase == right.phase &&
           left.prompt == right.prompt && left.references == right.references &&
           left.maximumResponseTokens == right.maximumResponseTokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input is the request text, and briefs::checkedRequest reads and checks it.
    fuzz::fuzzRequest(std::string_view(reinterpret_cast<const char*>(data), size), briefs::checkedRequest, checkRules,
                      same);
    return 0;
}
