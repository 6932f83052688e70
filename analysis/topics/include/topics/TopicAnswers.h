#pragma once
// The guided answer types of the topics program, their schemas, the conversions
// from and to generated content, and the completed payload.

#include <optional>
#include <string>
#include <vector>

#include <foundation/Json.h>
#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationSchema.h>

namespace topics {

using foundationmodels::GeneratedContent;
using foundationmodels::GenerationSchema;

struct Topic {
    std::string label;
    std::vector<std::string> references;

    static GenerationSchema generationSchema();
    static Topic fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const Topic&, const Topic&) = default;
};

struct SubstantiveTopics {
    std::vector<Topic> tags;

    static GenerationSchema generationSchema();
    static SubstantiveTopics fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const SubstantiveTopics&, const SubstantiveTopics&) = default;
};

// The answer: substantiveTopics carrying its tags, or noSubstantiveTopics. On the
// wire {"type": ...} with "value" for the first.
struct Topics {
    std::optional<SubstantiveTopics> substantiveTopics;  // absent: noSubstantiveTopics

    static GenerationSchema generationSchema();
    static Topics fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const Topics&, const Topics&) = default;
};

// The completed payload: isSubstantive and tags, as generated (labels are not
// trimmed or measured, references neither compared with the request nor de-duplicated).
foundation::JsonObject topicFields(const Topics& answer);

}  // namespace topics
