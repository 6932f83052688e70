#pragma once
// Typed reading of a simulated framework's state file.
//
// Every simulated framework reads its <framework>.json through a StateObject, so a
// wrong value in a test's machine fails the same way everywhere: a std::runtime_error
// that names the file and the key, e.g.
//   "eventkit.json: key 'calendars[1].title' must be a string".
//
// Optional readers treat an absent key and a JSON null alike (nullopt).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <foundation/Json.h>

namespace simulator {

// A read-only view of one JSON object inside a state file. The viewed value must
// outlive the view (views are cheap to copy; nested views share the same value).
class StateObject {
public:
    // The top-level object of <framework>.json. Throws when `value` is not an object.
    StateObject(std::string_view framework, const foundation::JsonValue& value);

    // The state file's name as messages give it ("eventkit.json").
    const std::string& file() const { return file_; }
    // The key's path from the top of the file ("calendars[1].title").
    std::string path(std::string_view key) const;
    const foundation::JsonObject& members() const { return object_->asObject(); }

    // The raw member, or nullptr when absent.
    const foundation::JsonValue* find(std::string_view key) const;
    // Present and not null.
    bool has(std::string_view key) const;

    // Required readers: a missing key is an error ("... key 'x' is missing").
    std::int64_t integer(std::string_view key) const;
    double number(std::string_view key) const;  // an integer or a double
    std::string string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    StateObject object(std::string_view key) const;
    const foundation::JsonArray& array(std::string_view key) const;
    std::vector<StateObject> objects(std::string_view key) const;   // an array of objects
    std::vector<std::string> strings(std::string_view key) const;   // an array of strings

    std::optional<std::int64_t> optionalInteger(std::string_view key) const;
    std::optional<double> optionalNumber(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;
    std::optional<StateObject> optionalObject(std::string_view key) const;
    std::optional<std::vector<StateObject>> optionalObjects(std::string_view key) const;
    std::optional<std::vector<std::string>> optionalStrings(std::string_view key) const;

    // Throws "<file>: key '<path>' <requirement>", for checks beyond the type
    // (object.fail("sampleRate", "must be positive")).
    [[noreturn]] void fail(std::string_view key, std::string_view requirement) const;

    // Throws "<file>: unknown key '<path>'" for a member not in `known`, so a
    // misspelt key in a test's machine does not silently fall back to a default.
    void allowOnlyKeys(std::initializer_list<std::string_view> known) const;

private:
    StateObject(std::string file, std::string prefix, const foundation::JsonValue& value);
    const foundation::JsonValue& required(std::string_view key) const;
    const foundation::JsonValue* present(std::string_view key) const;
    std::int64_t toInteger(std::string_view key, const foundation::JsonValue& value) const;
    double toNumber(std::string_view key, const foundation::JsonValue& value) const;
    std::string toString(std::string_view key, const foundation::JsonValue& value) const;
    bool toBoolean(std::string_view key, const foundation::JsonValue& value) const;
    StateObject toObject(std::string_view key, const foundation::JsonValue& value) const;
    std::vector<StateObject> toObjects(std::string_view key, const foundation::JsonValue& value) const;
    std::vector<std::string> toStrings(std::string_view key, const foundation::JsonValue& value) const;

    std::string file_;
    std::string prefix_;  // "" at the top, else "calendars[1]."
    const foundation::JsonValue* object_;
};

// The value that the string at `key` names, or nullopt when the key is absent. Any
// other string fails, listing the names ("... must be \"a\", \"b\" or \"c\"").
template <typename Value>
std::optional<Value> optionalNamed(const StateObject& object, std::string_view key,
                                   std::initializer_list<std::pair<std::string_view, Value>> names) {
    std::optional<std::string> text = object.optionalString(key);
    if (!text) return std::nullopt;
    std::string choices;
    std::size_t index = 0;
    for (const auto& [name, value] : names) {
        if (*text == name) return value;
        if (index > 0) choices += index + 1 == names.size() ? " or " : ", ";
        choices += '"' + std::string(name) + '"';
        ++index;
    }
    object.fail(key, "must be " + choices);
}

}  // namespace simulator
