/*
 * Lower-cases UTF-8 text with ICU's full case mapping and no locale. It converts to UTF-16, runs
 * u_strToLower, and converts back, throwing on invalid input or on any failed mapping.
 */
#include "Lowercasing.h"

#include <foundation/Text.h>

#include <stdexcept>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace calendar {

std::string lowercased(std::string_view text) {
    std::optional<std::u16string> units = foundation::toUtf16(text);
    if (!units) throw std::invalid_argument("lowercased: invalid UTF-8");
    if (units->empty()) return {};
    // Full case mappings can lengthen text, so a buffer the input's size may be too small.
    std::u16string lower(units->size(), u'\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), units->data(),
                                      static_cast<int32_t>(units->size()), "", &status);
        // On overflow ICU reports the length it needs, and the loop retries with a buffer of that
        // size.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lower.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status)) throw std::runtime_error("lowercased: case mapping failed");
        lower.resize(static_cast<std::size_t>(length));
        break;
    }
    std::optional<std::string> result = foundation::toUtf8(lower);
    if (!result) throw std::runtime_error("lowercased: case mapping failed");
    return *result;
}

}  // namespace calendar
