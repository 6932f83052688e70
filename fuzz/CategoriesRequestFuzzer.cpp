// The categories program's request, as the analysis frame reads it from standard
// input and the program checks it, with the properties of RequestFuzzing.h. Its
// references are letters, marks and numbers of any script, '-' or '_'.

#include "RequestFuzzing.h"

#include <categories/CategoriesRequest.h>

#include <foundation/Text.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void checkRules(const categories::Request& request) {
    fuzz::checkPassages(request, 0, categories::maximumSegments);
    for (const auto& segment : request.segments) {
        const std::u32string scalars = foundation::scalars(segment.reference);
        fuzz::require(!segment.reference.empty() && segment.reference.size() <= 64 &&
                          std::all_of(scalars.begin(), scalars.end(),
                                      [](char32_t scalar) {
                                          return scalar == U'-' || scalar == U'_' ||
                                                 foundation::contains(foundation::CharacterSet::alphanumerics, scalar);
                                      }),
                      "a reference is 1 to 64 bytes of letters, marks, numbers, '-' or '_'");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::fuzzRequest(std::string_view(reinterpret_cast<const char*>(data), size), categories::checkedRequest,
                      checkRules, fuzz::samePassages);
    return 0;
}
