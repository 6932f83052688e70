// The topics program's request, as the analysis frame reads it from standard
// input and the program checks it, with the properties of RequestFuzzing.h.

#include "RequestFuzzing.h"

#include <topics/TopicsRequest.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void checkRules(const topics::Request& request) {
    fuzz::checkPassages(request, 1, topics::maximumSegments);
    for (const auto& segment : request.segments) {
        fuzz::require(fuzz::isAsciiReference(segment.reference), "a reference is 1 to 64 letters, digits, '_' or '-'");
        fuzz::require(!segment.text.empty(), "a segment's text is not empty");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::fuzzRequest(std::string_view(reinterpret_cast<const char*>(data), size), topics::checkedRequest, checkRules,
                      fuzz::samePassages);
    return 0;
}
