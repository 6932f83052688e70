#pragma once
// tarnel-calendar: reports and requests calendar access, lists the event calendars,
// and lists the timed occurrences of chosen calendars with their conference links.
// One JSON command on standard input, one reply line on standard output.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <eventkit/EventKit.h>
#include <foundation/Json.h>

namespace calendar {

// Requests longer than this (bytes) are refused unparsed.
inline constexpr std::size_t maximumRequestBytes = 16384;
// Replies whose serialised text is longer than this (bytes) become "result-limit".
inline constexpr std::size_t maximumReplyBytes = 8388608;
// The reply's schema.
inline constexpr int schemaVersion = 1;
// The number of built-in self-test cases.
inline constexpr int syntheticCases = 13;
// How long the permission prompt may stay open.
inline constexpr std::chrono::seconds permissionPromptWait{90};
// Bounds of the calendar list and of one occurrence listing.
inline constexpr std::size_t maximumCalendars = 128;
inline constexpr std::size_t maximumOccurrences = 2048;
inline constexpr std::size_t maximumRequestedCalendars = 32;
inline constexpr double maximumWindowMs = 2678400000.0;  // 31 days
inline constexpr double latestEndMs = 8.64e15;
// Identifiers (calendar and series) and titles.
inline constexpr std::size_t maximumIdentifierBytes = 512;
inline constexpr std::size_t maximumTitleUnits = 200;

// The program: static members only.
class TarnelCalendarHelper {
public:
    TarnelCalendarHelper() = delete;

    // The entry: answers the command line (and standard input) with one reply line.
    // Returns the exit status.
    static int main(int argc, const char* const* argv);

    // Writes one reply line, or the "result-limit" reply in place of one that is too
    // long; exits with status 1, writing nothing, when the reply cannot be serialised.
    static void emit(const foundation::JsonObject& reply);

    // The built-in fixed cases; throws CalendarError::accessFailed on the first failure.
    static void selfTest();

    // The access status string of the current authorization status (never prompts).
    static std::string accessStatus();
    static std::string accessStatusString(eventkit::EKAuthorizationStatus status);

    // Prompts for full access when the status is not yet determined, waiting at most
    // permissionPromptWait; the access status string afterwards.
    static std::string requestFullAccess();

    // The calendar records ({id, title}) in the store's order.
    static foundation::JsonArray calendars();

    // The occurrence records asked for by a "list-occurrences" request, sorted by start.
    static foundation::JsonArray occurrences(const foundation::JsonObject& request);

    // The occurrence records of fetched events: the skip rules, the bound, the sort.
    static foundation::JsonArray occurrenceRecords(const std::vector<eventkit::EKEvent>& events);

    static bool validIdentifier(std::string_view text);
    static std::optional<std::string> boundedTitle(const std::optional<std::string>& text);
    static std::optional<std::string> recordingSeriesIdentifier(bool isRecurring,
                                                                const std::optional<std::string>& externalIdentifier,
                                                                const std::string& localIdentifier);
    static std::string responseStatus(const eventkit::EKEvent& event);
};

}  // namespace calendar
