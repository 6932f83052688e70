#pragma once
// The model's structured answer before it becomes a value of an answer type, and
// the typed reads through which an answer type converts from it.

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>

#include <foundationmodels/GenerationSchema.h>

namespace foundationmodels {

class GeneratedContent {
public:
    // Thrown (from macOS 27) when content cannot be converted to the type being
    // read; carries the content's JSON text and a description.
    class ParsingError : public std::runtime_error {
    public:
        ParsingError(std::string jsonString, const std::string& description)
            : std::runtime_error(description), jsonString_(std::move(jsonString)) {}
        const std::string& jsonString() const { return jsonString_; }
        std::string description() const { return what(); }

    private:
        std::string jsonString_;
    };

    GeneratedContent() = default;
    explicit GeneratedContent(foundation::JsonValue json) : json_(std::move(json)) {}

    // The content as a JSON value, properties in the order generated.
    const foundation::JsonValue& json() const { return json_; }
    // Compact JSON text of the content, properties in the order generated.
    std::string jsonString() const;

    // The value of the named property. Content that is not a structure, or has no
    // such property, is a conversion failure (see throwConversionFailure).
    GeneratedContent property(std::string_view name) const;
    // The named property, or nullopt when it is missing or null; content that is
    // not a structure is a conversion failure.
    std::optional<GeneratedContent> optionalProperty(std::string_view name) const;

    // Typed reads of a property: std::string, bool, std::int64_t, double,
    // std::vector<T> of any of these, or a type that converts from content
    // (a static `fromGeneratedContent`). A value of another kind is a conversion
    // failure.
    template <class T>
    T value(std::string_view propertyName) const {
        return property(propertyName).template as<T>();
    }

    // The value of an optional property, read as value() reads it; nullopt when
    // the property is missing or null.
    template <class T>
    std::optional<T> optionalValue(std::string_view propertyName) const {
        std::optional<GeneratedContent> content = optionalProperty(propertyName);
        if (!content) return std::nullopt;
        return content->template as<T>();
    }

    // This content read as T (the same kinds as value()).
    template <class T>
    T as() const;

    friend bool operator==(const GeneratedContent& a, const GeneratedContent& b) { return a.json_ == b.json_; }

private:
    std::string asString() const;
    bool asBool() const;
    std::int64_t asInteger() const;
    double asNumber() const;
    std::vector<GeneratedContent> asElements() const;

    foundation::JsonValue json_;
};

// Raises the error with which the framework reports content that cannot be
// converted to the requested type: from macOS 27 a GeneratedContent::ParsingError
// carrying the content's JSON text and `description`, before it the
// LanguageModelSession::GenerationError case decodingFailure with `description`.
[[noreturn]] void throwConversionFailure(const GeneratedContent& content, const std::string& description);

// An answer type the model can generate: it declares its schema and converts
// from generated content and back.
template <class T>
concept Generable = requires(const GeneratedContent& content, const T& value) {
    { T::generationSchema() } -> std::same_as<GenerationSchema>;
    { T::fromGeneratedContent(content) } -> std::same_as<T>;
    { value.generatedContent() } -> std::same_as<GeneratedContent>;
};

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
    using Element = T;
};
}  // namespace detail

template <class T>
T GeneratedContent::as() const {
    if constexpr (std::same_as<T, std::string>) {
        return asString();
    } else if constexpr (std::same_as<T, bool>) {
        return asBool();
    } else if constexpr (std::same_as<T, std::int64_t>) {
        return asInteger();
    } else if constexpr (std::same_as<T, double>) {
        return asNumber();
    } else if constexpr (std::same_as<T, GeneratedContent>) {
        return *this;
    } else if constexpr (detail::IsVector<T>::value) {
        T result;
        for (const GeneratedContent& element : asElements()) {
            result.push_back(element.template as<typename detail::IsVector<T>::Element>());
        }
        return result;
    } else {
        return T::fromGeneratedContent(*this);
    }
}

}  // namespace foundationmodels
