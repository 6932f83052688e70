/*
 * Checks the titles request object read from standard input and builds a titles Request from it.
 * The shared passages checker enforces the allowed keys, 1 to maximumSegments segments and the
 * per-segment rule below. A hook decodes the extra phase key into a local captured by reference,
 * so the Request is assembled only after the checker returns.
 */
#include <titles/TitlesRequest.h>

#include <foundation/Text.h>

#include <frame/RequestReader.h>

namespace titles {

namespace {
// The phase's wire values are its case names.
Phase decodePhase(const foundation::JsonObject& object) {
    const std::string name = analysis::decodeString(object, "phase");
    const std::optional<Phase> phase = analysis::phaseNamed(name);
    if (!phase) throw analysis::DecodingError("Cannot initialize Phase from invalid String value " + name + ".");
    return *phase;
}
}  // namespace

Request checkedRequest(const foundation::JsonObject& object) {
    Phase phase = Phase::extract;
    analysis::PassagesRequest passages = analysis::checkedPassagesRequest(
        object, {"schemaVersion", "locale", "phase", "segments"}, 1, maximumSegments,
        [](const Segment& segment) {
            // A segment passes only if its reference is valid and its text is not blank once
            // whitespace and line feeds are trimmed from both ends: "  Dock  " passes, "  \n "
            // fails.
            return analysis::isValidReference(segment.reference) &&
                   !foundation::trimming(segment.text, foundation::CharacterSet::whitespacesAndNewlines).empty();
        },
        [&phase](const foundation::JsonObject& request) { phase = decodePhase(request); });
    return Request{passages.schemaVersion, std::move(passages.locale), phase, std::move(passages.segments)};
}

}  // namespace titles
