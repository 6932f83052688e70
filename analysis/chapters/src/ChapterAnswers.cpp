/*
 * Defines the chapters program's guided answer types: the schema each one shows the model, the
 * reading from generated content, the writing back to it, and the flat payload of a completed
 * answer. ChapterBoundary is the leaf type. SubstantiveChapters and ContextualSubstantiveChapters
 * each hold a "chapters" list of boundaries, and the contextual one adds continuesPrevious.
 * ChaptersChoice wraps either one in a two-branch discriminated choice, finds its
 * DiscriminatedChoice object through a template specialisation, and is explicitly instantiated for
 * both types here. chapterFields and contextualFields flatten a choice into the completed payload.
 */
#include <chapters/ChapterAnswers.h>

#include <frame/DiscriminatedChoice.h>

namespace chapters {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;
using foundationmodels::GenerationGuide;
using Property = GenerationSchema::Property;

namespace {

// These descriptions go into the schema the model is given. They ask for limits in prose only: the
// heading and startReference properties carry no guides.
constexpr const char* headingDescription =
    "A short specific heading, one to eight words and at most 96 UTF-8 bytes.";
constexpr const char* startReferenceDescription =
    "The exact reference ID where this chapter starts. The FIRST chapter MUST start at the FIRST input reference. "
    "Later starts must follow input order without duplicates.";
constexpr const char* substantiveChaptersDescription =
    "One to four chronological chapters. Usually one or two. Retain a return to a previous subject as a separate "
    "later chapter, not a duplicate to remove.";
// The model receives this text as the meaning of continuesPrevious, including when to answer
// false.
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

// The two answers: a choice of noSubstantiveChapters (first) and substantiveChapters.
const analysis::DiscriminatedChoice chaptersChoice{"Chapters", chaptersDescription, "noSubstantiveChapters",
                                                   "substantiveChapters"};
// Both choices list noSubstantiveChapters first and substantiveChapters second, and differ only in
// name and description.
const analysis::DiscriminatedChoice contextualChaptersChoice{"ContextualChapters", contextualChaptersDescription,
                                                             "noSubstantiveChapters", "substantiveChapters"};

// The shared chapters property, an array of ChapterBoundary bounded by guides to 1 to 4 items. A
// substantive branch is therefore generated with at least one chapter. Only the description
// differs between the two answer types.
Property chaptersProperty(const char* description) {
    return Property("chapters", description, GenerationSchema::array(ChapterBoundary::generationSchema()),
                    {GenerationGuide::minimumCount(1), GenerationGuide::maximumCount(4)});
}

// Turns each boundary back into its generated JSON, for the generatedContent of both list types.
JsonArray boundaryContents(const std::vector<ChapterBoundary>& chapters) {
    JsonArray contents;
    for (const ChapterBoundary& chapter : chapters) contents.push_back(chapter.generatedContent().json());
    return contents;
}

// Builds plain heading and startReference objects for the completed payload, keeping the model's
// order.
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

// Reads the two properties by the same names the schema declares. The brace order follows the
// member order: heading, then startReference.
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
    // Both properties are read by the names declared in generationSchema.
    result.continuesPrevious = content.value<bool>("continuesPrevious");
    result.chapters = content.value<std::vector<ChapterBoundary>>("chapters");
    return result;
}

GeneratedContent ContextualSubstantiveChapters::generatedContent() const {
    return GeneratedContent(
        JsonObject{{"continuesPrevious", continuesPrevious}, {"chapters", boundaryContents(chapters)}});
}

namespace {
// The choice of each answer type: its name and description.
template <class Substantive>
const analysis::DiscriminatedChoice& choiceOf();
// Each answer type maps to its own choice object. A type with no specialisation has only the
// declaration, so it would not link.
template <>
const analysis::DiscriminatedChoice& choiceOf<SubstantiveChapters>() {
    return chaptersChoice;
}
template <>
const analysis::DiscriminatedChoice& choiceOf<ContextualSubstantiveChapters>() {
    return contextualChaptersChoice;
}
}  // namespace

template <class Substantive>
GenerationSchema ChaptersChoice<Substantive>::generationSchema() {
    // The substantive type's schema becomes the value of the substantiveChapters branch.
    return choiceOf<Substantive>().generationSchema(Substantive::generationSchema());
}

template <class Substantive>
ChaptersChoice<Substantive> ChaptersChoice<Substantive>::fromGeneratedContent(const GeneratedContent& content) {
    // The choice reads the branch, and its result initialises substantiveChapters, which stays
    // absent for noSubstantiveChapters.
    return {choiceOf<Substantive>().template read<Substantive>(content)};
}

template <class Substantive>
GeneratedContent ChaptersChoice<Substantive>::generatedContent() const {
    return choiceOf<Substantive>().generatedContent(substantiveChapters);
}

// The member templates are defined only in this file, so these two instantiations are the
// ChaptersChoice types other files can link against.
template struct ChaptersChoice<SubstantiveChapters>;
template struct ChaptersChoice<ContextualSubstantiveChapters>;

// A no-substantive answer still carries an empty chapters array, so the payload has the same keys
// in both cases.
JsonObject chapterFields(const Chapters& answer) {
    if (!answer.substantiveChapters) return JsonObject{{"isSubstantive", false}, {"chapters", JsonArray{}}};
    return JsonObject{{"isSubstantive", true}, {"chapters", chapterObjects(answer.substantiveChapters->chapters)}};
}

// Only the substantive branch generates continuesPrevious, so false is written when there is none.
// For example, a substantive answer with continuesPrevious true and two boundaries gives
// isSubstantive true, continuesPrevious true and two chapter objects.
JsonObject contextualFields(const ContextualChapters& answer) {
    if (!answer.substantiveChapters) {
        return JsonObject{{"isSubstantive", false}, {"continuesPrevious", false}, {"chapters", JsonArray{}}};
    }
    return JsonObject{{"isSubstantive", true},
                      {"continuesPrevious", answer.substantiveChapters->continuesPrevious},
                      {"chapters", chapterObjects(answer.substantiveChapters->chapters)}};
}

}  // namespace chapters
