#pragma once
// The calendar program's only error: a reason code that becomes the reply's `reason`.

#include <optional>
#include <string_view>

namespace calendar {

// Thrown as a value (`throw CalendarError::invalidRequest;`) and caught at the entry.
enum class CalendarError {
    invalidRequest,
    permissionRequired,
    calendarUnavailable,
    resultLimit,
    accessFailed,
};

// The reason code written in the reply ("invalid-request", ...).
std::string_view text(CalendarError error);

// The case whose text is `text`; nullopt for any other text.
std::optional<CalendarError> calendarErrorFromText(std::string_view text);

}  // namespace calendar
