/*
 * Turns a parsed JSON object into a chapters Request, or throws InputError at the first rule it
 * breaks. The numbered stages settle the structure first: version, exact key set and segment array
 * shape. Only then does the typed decoding run, so the decoders always find the keys they read.
 * The content rules for context, locale, references and texts come after decoding. wordCount and
 * isValidPreviousHeading enforce the heading limits on a prior heading supplied by the caller.
 */
#include <chapters/ChaptersRequest.h>

#include <foundation/Text.h>

#include <frame/RequestReader.h>

namespace chapters {

using analysis::InputError;
using foundation::JsonObject;
using foundation::JsonValue;

namespace {
// Every broken rule raises the same InputError, so the output says only that the request is
// invalid, never which rule failed.
void require(bool rule) {
    if (!rule) throw InputError();
}
}  // namespace

// Counts runs of non-whitespace grapheme clusters, judging each cluster by its first scalar. For
// example, "  Loading  dock " gives 2. A cluster with no scalars counts as non-whitespace.
std::size_t wordCount(std::string_view text) {
    std::size_t words = 0;
    bool inWord = false;
    for (std::string_view character : foundation::graphemeClusters(text)) {
        const std::u32string characterScalars = foundation::scalars(character);
        const bool whiteSpace = !characterScalars.empty() && foundation::isWhiteSpace(characterScalars.front());
        if (!whiteSpace && !inWord) ++words;
        inWord = !whiteSpace;
    }
    return words;
}

bool isValidPreviousHeading(std::string_view heading) {
    // Compiled once, on the first call.
    static const foundation::Regex forbidden{forbiddenHeadingCharacters};
    // The byte limit measures UTF-8 bytes through size(). A heading made only of whitespace fails
    // the first test, and any "://" is rejected on its own, apart from the regex.
    return !foundation::trimming(heading, foundation::CharacterSet::whitespacesAndNewlines).empty() &&
           heading.size() <= maximumHeadingBytes && wordCount(heading) <= maximumHeadingWords &&
           !forbidden.search(heading) && heading.find("://") == std::string_view::npos;
}

Request checkedRequest(const JsonObject& object) {
    // 1. A schemaVersion of 1 or 2.
    require(!object.empty());
    const JsonValue* version = object.find("schemaVersion");
    require(version != nullptr);
    // A value that is not an integer yields nullopt, which then fails both comparisons below.
    const std::optional<std::int64_t> schemaVersion = analysis::integerValue(*version);
    require(schemaVersion == 1 || schemaVersion == 2);

    // 2. The key set of the schema.
    if (*schemaVersion == 1) {
        require(analysis::hasExactKeys(object, {"schemaVersion", "locale", "segments"}));
    } else {
        require(analysis::hasExactKeys(object, {"schemaVersion", "locale", "segments", "context"}));
    }

    // 3. 1 to 128 segment objects of exactly reference and text.
    require(analysis::isSegmentArray(*object.find("segments"), 1, maximumSegments));

    // 4. The typed decoding.
    Request request;
    request.schemaVersion = analysis::decodeInteger(object, "schemaVersion");
    request.locale = analysis::decodeString(object, "locale");
    request.segments = analysis::decodeSegments(analysis::decodeArray(object, "segments"));
    // In schema 1 the key set forbids "context", so this branch only runs for schema 2, and only
    // when its context is an object.
    if (const JsonObject* context = analysis::decodeOptionalObject(object, "context")) {
        request.context = PriorContext{analysis::decodeString(*context, "text"),
                                       analysis::decodeOptionalString(*context, "previousHeading")};
    }

    // 5. The prior context of schema 2.
    if (request.schemaVersion == 2) {
        if (const JsonObject* context = analysis::decodeOptionalObject(object, "context")) {
            require(analysis::hasExactKeys(*context, {"text", "previousHeading"}));
            // The exact key check runs first, so the text and previousHeading read during decoding
            // are the only members the context has.
            require(!request.context->text.empty() && request.context->text.size() <= maximumContextTextBytes);
            if (request.context->previousHeading) {
                require(isValidPreviousHeading(*request.context->previousHeading));
            }
        }
    }

    // 6. The locale, exactly.
    require(request.locale == "en-US");

    // 7. Distinct references.
    require(!analysis::hasDuplicateReferences(request.segments));

    // 8. Each segment: a text and a valid reference.
    for (const Segment& segment : request.segments) {
        // An empty text fails even when its reference is valid and distinct.
        require(!segment.text.empty());
        require(analysis::isValidReference(segment.reference));
    }
    return request;
}

}  // namespace chapters
