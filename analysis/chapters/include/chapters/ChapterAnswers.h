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

// A chapters answer: substantiveChapters carrying its Substantive value, or
// noSubstantiveChapters. On the wire {"type": ...} with "value" for the first.
template <class Substantive>
struct ChaptersChoice {
    std::optional<Substantive> substantiveChapters;  // absent: noSubstantiveChapters

    static ChaptersChoice noSubstantive() { return {}; }
    static ChaptersChoice substantive(Substantive value) { return {std::move(value)}; }

    static GenerationSchema generationSchema();
    static ChaptersChoice fromGeneratedContent(const GeneratedContent& content);
    GeneratedContent generatedContent() const;
    friend bool operator==(const ChaptersChoice&, const ChaptersChoice&) = default;
};

// The answer to a schema-1 request.
using Chapters = ChaptersChoice<SubstantiveChapters>;
// The answer to a schema-2 request.
using ContextualChapters = ChaptersChoice<ContextualSubstantiveChapters>;

// The completed payload of a schema-1 answer: isSubstantive and chapters, as generated.
foundation::JsonObject chapterFields(const Chapters& answer);
// The completed payload of a schema-2 answer: isSubstantive, continuesPrevious and chapters.
foundation::JsonObject contextualFields(const ContextualChapters& answer);

}  // namespace chapters
