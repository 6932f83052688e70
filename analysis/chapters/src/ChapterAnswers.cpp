#include <chapters/ChapterAnswers.h>

namespace chapters {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;
using foundationmodels::GenerationGuide;
using Property = GenerationSchema::Property;

namespace {

constexpr const char* headingDescription =
    "A short specific heading, one to eight words and at most 96 UTF-8 bytes.";
constexpr const char* startReferenceDescription =
    "The exact reference ID where this chapter starts. The FIRST chapter MUST start at the FIRST input reference. "
    "Later starts must follow input order without duplicates.";
constexpr const char* substantiveChaptersDescription =
    "One to four chronological chapters. Usually one or two. Retain a return to a previous subject as a separate "
    "later chapter, not a duplicate to remove.";
constexpr const char* continuesPreviousDescription =
    "True only if the first NEW passage continues the immediately previous chapter's specific subject shown in "
    "CONTEXT_ONLY. False when there is no previousHeading, when the subject changes, or when a previous subject "
    "returns after another subject. A file/chunk boundary alone is not a subject change.";
constexpr const char* contextualChaptersListDescription =
    "One to four chronological chapters for NEW_PASSAGES only. Start the first at the first NEW reference. Add a "
    "chapter for each material change of subject, including returns to an earlier subject. Keep details, examples, "
    "dates and decisions about one subject together.";
constexpr const char* chaptersDescription =
    "Choose noSubstantiveChapters only for greetings, hesitation, audio checks or unrelated filler alone. Otherwise "
    "choose substantiveChapters.";
constexpr const char* contextualChaptersDescription =
    "Judge only NEW_PASSAGES. Choose noSubstantiveChapters for greetings, hesitation, audio checks or unrelated "
    "filler alone, even when CONTEXT_ONLY discusses work. Otherwise choose substantiveChapters.";

constexpr const char* noSubstantiveCase = "noSubstantiveChapters";
constexpr const char* substantiveCase = "substantiveChapters";

Property chaptersProperty(const char* description) {
    return Property("chapters", description, GenerationSchema::array(ChapterBoundary::generationSchema()),
                    {GenerationGuide::minimumCount(1), GenerationGuide::maximumCount(4)});
}

// A choice between the two discriminated object forms, no-substantive first; the
// choice and both forms carry the description.
GenerationSchema choiceSchema(const char* typeName, const char* description, GenerationSchema substantive) {
    GenerationSchema noSubstantiveForm = GenerationSchema::object(
        "DiscriminatedNoSubstantiveChapters", description,
        {Property("type", std::nullopt, GenerationSchema::string(), {GenerationGuide::constant(noSubstantiveCase)})});
    GenerationSchema substantiveForm = GenerationSchema::object(
        "DiscriminatedSubstantiveChapters", description,
        {Property("type", std::nullopt, GenerationSchema::string(), {GenerationGuide::constant(substantiveCase)}),
         Property("value", std::nullopt, std::move(substantive))});
    return GenerationSchema::anyOf(typeName, description, {std::move(noSubstantiveForm), std::move(substantiveForm)});
}

// Reads a choice: its case by `type`, and `value` for the substantive case.
template <class Substantive>
std::optional<Substantive> readChoice(const GeneratedContent& content, const char* typeName) {
    const std::string type = content.value<std::string>("type");
    if (type == noSubstantiveCase) return std::nullopt;
    if (type == substantiveCase) return content.value<Substantive>("value");
    foundationmodels::throwConversionFailure(
        content, "Unexpected type \"" + type + "\" while reading " + std::string(typeName) + ".");
}

template <class Substantive>
GeneratedContent choiceContent(const std::optional<Substantive>& substantive) {
    if (!substantive) return GeneratedContent(JsonObject{{"type", noSubstantiveCase}});
    return GeneratedContent(JsonObject{{"type", substantiveCase}, {"value", substantive->generatedContent().json()}});
}

JsonArray boundaryContents(const std::vector<ChapterBoundary>& chapters) {
    JsonArray contents;
    for (const ChapterBoundary& chapter : chapters) contents.push_back(chapter.generatedContent().json());
    return contents;
}

JsonArray chapterObjects(const std::vector<ChapterBoundary>& chapters) {
    JsonArray objects;
    for (const ChapterBoundary& chapter : chapters) {
        objects.emplace_back(JsonObject{{"heading", chapter.heading}, {"startReference", chapter.startReference}});
    }
    return objects;
}

}  // namespace

GenerationSchema ChapterBoundary::generationSchema() {
    return GenerationSchema::object("ChapterBoundary", std::nullopt,
                                    {Property("heading", headingDescription, GenerationSchema::string()),
                                     Property("startReference", startReferenceDescription, GenerationSchema::string())});
}

ChapterBoundary ChapterBoundary::fromGeneratedContent(const GeneratedContent& content) {
    return {content.value<std::string>("heading"), content.value<std::string>("startReference")};
}

GeneratedContent ChapterBoundary::generatedContent() const {
    return GeneratedContent(JsonObject{{"heading", heading}, {"startReference", startReference}});
}

GenerationSchema SubstantiveChapters::generationSchema() {
    return GenerationSchema::object("SubstantiveChapters", std::nullopt,
                                    {chaptersProperty(substantiveChaptersDescription)});
}

SubstantiveChapters SubstantiveChapters::fromGeneratedContent(const GeneratedContent& content) {
    return {content.value<std::vector<ChapterBoundary>>("chapters")};
}

GeneratedContent SubstantiveChapters::generatedContent() const {
    return GeneratedContent(JsonObject{{"chapters", boundaryContents(chapters)}});
}

GenerationSchema ContextualSubstantiveChapters::generationSchema() {
    return GenerationSchema::object(
        "ContextualSubstantiveChapters", std::nullopt,
        {Property("continuesPrevious", continuesPreviousDescription, GenerationSchema::boolean()),
         chaptersProperty(contextualChaptersListDescription)});
}

ContextualSubstantiveChapters ContextualSubstantiveChapters::fromGeneratedContent(const GeneratedContent& content) {
    ContextualSubstantiveChapters result;
    result.continuesPrevious = content.value<bool>("continuesPrevious");
    result.chapters = content.value<std::vector<ChapterBoundary>>("chapters");
    return result;
}

GeneratedContent ContextualSubstantiveChapters::generatedContent() const {
    return GeneratedContent(
        JsonObject{{"continuesPrevious", continuesPrevious}, {"chapters", boundaryContents(chapters)}});
}

GenerationSchema Chapters::generationSchema() {
    return choiceSchema("Chapters", chaptersDescription, SubstantiveChapters::generationSchema());
}

Chapters Chapters::fromGeneratedContent(const GeneratedContent& content) {
    return {readChoice<SubstantiveChapters>(content, "Chapters")};
}

GeneratedContent Chapters::generatedContent() const { return choiceContent(substantiveChapters); }

GenerationSchema ContextualChapters::generationSchema() {
    return choiceSchema("ContextualChapters", contextualChaptersDescription,
                        ContextualSubstantiveChapters::generationSchema());
}

ContextualChapters ContextualChapters::fromGeneratedContent(const GeneratedContent& content) {
    return {readChoice<ContextualSubstantiveChapters>(content, "ContextualChapters")};
}

GeneratedContent ContextualChapters::generatedContent() const { return choiceContent(substantiveChapters); }

JsonObject chapterFields(const Chapters& answer) {
    if (!answer.substantiveChapters) return JsonObject{{"isSubstantive", false}, {"chapters", JsonArray{}}};
    return JsonObject{{"isSubstantive", true}, {"chapters", chapterObjects(answer.substantiveChapters->chapters)}};
}

JsonObject contextualFields(const ContextualChapters& answer) {
    if (!answer.substantiveChapters) {
        return JsonObject{{"isSubstantive", false}, {"continuesPrevious", false}, {"chapters", JsonArray{}}};
    }
    return JsonObject{{"isSubstantive", true},
                      {"continuesPrevious", answer.substantiveChapters->continuesPrevious},
                      {"chapters", chapterObjects(answer.substantiveChapters->chapters)}};
}

}  // namespace chapters
