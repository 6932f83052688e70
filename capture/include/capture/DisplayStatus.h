#pragma once
// The `display-status` command: how many displays are online, active and asleep.

#include <chrono>
#include <cstdint>
#include <string_view>

#include <foundation/Json.h>

namespace capture {

// Room asked for in each display list; more than displayLimit displays is a failure.
inline constexpr std::uint32_t displayListCapacity = 65;
inline constexpr std::uint32_t displayLimit = 64;

// The display state for `online` displays of which `active` are active and `asleep`
// asleep: "inconsistent", "no-online-displays", "all-displays-asleep",
// "active-displays" or "no-active-displays".
std::string_view displayState(std::uint32_t online, std::uint32_t active, std::uint32_t asleep);

// Queries the displays and returns the display-status record, which has `status`
// "error" when a display list could not be read.
foundation::JsonObject displayStatusRecord(std::chrono::system_clock::time_point observedAt);

// The `display-status` command: writes the record; returns the exit status
// (1 after a failure record, else 0).
int displayStatus();

}  // namespace capture
