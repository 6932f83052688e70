// The chapters program's request, as the analysis frame reads it from standard
// input and the program checks it, with the properties of RequestFuzzing.h.

#include "RequestFuzzing.h"

#include <chapters/ChaptersRequest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace {

using chapters::Request;

// Called by fuzzRequest only on an accepted request, and each failed require aborts with its
// property named, so any accepted request that breaks a rule becomes a finding. The set compares
// references byte for byte, unlike the canonical comparison in checkPassages.
void checkRules(const Request& request) {
    fuzz::require(request.schemaVersion == 1 || request.schemaVersion == 2, "the schema is 1 or 2");
    fuzz::require(request.locale == "en-US", "the locale is en-US");
    fuzz::require(!request.segments.empty() && request.segments.size() <= chapters::maximumSegments,
                  "1 to 128 segments");
    std::set<std::string> references;
    for (const auto& segment : request.segments) {
        fuzz::require(fuzz::isAsciiReference(segment.reference),
                      "a reference is 1 to 64 letters, digits, '_' or '-'");
        // insert's second member is false when the reference is already in the set, so two
        // segments both named "s1" fail here on the second one.
        fuzz::require(references.insert(segment.reference).second, "references are distinct");
        fuzz::require(!segment.text.empty(), "a segment's text is not empty");
    }
    // A schema 1 request that has a context is rejected, while a schema 2 request may carry a
    // context or leave it out.
    fuzz::require(request.schemaVersion == 2 || !request.context, "schema 1 carries no context");
    if (request.context) {
        fuzz::require(!request.context->text.empty() &&
                          request.context->text.size() <= chapters::maximumContextTextBytes,
                      "the context's text is 1 to 480 bytes");
        fuzz::require(!request.context->previousHeading ||
                          chapters::isValidPreviousHeading(*request.context->previousHeading),
                      "a previous heading keeps its rules");
    }
}

}  // namespace

// Passing std::equal_to<Request> means the request read from the UTF-16 form must equal the UTF-8
// one under Request's operator==.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::fuzzRequest(std::string_view(reinterpret_cast<const char*>(data), size), chapters::checkedRequest, checkRules,
                      std::equal_to<Request>());
    return 0;
}
