#pragma once
// Name tables of the error cases and unavailability reasons.

#include <optional>
#include <string_view>
#include <utility>

namespace foundationmodels::detail {

template <class Case, std::size_t N>
std::optional<Case> caseNamed(const std::pair<Case, std::string_view> (&table)[N], std::string_view name) {
    for (const auto& [value, valueName] : table) {
        if (valueName == name) return value;
    }
    return std::nullopt;
}

template <class Case, std::size_t N>
std::string_view nameOf(const std::pair<Case, std::string_view> (&table)[N], Case value) {
    for (const auto& [tableValue, valueName] : table) {
        if (tableValue == value) return valueName;
    }
    return "other";
}

}  // namespace foundationmodels::detail
