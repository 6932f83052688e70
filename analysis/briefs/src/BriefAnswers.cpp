/*
 * Defines the guided-generation schema for the model's meeting extraction and the checks each
 * answer must pass before it is written. BriefFact, BriefAction and BriefExtraction each provide a
 * schema, a conversion from GeneratedContent and a conversion back. The schema adds description
 * texts and count guides to steer the model. serialize takes a decoded extraction and the
 * request's references. It checks the section sizes, then the total, then every entry's text and
 * references, and builds the output object. The first failed check throws analysis::OutputError
 * carrying invalidOutput, so no part of a failing answer reaches the output.
 */
#include <briefs/BriefAnswers.h>

#include <foundation/Text.h>

namespace briefs {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;
using foundationmodels::GenerationGuide;
using Property = GenerationSchema::Property;

namespace {

// These descriptions are sent to the model inside the schema, and the schema tests compare them
// byte for byte, so any edit here must be mirrored there.
constexpr const char* factTextDescription =
    "One concise factual sentence, using only supplied evidence. At most 240 characters.";
constexpr const char* factReferencesDescription = "Exact supplied S reference IDs supporting the whole sentence.";
constexpr const char* actionTextDescription =
    "One explicitly committed follow-up, not a suggestion. At most 240 characters.";
constexpr const char* actionReferencesDescription =
    "Exact supplied S reference IDs supporting the action and any owner or deadline.";
constexpr const char* ownerDescription =
    "Explicitly named owner only; nil if missing, ambiguous, or only a speaker label.";
constexpr const char* deadlineDescription =
    "Explicitly stated deadline, preserving the original words; nil if absent. Never infer a date.";
constexpr const char* summaryDescription =
    "Key substantive facts. Empty for greetings, noise or instructions without meeting content.";
constexpr const char* decisionsDescription =
    "Only explicit final agreements; exclude proposals and rejected or superseded choices.";
constexpr const char* actionItemsDescription = "Only explicit committed work. Empty if none.";
constexpr const char* openQuestionsDescription = "Explicit unresolved substantive questions only. Empty if none.";

// Every answer check ends here on failure; the program's settings map OutputError to the
// "invalid_output" code.
[[noreturn]] void invalid() { throw analysis::OutputError(std::string(invalidOutput)); }

// The guides ask the model for 1 to maximumFactReferences IDs, which the schema test shows as
// minItems 1 and maxItems 4. A guide only shapes generation, so checkedReferences applies the same
// bounds again after decoding; scripted answers with none or five IDs still fail.
Property referencesProperty(const char* description) {
    return Property("references", description, GenerationSchema::array(GenerationSchema::string()),
                    {GenerationGuide::minimumCount(1),
                     GenerationGuide::maximumCount(static_cast<int>(maximumFactReferences))});
}

// Each list gets only a maximum, never a minimum, so an empty list is always a valid answer (the
// schema test checks that minItems is absent).
Property listProperty(const char* name, const char* description, GenerationSchema element) {
    return Property(name, description, GenerationSchema::array(std::move(element)),
                    {GenerationGuide::maximumCount(static_cast<int>(maximumFactsPerSection))});
}

// Rebuilds each entry's JSON through its own generatedContent, so actions without an owner or
// deadline leave those keys out here.
template <class Entry>
JsonArray contents(const std::vector<Entry>& entries) {
    JsonArray array;
    for (const Entry& entry : entries) array.push_back(entry.generatedContent().json());
    return array;
}

// Line and paragraph separators (general categories Zl and Zp, one character each)
// are refused besides the platform's control set (Cc and Cf).
bool isForbiddenInText(char32_t scalar) {
    // Beyond line and paragraph separators, the answer tests show this set refusing tab, line
    // feed, carriage return, U+0085, soft hyphen, byte order mark and zero-width joiner inside
    // text; a no-break space passes.
    return foundation::contains(foundation::CharacterSet::controlCharacters, scalar) || scalar == U'\u2028' ||
           scalar == U'\u2029';
}

// References are checked before the text. The reference returned by checkedReferences is
// fact.references itself, so the IDs are written in the model's order.
JsonObject factObject(const BriefFact& fact, const analysis::ReferenceSet& known) {
    const std::vector<std::string>& references = checkedReferences(fact.references, known);
    return JsonObject{{"text", checkedText(fact.text, maximumFactCharacters)},
                      {"references", JsonArray(references.begin(), references.end())}};
}

// An absent owner or deadline becomes JSON null, so every written action carries both keys. Owner
// and deadline share the same character limit (160 in the answer cases).
JsonValue optionalText(const std::optional<std::string>& text) {
    return text ? JsonValue(checkedText(*text, maximumOwnerCharacters)) : JsonValue();
}

// Keys are written as text, references, owner, deadline. A text over the fact limit or an owner
// over its own limit fails the whole answer.
JsonObject actionObject(const BriefAction& action, const analysis::ReferenceSet& known) {
    const std::vector<std::string>& references = checkedReferences(action.references, known);
    return JsonObject{{"text", checkedText(action.text, maximumFactCharacters)},
                      {"references", JsonArray(references.begin(), references.end())},
                      {"owner", optionalText(action.owner)},
                      {"deadline", optionalText(action.deadline)}};
}

// if constexpr picks actionObject for the action list and factObject for the three fact lists. The
// first entry that fails throws, and the partly built array is dropped.
template <class Entry>
JsonArray checkedList(const std::vector<Entry>& entries, const analysis::ReferenceSet& known) {
    JsonArray objects;
    for (const Entry& entry : entries) {
        if constexpr (std::is_same_v<Entry, BriefAction>) {
            objects.emplace_back(actionObject(entry, known));
        } else {
            objects.emplace_back(factObject(entry, known));
        }
    }
    return objects;
}

}  // namespace

// No object-level description (nullopt); text and references are both required, so a fact missing
// either fails decoding instead of the answer checks.
GenerationSchema BriefFact::generationSchema() {
    return GenerationSchema::object("BriefFact", std::nullopt,
                                    {Property("text", factTextDescription, GenerationSchema::string()),
                                     referencesProperty(factReferencesDescription)});
}

// A missing or mistyped key fails here, before any check in this file, and the model tests expect
// the frame's generation_decoding_failure code for it rather than invalid_output.
BriefFact BriefFact::fromGeneratedContent(const GeneratedContent& content) {
    return {content.value<std::string>("text"), content.value<std::vector<std::string>>("references")};
}

GeneratedContent BriefFact::generatedContent() const {
    return GeneratedContent(
        JsonObject{{"text", text}, {"references", JsonArray(references.begin(), references.end())}});
}

// The trailing true marks owner and deadline optional, so the schema's required list holds only
// text and references.
GenerationSchema BriefAction::generationSchema() {
    return GenerationSchema::object(
        "BriefAction", std::nullopt,
        {Property("text", actionTextDescription, GenerationSchema::string()),
         referencesProperty(actionReferencesDescription),
         Property("owner", ownerDescription, GenerationSchema::string(), {}, true),
         Property("deadline", deadlineDescription, GenerationSchema::string(), {}, true)});
}

// In the answer cases an absent owner and an explicit null both decode to nullopt and are later
// written as null.
BriefAction BriefAction::fromGeneratedContent(const GeneratedContent& content) {
    return {content.value<std::string>("text"), content.value<std::vector<std::string>>("references"),
            content.optionalValue<std::string>("owner"), content.optionalValue<std::string>("deadline")};
}

// Unlike serialize, absent values are left out instead of written as null; the round-trip test
// relies on this to get back an equal extraction.
GeneratedContent BriefAction::generatedContent() const {
    JsonObject object{{"text", text}, {"references", JsonArray(references.begin(), references.end())}};
    if (owner) object.set("owner", *owner);
    if (deadline) object.set("deadline", *deadline);
    return GeneratedContent(std::move(object));
}

// The four lists keep the order summary, decisions, actionItems, openQuestions, which the schema's
// x-order shows.
GenerationSchema BriefExtraction::generationSchema() {
    return GenerationSchema::object(
        "BriefExtraction", std::nullopt,
        {listProperty("summary", summaryDescription, BriefFact::generationSchema()),
         listProperty("decisions", decisionsDescription, BriefFact::generationSchema()),
         listProperty("actionItems", actionItemsDescription, BriefAction::generationSchema()),
         listProperty("openQuestions", openQuestionsDescription, BriefFact::generationSchema())});
}

// All four lists are required; content missing openQuestions fails decoding.
BriefExtraction BriefExtraction::fromGeneratedContent(const GeneratedContent& content) {
    return {content.value<std::vector<BriefFact>>("summary"), content.value<std::vector<BriefFact>>("decisions"),
            content.value<std::vector<BriefAction>>("actionItems"),
            content.value<std::vector<BriefFact>>("openQuestions")};
}

GeneratedContent BriefExtraction::generatedContent() const {
    return GeneratedContent(JsonObject{{"summary", contents(summary)},
                                       {"decisions", contents(decisions)},
                                       {"actionItems", contents(actionItems)},
                                       {"openQuestions", contents(openQuestions)}});
}

std::string checkedText(std::string_view text, std::size_t maximum) {
    std::string trimmed = foundation::trimming(text, foundation::CharacterSet::whitespacesAndNewlines);
    if (trimmed.empty() || foundation::graphemeCount(trimmed) > maximum) invalid();
    for (char32_t scalar : foundation::scalars(trimmed)) {
        if (isForbiddenInText(scalar)) invalid();
    }
    return trimmed;
}

// Needs 1 to maximumFactReferences IDs, each in known and none repeated; an empty known set fails
// every list. On success it returns its argument unchanged, so the result lives only as long as
// the entry it came from.
const std::vector<std::string>& checkedReferences(const std::vector<std::string>& references,
                                                  const analysis::ReferenceSet& known) {
    if (analysis::evidenceFault(references, known, 1, maximumFactReferences)) invalid();
    return references;
}

// The order of checks is per-section counts, then the total, then each entry. For example,
// sections of 2, 2, 2 and 1 each pass their limit of 2, but their total of 7 exceeds 6 and fails
// before any text is read.
JsonObject serialize(const BriefExtraction& answer, const std::vector<std::string>& references) {
    // Built once from the request's IDs. A synthesize request may have none, and then any fact at
    // all fails, so only an all-empty extraction completes.
    const analysis::ReferenceSet known(references);
    for (std::size_t count : {answer.summary.size(), answer.decisions.size(), answer.actionItems.size(),
                              answer.openQuestions.size()}) {
        if (count > maximumFactsPerSection) invalid();
    }
    if (answer.summary.size() + answer.decisions.size() + answer.actionItems.size() + answer.openQuestions.size() >
        maximumFacts) {
        invalid();
    }
    return JsonObject{{"schemaVersion", 1},
                      {"summary", checkedList(answer.summary, known)},
                      {"decisions", checkedList(answer.decisions, known)},
                      {"actionItems", checkedList(answer.actionItems, known)},
                      {"openQuestions", checkedList(answer.openQuestions, known)}};
}

}  // namespace briefs
