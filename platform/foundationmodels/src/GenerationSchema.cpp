#include <foundationmodels/GenerationSchema.h>

namespace foundationmodels {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

GenerationSchema GenerationSchema::object(std::string typeName, std::optional<std::string> description,
                                          std::vector<Property> properties) {
    GenerationSchema schema;
    schema.kind_ = Kind::object;
    schema.typeName_ = std::move(typeName);
    schema.description_ = std::move(description);
    schema.properties_ = std::move(properties);
    return schema;
}

GenerationSchema GenerationSchema::anyOf(std::string typeName, std::optional<std::string> description,
                                         std::vector<GenerationSchema> choices) {
    GenerationSchema schema;
    schema.kind_ = Kind::anyOf;
    schema.typeName_ = std::move(typeName);
    schema.description_ = std::move(description);
    schema.choices_ = std::move(choices);
    return schema;
}

GenerationSchema GenerationSchema::primitive(Kind kind) {
    GenerationSchema schema;
    schema.kind_ = kind;
    return schema;
}

GenerationSchema GenerationSchema::string() { return primitive(Kind::string); }
GenerationSchema GenerationSchema::boolean() { return primitive(Kind::boolean); }
GenerationSchema GenerationSchema::integer() { return primitive(Kind::integer); }
GenerationSchema GenerationSchema::number() { return primitive(Kind::number); }

GenerationSchema GenerationSchema::array(GenerationSchema element) {
    GenerationSchema schema = primitive(Kind::array);
    schema.elements_.push_back(std::move(element));
    return schema;
}

bool operator==(const GenerationSchema& a, const GenerationSchema& b) {
    return a.kind_ == b.kind_ && a.typeName_ == b.typeName_ && a.description_ == b.description_ &&
           a.properties_ == b.properties_ && a.choices_ == b.choices_ && a.elements_ == b.elements_;
}

namespace {

JsonObject schemaObject(const GenerationSchema& schema);

JsonObject propertySchema(const GenerationSchemaProperty& property) {
    JsonObject result = schemaObject(property.type);
    if (property.description) result.set("description", *property.description);
    for (const GenerationGuide& guide : property.guides) {
        switch (guide.kind) {
            case GenerationGuide::Kind::minimumCount:
                result.set("minItems", guide.count);
                break;
            case GenerationGuide::Kind::maximumCount:
                result.set("maxItems", guide.count);
                break;
            case GenerationGuide::Kind::constant:
                result.set("const", guide.values.empty() ? std::string() : guide.values.front());
                break;
            case GenerationGuide::Kind::anyOf: {
                JsonArray values;
                for (const std::string& value : guide.values) values.emplace_back(value);
                result.set("enum", std::move(values));
                break;
            }
        }
    }
    if (property.isOptional) {
        return JsonObject{{"anyOf", JsonArray{JsonValue(std::move(result)), JsonObject{{"type", "null"}}}}};
    }
    return result;
}

JsonObject schemaObject(const GenerationSchema& schema) {
    JsonObject result;
    switch (schema.kind()) {
        case GenerationSchema::Kind::object: {
            result.set("type", "object");
            result.set("title", schema.typeName());
            if (schema.description()) result.set("description", *schema.description());
            JsonObject properties;
            JsonArray required;
            JsonArray order;
            for (const GenerationSchemaProperty& property : schema.properties()) {
                properties.set(property.name, propertySchema(property));
                if (!property.isOptional) required.emplace_back(property.name);
                order.emplace_back(property.name);
            }
            result.set("properties", std::move(properties));
            result.set("required", std::move(required));
            result.set("x-order", std::move(order));
            result.set("additionalProperties", false);
            break;
        }
        case GenerationSchema::Kind::anyOf: {
            result.set("title", schema.typeName());
            if (schema.description()) result.set("description", *schema.description());
            JsonArray choices;
            for (const GenerationSchema& choice : schema.choices()) choices.emplace_back(schemaObject(choice));
            result.set("anyOf", std::move(choices));
            break;
        }
        case GenerationSchema::Kind::string:
            result.set("type", "string");
            break;
        case GenerationSchema::Kind::boolean:
            result.set("type", "boolean");
            break;
        case GenerationSchema::Kind::integer:
            result.set("type", "integer");
            break;
        case GenerationSchema::Kind::number:
            result.set("type", "number");
            break;
        case GenerationSchema::Kind::array:
            result.set("type", "array");
            result.set("items", schemaObject(schema.element()));
            break;
    }
    return result;
}

}  // namespace

foundation::JsonValue GenerationSchema::jsonSchema() const { return schemaObject(*this); }

}  // namespace foundationmodels
