#pragma once
// The guided answer types of the chapters program, their schemas, the conversions
// from and to generated content, and the completed payloads.

#include <optional>
#include <string>
#include <vector>

#include <foundation/Json.h>
#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationSchema.h>

namespace chapters {

using foundationmodels::GeneratedContent;
using foundationmodels::GenerationSchema;

struct ChapterBoundary {
    std::string heading;
    std::string startReference;

    static GenerationSchema generationSchema();
    static ChapterBoundary fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const ChapterBoundary&, const ChapterBoundary&) = default;
};

struct SubstantiveChapters {
    std::vector<ChapterBoundary> chapters;

    static GenerationSchema generationSchema();
    static SubstantiveChapters fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const SubstantiveChapters&, const SubstantiveChapters&) = default;
};

struct ContextualSubstantiveChapters {
    bool continuesPrevious = false;
    std::vector<ChapterBoundary> chapters;

    static GenerationSchema generationSchema();
    static ContextualSubstantiveChapters fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const ContextualSubstantiveChapters&, const ContextualSubstantiveChapters&) = default;
};

// The answer to a schema-1 request: substantiveChapters with its chapters, or
// noSubstantiveChapters. On the wire {"type": ..., "value": ...}.
struct Chapters {
    std::optional<SubstantiveChapters> substantiveChapters;  // absent: noSubstantiveChapters

    static Chapters noSubstantive() { return {}; }
    static Chapters substantive(SubstantiveChapters value) { return {std::move(value)}; }

    static GenerationSchema generationSchema();
    static Chapters fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const Chapters&, const Chapters&) = default;
};

// The answer to a schema-2 request, built like Chapters.
struct ContextualChapters {
    std::optional<ContextualSubstantiveChapters> substantiveChapters;  // absent: noSubstantiveChapters

    static ContextualChapters noSubstantive() { return {}; }
    static ContextualChapters substantive(ContextualSubstantiveChapters value) { return {std::move(value)}; }

    static GenerationSchema generationSchema();
    static ContextualChapters fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const ContextualChapters&, const ContextualChapters&) = default;
};

// The completed payload of a schema-1 answer: isSubstantive and chapters, as generated.
foundation::JsonObject chapterFields(const Chapters& answer);
// The completed payload of a schema-2 answer: isSubstantive, continuesPrevious and chapters.
foundation::JsonObject contextualFields(const ContextualChapters& answer);

}  // namespace chapters
