#pragma once
// The framework's errors and unavailability reasons name their case. A case this
// layer does not know (one a later system added) keeps its name with the case
// `other`, so that the programs can map it as an unknown case of its type.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace foundationmodels {

// The known cases of one set and their names; `other` is never listed.
template <class Case, std::size_t N>
using CaseNameTable = std::pair<Case, std::string_view>[N];

template <class Case, std::size_t N>
constexpr std::optional<Case> caseNamed(const CaseNameTable<Case, N>& table, std::string_view name) {
    for (const auto& [value, valueName] : table) {
        if (valueName == name) return value;
    }
    return std::nullopt;
}

template <class Case, std::size_t N>
constexpr std::string_view nameOf(const CaseNameTable<Case, N>& table, Case value) {
    for (const auto& [tableValue, valueName] : table) {
        if (tableValue == value) return valueName;
    }
    return "other";
}

// An error with a case of `CaseType` (which has the case `other`) and a description.
template <class CaseType, const auto& names>
class NamedCaseError : public std::runtime_error {
public:
    using Case = CaseType;

    NamedCaseError(Case errorCase, const std::string& description)
        : std::runtime_error(description), case_(errorCase), caseName_(nameOf(errorCase)) {}
    // The case of that name, or `other` keeping the name.
    NamedCaseError(std::string_view caseName, const std::string& description)
        : std::runtime_error(description), case_(caseNamed(caseName).value_or(Case::other)), caseName_(caseName) {}

    Case errorCase() const { return case_; }
    const std::string& caseName() const { return caseName_; }

    static std::optional<Case> caseNamed(std::string_view name) { return foundationmodels::caseNamed(names, name); }
    static std::string_view nameOf(Case errorCase) { return foundationmodels::nameOf(names, errorCase); }

private:
    Case case_;
    std::string caseName_;
};

}  // namespace foundationmodels
