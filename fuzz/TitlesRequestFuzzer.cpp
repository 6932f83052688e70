// The titles program's request, as the analysis frame reads it from standard
// input and the program checks it, with the properties of RequestFuzzing.h.

#include "RequestFuzzing.h"

#include <titles/TitlesRequest.h>

#include <foundation/Text.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using titles::Request;

// checkPassages takes a PassagesRequest built from the three shared fields, so the phase is
// checked separately here. References are also limited to ASCII, and a segment's text must hold
// more than whitespace and newlines: a text of "  \n" breaks the rule even though it is not empty.
void checkRules(const Request& request) {
    fuzz::checkPassages({request.schemaVersion, request.locale, request.segments}, 1, titles::maximumSegments);
    fuzz::require(request.phase == titles::Phase::extract || request.phase == titles::Phase::synthesize,
                  "the phase is extract or synthesize");
    for (const auto& segment : request.segments) {
        fuzz::require(fuzz::isAsciiReference(segment.reference), "a reference is 1 to 64 letters, digits, '_' or '-'");
        fuzz::require(!foundation::trimming(segment.text, foundation::CharacterSet::whitespacesAndNewlines).empty(),
                      "a segment's text is not blank");
    }
}

// Unlike samePassages, this also compares the phase, so a UTF-16 read that gives another phase
// counts as a different judgement.
bool same(const Request& left, const Request& right) {
    return left.schemaVersion == right.schemaVersion && left.locale == right.locale && left.phase == right.phase &&
           left.segments == right.segments;
}

}  // namespace

// fuzzRequest aborts if an accepted request is over the byte limit, if it breaks checkRules, or if
// it differs under same from the request read from its UTF-16 form.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::fuzzRequest(std::string_view(reinterpret_cast<const char*>(data), size), titles::checkedRequest, checkRules,
                      same);
    return 0;
}
