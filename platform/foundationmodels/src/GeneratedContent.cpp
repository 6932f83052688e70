#include <foundationmodels/GeneratedContent.h>

#include <foundation/ProcessInfo.h>
#include <foundationmodels/LanguageModelSession.h>

namespace foundationmodels {

std::string GeneratedContent::jsonString() const {
    return foundation::serializeJson(json_, {.sortedKeys = false, .allowFragments = true});
}

void throwConversionFailure(const GeneratedContent& content, const std::string& description) {
    if (foundation::isOperatingSystemAtLeast({27, 0, 0})) {
        throw GeneratedContent::ParsingError(content.jsonString(), description);
    }
    throw LanguageModelSession::GenerationError(LanguageModelSession::GenerationError::Case::decodingFailure,
                                                description);
}

GeneratedContent GeneratedContent::property(std::string_view name) const {
    if (!json_.isObject()) {
        throwConversionFailure(*this, "Expected a structure with the property \"" + std::string(name) + "\"");
    }
    const foundation::JsonValue* value = json_.find(name);
    if (value == nullptr) {
        throwConversionFailure(*this, "Missing property \"" + std::string(name) + "\"");
    }
    return GeneratedContent(*value);
}

std::optional<GeneratedContent> GeneratedContent::optionalProperty(std::string_view name) const {
    if (!json_.isObject()) {
        throwConversionFailure(*this, "Expected a structure with the property \"" + std::string(name) + "\"");
    }
    const foundation::JsonValue* value = json_.find(name);
    if (value == nullptr || value->isNull()) return std::nullopt;
    return GeneratedContent(*value);
}

std::string GeneratedContent::asString() const {
    if (!json_.isString()) throwConversionFailure(*this, "Expected a string");
    return json_.asString();
}

bool GeneratedContent::asBool() const {
    if (!json_.isBoolean()) throwConversionFailure(*this, "Expected a boolean");
    return json_.asBoolean();
}

std::int64_t GeneratedContent::asInteger() const {
    if (!json_.isInteger()) throwConversionFailure(*this, "Expected an integer");
    return json_.asInteger();
}

double GeneratedContent::asNumber() const {
    if (!json_.isNumber()) throwConversionFailure(*this, "Expected a number");
    return json_.asDouble();
}

std::vector<GeneratedContent> GeneratedContent::asElements() const {
    if (!json_.isArray()) throwConversionFailure(*this, "Expected a list");
    std::vector<GeneratedContent> elements;
    for (const foundation::JsonValue& element : json_.asArray()) elements.emplace_back(element);
    return elements;
}

}  // namespace foundationmodels
