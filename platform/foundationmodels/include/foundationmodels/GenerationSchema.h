#pragma once
// Guided-generation schemas as data: object types with ordered properties, choices
// among types, descriptions and the guides that constrain a value. A schema can be
// exported as a JSON-Schema document that a constrained decoder takes.

#include <optional>
#include <string>
#include <vector>

#include <foundation/Json.h>

namespace foundationmodels {

// A constraint on the value of one property.
struct GenerationGuide {
    enum class Kind {
        minimumCount,  // a list has at least `count` elements
        maximumCount,  // a list has at most `count` elements
        constant,      // a string is exactly values[0]
        anyOf,         // a string is one of `values`
    };

    Kind kind = Kind::minimumCount;
    int count = 0;
    std::vector<std::string> values;

    static GenerationGuide minimumCount(int count) { return {Kind::minimumCount, count, {}}; }
    static GenerationGuide maximumCount(int count) { return {Kind::maximumCount, count, {}}; }
    static GenerationGuide constant(std::string value) { return {Kind::constant, 0, {std::move(value)}}; }
    static GenerationGuide anyOf(std::vector<std::string> values) { return {Kind::anyOf, 0, std::move(values)}; }

    friend bool operator==(const GenerationGuide&, const GenerationGuide&) = default;
};

struct GenerationSchemaProperty;

class GenerationSchema {
public:
    enum class Kind { object, anyOf, string, boolean, integer, number, array };
    using Property = GenerationSchemaProperty;

    // An object type with its properties in declaration order.
    static GenerationSchema object(std::string typeName, std::optional<std::string> description,
                                   std::vector<Property> properties);
    // A choice of exactly one of `choices`, in declaration order.
    static GenerationSchema anyOf(std::string typeName, std::optional<std::string> description,
                                  std::vector<GenerationSchema> choices);
    static GenerationSchema string();
    static GenerationSchema boolean();
    static GenerationSchema integer();
    static GenerationSchema number();
    static GenerationSchema array(GenerationSchema element);

    Kind kind() const { return kind_; }
    // The declared type's name (objects and choices); empty for the primitive kinds.
    const std::string& typeName() const { return typeName_; }
    const std::optional<std::string>& description() const { return description_; }
    const std::vector<Property>& properties() const { return properties_; }
    const std::vector<GenerationSchema>& choices() const { return choices_; }
    // The element schema of an array. Only for Kind::array.
    const GenerationSchema& element() const { return elements_.front(); }

    // The JSON-Schema document of this schema: objects with "properties",
    // "required", "additionalProperties" false and "x-order" (the declared order);
    // choices as "anyOf"; guides as "minItems", "maxItems", "const" and "enum";
    // type names as "title". Nested types are written in place.
    foundation::JsonValue jsonSchema() const;

    friend bool operator==(const GenerationSchema&, const GenerationSchema&);

private:
    GenerationSchema() = default;
    static GenerationSchema primitive(Kind kind);

    Kind kind_ = Kind::string;
    std::string typeName_;
    std::optional<std::string> description_;
    std::vector<Property> properties_;
    std::vector<GenerationSchema> choices_;
    std::vector<GenerationSchema> elements_;  // one element for Kind::array
};

// One property of an object type.
struct GenerationSchemaProperty {
    std::string name;
    std::optional<std::string> description;
    GenerationSchema type;
    std::vector<GenerationGuide> guides;
    // An optional property may be absent (or null) in the generated content.
    bool isOptional = false;

    GenerationSchemaProperty(std::string name, std::optional<std::string> description, GenerationSchema type,
                             std::vector<GenerationGuide> guides = {}, bool isOptional = false)
        : name(std::move(name)),
          description(std::move(description)),
          type(std::move(type)),
          guides(std::move(guides)),
          isOptional(isOptional) {}

    friend bool operator==(const GenerationSchemaProperty&, const GenerationSchemaProperty&) = default;
};

}  // namespace foundationmodels
