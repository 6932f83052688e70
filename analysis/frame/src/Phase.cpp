/*
 * Translates between Phase values and their wire names through one table of pairs, so both
 * directions agree. An unknown name gives nullopt and a phase missing from the table gives an
 * empty view.
 */
#include <frame/Phase.h>

#include <utility>

namespace analysis {

namespace {
constexpr std::pair<Phase, std::string_view> phaseNames[] = {
    {Phase::extract, "extract"},
    {Phase::synthesize, "synthesize"},
};
}  // namespace

std::optional<Phase> phaseNamed(std::string_view name) {
    for (const auto& [phase, wireName] : phaseNames) {
        if (wireName == name) return phase;
    }
    return std::nullopt;
}

std::string_view phaseName(Phase phase) {
    for (const auto& [candidate, wireName] : phaseNames) {
        if (candidate == phase) return wireName;
    }
    return {};
}

}  // namespace analysis
