/*
 * Maps each CalendarError case to its reply reason code through one five-entry table, searched
 * linearly in both directions, so a code's spelling is set in one place and text and
 * calendarErrorFromText always agree.
 */
#include <calendar/CalendarError.h>

#include <array>
#include <utility>

namespace calendar {

namespace {

constexpr std::array<std::pair<CalendarError, std::string_view>, 5> texts{{
    {CalendarError::invalidRequest, "invalid-request"},
    {CalendarError::permissionRequired, "permission-required"},
    {CalendarError::calendarUnavailable, "calendar-unavailable"},
    {CalendarError::resultLimit, "result-limit"},
    {CalendarError::accessFailed, "access-failed"},
}};

}  // namespace

std::string_view text(CalendarError error) {
    for (const auto& [candidate, value] : texts) {
        if (candidate == error) return value;
    }
    // A value outside the table's five cases, such as one cast from an integer, is reported as
    // "access-failed".
    return "access-failed";
}

std::optional<CalendarError> calendarErrorFromText(std::string_view value) {
    for (const auto& [candidate, candidateText] : texts) {
        if (candidateText == value) return candidate;
    }
    return std::nullopt;
}

}  // namespace calendar
