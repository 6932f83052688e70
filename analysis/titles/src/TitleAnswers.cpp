/*
 * Defines the guided answer schema for a title suggestion, converts between it and generated
 * content, and turns a checked proposal into the program's answer line. TitleSuggestion wraps
 * ProposedTitle through one discriminated choice whose empty case is insufficientEvidence.
 * titleAnswer either emits the abstention or runs checkedTitle, which throws OutputError on any
 * broken rule. The schema descriptions and count guides only steer the model; checkedTitle
 * enforces the limits again on what comes back.
 */
#include <titles/TitleAnswers.h>

#include <foundation/Text.h>

#include <frame/AnswerChecks.h>
#include <frame/DiscriminatedChoice.h>

namespace titles {

using foundation::CharacterSet;
using foundation::JsonArray;
using foundation::JsonObject;
using foundationmodels::GenerationGuide;
using Property = GenerationSchema::Property;

namespace {

constexpr const char* suggestionDescription =
    "Choose insufficientEvidence when the input is only greetings, filler, garbled text or unrelated fragments. "
    "Otherwise propose one grounded title.";
constexpr const char* titleDescription =
    "A concise, specific plain-text title for the supplied conversation. At most 120 UTF-8 bytes. Do not invent "
    "names, dates or decisions.";
constexpr const char* evidenceDescription =
    "One to four exact input reference IDs supporting the title. Never copy passage text.";
constexpr const char* abstentionMessage = "The conversation did not provide enough information for a title.";

// The schema, the reading and the writing of TitleSuggestion all go through this one object, so
// the choice name and both case names cannot drift apart.
const analysis::DiscriminatedChoice suggestionChoice{"TitleSuggestion", suggestionDescription,
                                                     "insufficientEvidence", "proposed"};

// Every failed rule throws the same code, so the caller cannot tell which check broke.
void require(bool rule) {
    if (!rule) throw analysis::OutputError("invalid_output");
}

// Walks Unicode scalars rather than bytes, so a multi-byte character is tested as one unit; empty
// text returns false.
bool containsAny(std::string_view text, CharacterSet set) {
    for (char32_t scalar : foundation::scalars(text)) {
        if (foundation::contains(set, scalar)) return true;
    }
    return false;
}

}  // namespace

GenerationSchema ProposedTitle::generationSchema() {
    return GenerationSchema::object(
        "ProposedTitle", std::nullopt,
        {Property("title", titleDescription, GenerationSchema::string()),
         Property("evidenceReferences", evidenceDescription, GenerationSchema::array(GenerationSchema::string()),
                  {GenerationGuide::minimumCount(1), GenerationGuide::maximumCount(4)})});
}

ProposedTitle ProposedTitle::fromGeneratedContent(const GeneratedContent& content) {
    // Fields are taken as generated, untrimmed and unchecked; checkedTitle does the validation
    // later.
    return {content.value<std::string>("title"), content.value<std::vector<std::string>>("evidenceReferences")};
}

GeneratedContent ProposedTitle::generatedContent() const {
    return GeneratedContent(JsonObject{
        {"title", title}, {"evidenceReferences", JsonArray(evidenceReferences.begin(), evidenceReferences.end())}});
}

GenerationSchema TitleSuggestion::generationSchema() {
    return suggestionChoice.generationSchema(ProposedTitle::generationSchema());
}

TitleSuggestion TitleSuggestion::fromGeneratedContent(const GeneratedContent& content) {
    return {suggestionChoice.read<ProposedTitle>(content)};
}

GeneratedContent TitleSuggestion::generatedContent() const { return suggestionChoice.generatedContent(proposed); }

std::string checkedTitle(const ProposedTitle& proposal, const std::vector<analysis::Segment>& segments) {
    // Trimming comes before the length check: "  Budget review \n" becomes "Budget review" (13
    // bytes) and passes, while a title of only spaces becomes empty and fails.
    std::string title = foundation::trimming(proposal.title, CharacterSet::whitespacesAndNewlines);
    // size() counts UTF-8 bytes, not characters: 40 three-byte characters make 120 bytes and pass,
    // 41 make 123 and fail.
    require(!title.empty() && title.size() <= maximumTitleBytes);
    require(!containsAny(title, CharacterSet::controlCharacters));
    require(!containsAny(title, CharacterSet::newlines));
    // The request's references are passed as a set, with the bounds 1 and
    // maximumEvidenceReferences; any fault evidenceFault reports rejects the whole proposal.
    require(!analysis::evidenceFault(proposal.evidenceReferences, analysis::ReferenceSet(analysis::referencesOf(segments)), 1,
                                     maximumEvidenceReferences));
    return title;
}

analysis::Answer titleAnswer(const TitleSuggestion& suggestion, const std::vector<analysis::Segment>& segments) {
    // An abstention skips every check and always reports an empty evidence array.
    if (!suggestion.proposed) {
        return {"abstained", JsonObject{{"code", "insufficient_evidence"},
                                        {"message", abstentionMessage},
                                        {"evidenceReferences", JsonArray{}}}};
    }
    // The evidence is echoed as generated, in its order; only the title is replaced by its trimmed
    // form, and a failing check throws before any completed answer is built.
    const std::vector<std::string>& evidence = suggestion.proposed->evidenceReferences;
    return {"completed", JsonObject{{"title", checkedTitle(*suggestion.proposed, segments)},
                                    {"evidenceReferences", JsonArray(evidence.begin(), evidence.end())}}};
}

}  // namespace titles
