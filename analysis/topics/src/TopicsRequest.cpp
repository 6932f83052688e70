/*
 * Builds a topics Request from a parsed JSON object through the shared passages checker, passing
 * the allowed key names, the bounds 1 and maximumSegments, and a per-segment test.
 */
#include <topics/TopicsRequest.h>

namespace topics {

Request checkedRequest(const foundation::JsonObject& object) {
    return analysis::checkedPassagesRequest(object, {"schemaVersion", "locale", "segments"}, 1, maximumSegments,
                                            [](const Segment& segment) {
                                                // A segment passes only with non-empty text and a
                                                // reference that isValidReference accepts; text of
                                                // spaces alone still passes.
                                                return !segment.text.empty() &&
                                                       analysis::isValidReference(segment.reference);
                                            });
}

}  // namespace topics
