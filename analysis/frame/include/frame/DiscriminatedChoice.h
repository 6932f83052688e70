#pragma once
// Answer types that are a choice of two cases, one carrying nothing (such as
// noSubstantiveChapters) and one carrying a value (such as substantiveChapters).
// The model answers a case as an object with the discriminator `type` and, for the
// value case, `value`; each object form is a nested type named "Discriminated"
// followed by the case name with a capital first letter. The schema lists the
// empty case first, and the choice and both forms carry the same description.

#include <optional>
#include <string>
#include <string_view>

#include <foundation/Json.h>
#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationSchema.h>

namespace analysis {

struct DiscriminatedChoice {
    std::string_view typeName;
    std::string_view description;
    std::string_view emptyCase;
    std::string_view valueCase;

    // The choice's schema with `valueSchema` as the value case's `value`.
    foundationmodels::GenerationSchema generationSchema(foundationmodels::GenerationSchema valueSchema) const;

    // The case of `content`: nullopt for the empty case (its other properties are
    // ignored), the `value` read as Value for the value case. Any other `type` is a
    // conversion failure whose description begins "Unexpected type ".
    template <class Value>
    std::optional<Value> read(const foundationmodels::GeneratedContent& content) const {
        const std::string type = content.value<std::string>("type");
        if (type == emptyCase) return std::nullopt;
        if (type == valueCase) return content.value<Value>("value");
        foundationmodels::throwConversionFailure(content, unexpectedType(type));
    }

    // The content of a case: {"type": emptyCase}, or {"type": valueCase, "value": ...}.
    template <class Value>
    foundationmodels::GeneratedContent generatedContent(const std::optional<Value>& value) const {
        if (!value) return foundationmodels::GeneratedContent(foundation::JsonObject{{"type", emptyCase}});
        return foundationmodels::GeneratedContent(
            foundation::JsonObject{{"type", valueCase}, {"value", value->generatedContent().json()}});
    }

private:
    std::string unexpectedType(const std::string& type) const;
};

}  // namespace analysis
