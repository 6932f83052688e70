/*
 * Defines the guided answer shapes of the topics program and their conversions. Topics is a choice
 * between noSubstantiveTopics and substantiveTopics built on the shared DiscriminatedChoice; its
 * value holds one to three Topic entries, each a label with one to three references. Each type
 * gives its schema and converts to and from generated content, the outer one delegating to the
 * inner ones, and topicFields flattens an answer into the completed payload.
 */
#include <topics/TopicAnswers.h>

#include <frame/DiscriminatedChoice.h>

namespace topics {

using foundation::JsonArray;
using foundation::JsonObject;
using foundationmodels::GenerationGuide;
using Property = GenerationSchema::Property;

namespace {

// These descriptions only guide the model; the label's length and word limits are not enforced by
// the schema, which gives the label no guide.
constexpr const char* labelDescription =
    "A distinct, broad work subject in one to five lowercase words, at most 64 UTF-8 bytes.";
constexpr const char* referencesDescription =
    "One to three exact input passage reference IDs that together support the whole subject. Select IDs only; "
    "never copy or rewrite the passage.";
constexpr const char* tagsDescription =
    "Usually one or two broad distinct work subjects; one to three. Combine closely related details without losing "
    "a separate important subject.";
constexpr const char* topicsDescription =
    "Choose noSubstantiveTopics for only greetings, hesitation, audio checks or unrelated filler. Otherwise choose "
    "substantiveTopics and identify the work subjects.";

// Names the schema "Topics" and its two discriminator values, the value-less form listed before
// the one that carries SubstantiveTopics.
const analysis::DiscriminatedChoice topicsChoice{"Topics", topicsDescription, "noSubstantiveTopics",
                                                 "substantiveTopics"};

}  // namespace

GenerationSchema Topic::generationSchema() {
    return GenerationSchema::object(
        "Topic", std::nullopt,
        {Property("label", labelDescription, GenerationSchema::string()),
         Property("references", referencesDescription, GenerationSchema::array(GenerationSchema::string()),
                  {GenerationGuide::minimumCount(1), GenerationGuide::maximumCount(3)})});
}

Topic Topic::fromGeneratedContent(const GeneratedContent& content) {
    return {content.value<std::string>("label"), content.value<std::vector<std::string>>("references")};
}

GeneratedContent Topic::generatedContent() const {
    // Writes the same keys the schema declares, so fromGeneratedContent can read the result back
    // unchanged.
    return GeneratedContent(JsonObject{{"label", label}, {"references", JsonArray(references.begin(), references.end())}});
}

GenerationSchema SubstantiveTopics::generationSchema() {
    return GenerationSchema::object("SubstantiveTopics", std::nullopt,
                                    {Property("tags", tagsDescription, GenerationSchema::array(Topic::generationSchema()),
                                              {GenerationGuide::minimumCount(1), GenerationGuide::maximumCount(3)})});
}

SubstantiveTopics SubstantiveTopics::fromGeneratedContent(const GeneratedContent& content) {
    return {content.value<std::vector<Topic>>("tags")};
}

GeneratedContent SubstantiveTopics::generatedContent() const {
    JsonArray contents;
    // Each tag goes through Topic's own conversion and is stored as its JSON object.
    for (const Topic& tag : tags) contents.push_back(tag.generatedContent().json());
    return GeneratedContent(JsonObject{{"tags", std::move(contents)}});
}

GenerationSchema Topics::generationSchema() {
    return topicsChoice.generationSchema(SubstantiveTopics::generationSchema());
}

Topics Topics::fromGeneratedContent(const GeneratedContent& content) {
    // The choice yields an optional SubstantiveTopics, empty for the noSubstantiveTopics form.
    return {topicsChoice.read<SubstantiveTopics>(content)};
}

GeneratedContent Topics::generatedContent() const { return topicsChoice.generatedContent(substantiveTopics); }

// noSubstantiveTopics gives {"isSubstantive":false,"tags":[]}; otherwise each tag's label and
// references are copied exactly as generated.
JsonObject topicFields(const Topics& answer) {
    JsonArray tags;
    if (answer.substantiveTopics) {
        for (const Topic& tag : answer.substantiveTopics->tags) {
            tags.emplace_back(JsonObject{{"label", tag.label}, {"references", JsonArray(tag.references.begin(), tag.references.end())}});
        }
    }
    return JsonObject{{"isSubstantive", answer.substantiveTopics.has_value()}, {"tags", std::move(tags)}};
}

}  // namespace topics
