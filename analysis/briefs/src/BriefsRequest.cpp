#include <briefs/BriefsRequest.h>

#include <charconv>

#include <foundation/Text.h>

#include <frame/RequestReader.h>

#include <briefs/MeetingBriefsHelper.h>

namespace briefs {

using analysis::InputError;

namespace {
void require(bool rule) {
    if (!rule) throw InputError();
}
}  // namespace

bool validReference(std::string_view reference) {
    // Matched whole: a search would let "$" match before a final line terminator.
    static const foundation::Regex pattern{"^S[1-9][0-9]{0,4}$"};
    if (!pattern.matchesWhole(reference)) return false;
    int number = 0;
    std::from_chars(reference.data() + 1, reference.data() + reference.size(), number);
    return number <= largestReferenceNumber;
}

Request checkedRequest(const foundation::JsonObject& object) {
    // 1. The key set.
    require(analysis::hasExactKeys(
        object, {"schemaVersion", "locale", "phase", "prompt", "references", "maximumResponseTokens"}));

    // 2. The typed decoding.
    Request request;
    request.schemaVersion = analysis::decodeInteger(object, "schemaVersion");
    request.locale = analysis::decodeString(object, "locale");
    const std::string phase = analysis::decodeString(object, "phase");
    request.prompt = analysis::decodeString(object, "prompt");
    request.references = analysis::decodeStringArray(object, "references");
    request.maximumResponseTokens = analysis::decodeInteger(object, "maximumResponseTokens");

    // 3. The version and the locale.
    require(request.schemaVersion == 1 && request.locale == "en-US");

    // 4. The phase.
    const std::optional<Phase> named = analysis::phaseNamed(phase);
    require(named.has_value());
    request.phase = *named;

    // 5. A prompt that is not blank, of at most 1500 bytes untrimmed.
    require(!foundation::trimming(request.prompt, foundation::CharacterSet::whitespacesAndNewlines).empty());
    require(request.prompt.size() <= maximumPromptBytes);

    // 6. The references.
    require(request.references.size() <= maximumReferences);
    require(!request.references.empty() || request.phase == Phase::synthesize);
    require(!foundation::hasCanonicalDuplicates(request.references));
    for (const std::string& reference : request.references) require(validReference(reference));

    // 7. The response limit.
    require(request.maximumResponseTokens >= minimumResponseTokens &&
            request.maximumResponseTokens <= maximumResponseTokens);

    // 8. The token budget, counting each byte of instructions and prompt as a token
    // and the longer instructions for both phases.
    require(static_cast<std::int64_t>(synthesizeInstructions.size() + reservedTokens + request.prompt.size()) +
                request.maximumResponseTokens <=
            contextWindowTokens);
    return request;
}

}  // namespace briefs
