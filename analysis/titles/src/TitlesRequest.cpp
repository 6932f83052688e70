#include <titles/TitlesRequest.h>

#include <foundation/Text.h>

#include <frame/RequestReader.h>

namespace titles {

namespace {
// The phase's wire values are its case names.
Phase decodePhase(const foundation::JsonObject& object) {
    const std::string phase = analysis::decodeString(object, "phase");
    if (phase == "extract") return Phase::extract;
    if (phase == "synthesize") return Phase::synthesize;
    throw analysis::DecodingError("Cannot initialize Phase from invalid String value " + phase + ".");
}
}  // namespace

Request checkedRequest(const foundation::JsonObject& object) {
    Phase phase = Phase::extract;
    analysis::PassagesRequest passages = analysis::checkedPassagesRequest(
        object, {"schemaVersion", "locale", "phase", "segments"}, 1, maximumSegments,
        [](const Segment& segment) {
            return analysis::isValidReference(segment.reference) &&
                   !foundation::trimming(segment.text, foundation::CharacterSet::whitespacesAndNewlines).empty();
        },
        [&phase](const foundation::JsonObject& request) { phase = decodePhase(request); });
    return Request{passages.schemaVersion, std::move(passages.locale), phase, std::move(passages.segments)};
}

}  // namespace titles
