/*
 * Judges the categories request: the shared passages check takes the three keys and 0 to 128
 * segments, and this program's reference rule is applied to each segment.
 */
#include <categories/CategoriesRequest.h>

#include <foundation/Text.h>

namespace categories {

bool isValidReference(std::string_view reference) {
    // The length counts UTF-8 bytes, so 64 bytes can hold fewer than 64 scalars; an empty
    // reference fails.
    if (reference.empty() || reference.size() > maximumReferenceBytes) return false;
    for (char32_t scalar : foundation::scalars(reference)) {
        if (!foundation::contains(foundation::CharacterSet::alphanumerics, scalar) && scalar != U'-' && scalar != U'_') {
            return false;
        }
    }
    return true;
}

Request checkedRequest(const foundation::JsonObject& object) {
    return analysis::checkedPassagesRequest(object, {"schemaVersion", "locale", "segments"}, 0, maximumSegments,
                                            [](const Segment& segment) { return isValidReference(segment.reference); });
}

}  // namespace categories
