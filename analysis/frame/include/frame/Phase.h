#pragma once
// The two phases in which the briefs and titles programs work: one part of a
// transcript at a time ("extract"), then the parts' results merged ("synthesize").
// A phase chooses the instructions.

#include <optional>
#include <string_view>

namespace analysis {

enum class Phase { extract, synthesize };

// The phase of a wire value (the case names, case-sensitive), or nullopt.
std::optional<Phase> phaseNamed(std::string_view name);

// The wire value of a phase.
std::string_view phaseName(Phase phase);

}  // namespace analysis
