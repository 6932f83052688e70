/*
 * Builds the generation schema for a value that is either an empty case or a case carrying a
 * value. Each case becomes its own object type with a constant "type" discriminator, and the value
 * case also gets a "value" property holding the given schema. The two forms are joined with anyOf
 * under typeName. unexpectedType formats the message for a discriminator that matches neither
 * case.
 */
#include <frame/DiscriminatedChoice.h>

namespace analysis {

using foundationmodels::GenerationGuide;
using foundationmodels::GenerationSchema;
using Property = GenerationSchema::Property;

namespace {
// The nested type of a case's object form: "Discriminated" and the capitalised case name.
std::string formName(std::string_view caseName) {
    std::string name(caseName);
    // Only an ASCII lowercase first letter is raised; e.g. "none" gives "DiscriminatedNone", and
    // an empty name gives just "Discriminated".
    if (!name.empty() && name.front() >= 'a' && name.front() <= 'z') {
        name.front() = static_cast<char>(name.front() - 'a' + 'A');
    }
    return "Discriminated" + name;
}

Property discriminator(std::string_view caseName) {
    return Property("type", std::nullopt, GenerationSchema::string(),
                    {GenerationGuide::constant(std::string(caseName))});
}
}  // namespace

GenerationSchema DiscriminatedChoice::generationSchema(GenerationSchema valueSchema) const {
    const std::string text(description);
    GenerationSchema emptyForm = GenerationSchema::object(formName(emptyCase), text, {discriminator(emptyCase)});
    GenerationSchema valueForm =
        GenerationSchema::object(formName(valueCase), text,
                                 {discriminator(valueCase), Property("value", std::nullopt, std::move(valueSchema))});
    return GenerationSchema::anyOf(std::string(typeName), text, {std::move(emptyForm), std::move(valueForm)});
}

std::string DiscriminatedChoice::unexpectedType(const std::string& type) const {
    return "Unexpected type \"" + type + "\" while reading " + std::string(typeName) + ".";
}

}  // namespace analysis
