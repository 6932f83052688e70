#pragma once
// Wall-clock dates in the ISO 8601 internet form with fractional seconds.

#include <chrono>
#include <string>

namespace foundation {

// "2026-12-17T02:55:23.123Z": UTC, milliseconds truncated toward the past.
std::string iso8601WithFractionalSeconds(std::chrono::system_clock::time_point time);

// Milliseconds since 1970-01-01 UTC.
std::int64_t millisecondsSince1970(std::chrono::system_clock::time_point time);

}  // namespace foundation
