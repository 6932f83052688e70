// Calendar access, the calendar list and the occurrence list, all through EventKit.

#include <calendar/TarnelCalendarHelper.h>

#include <calendar/CalendarError.h>
#include <calendar/ConferenceLink.h>

#include <dispatch/Dispatch.h>
#include <foundation/Text.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace calendar {

namespace {

using eventkit::EKAuthorizationStatus;
using eventkit::EKCalendar;
using eventkit::EKEntityType;
using eventkit::EKEvent;
using eventkit::EKEventStore;
using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

// Only full access counts, so write-only, like denied, leads callers to throw permissionRequired.
// Reading the status never prompts.
bool hasFullAccess() {
    return EKEventStore::authorizationStatusForEntityType(EKEntityType::event) == EKAuthorizationStatus::fullAccess;
}

// Decodes the UTF-8 text into Unicode scalars and reports whether any one is a control character.
// This is how identifiers and titles are rejected.
bool hasControlScalar(std::string_view text) {
    for (char32_t scalar : foundation::scalars(text)) {
        if (foundation::contains(foundation::CharacterSet::controlCharacters, scalar)) return true;
    }
    return false;
}

// Milliseconds since 1970, rounded to the nearest whole millisecond, halves away from zero.
std::int64_t milliseconds(eventkit::Date date) {
    // For example, 1.0005 s becomes 1000.5 and rounds to 1001, and -0.0005 s rounds to -1.
    return static_cast<std::int64_t>(std::round(date.timeIntervalSince1970 * 1000.0));
}

// Any status other than these three, such as none, is reported as "unknown".
std::string eventStatus(eventkit::EKEventStatus status) {
    switch (status) {
        case eventkit::EKEventStatus::confirmed: return "confirmed";
        case eventkit::EKEventStatus::tentative: return "tentative";
        case eventkit::EKEventStatus::canceled: return "canceled";
        default: return "unknown";
    }
}

// Either an occurrence date or at least one recurrence rule marks an event as belonging to a
// series.
bool isRecurring(const EKEvent& event) {
    return event.occurrenceDate.has_value() || !event.recurrenceRules.empty();
}

// The requested calendar identifiers: 1 to 32 distinct valid identifiers.
std::vector<std::string> requestedCalendarIds(const JsonObject& request) {
    // Checks run in order: the value is an array, every element is a string, the count is 1 to 32,
    // there are no duplicates, and each identifier is valid. Any failure is invalidRequest.
    const JsonValue* value = request.find("calendarIds");
    if (value == nullptr || !value->isArray()) throw CalendarError::invalidRequest;
    const foundation::JsonArray& elements = value->asArray();
    std::vector<std::string> identifiers;
    for (const JsonValue& element : elements) {
        if (!element.isString()) throw CalendarError::invalidRequest;
        identifiers.push_back(element.asString());
    }
    if (identifiers.empty() || identifiers.size() > maximumRequestedCalendars) throw CalendarError::invalidRequest;
    // Duplicates shrink the set: ["a","b","a"] gives 2 against 3. The views point into
    // identifiers, which outlives the set.
    std::set<std::string_view> distinct(identifiers.begin(), identifiers.end());
    if (distinct.size() != identifiers.size()) throw CalendarError::invalidRequest;
    for (const std::string& identifier : identifiers) {
        if (!TarnelCalendarHelper::validIdentifier(identifier)) throw CalendarError::invalidRequest;
    }
    return identifiers;
}

// A missing key or a non-number throws here. Non-finite values are left to the caller's range
// checks.
double requestedNumber(const JsonObject& request, std::string_view key) {
    const JsonValue* value = request.find(key);
    if (value == nullptr || !value->isNumber()) throw CalendarError::invalidRequest;
    return value->asDouble();
}

}  // namespace

std::string TarnelCalendarHelper::accessStatusString(EKAuthorizationStatus status) {
    switch (status) {
        case EKAuthorizationStatus::notDetermined: return "not-determined";
        case EKAuthorizationStatus::restricted: return "restricted";
        case EKAuthorizationStatus::denied: return "denied";
        case EKAuthorizationStatus::fullAccess: return "full-access";
        case EKAuthorizationStatus::writeOnly: return "write-only";
    }
    // Reached only for a status outside the five cases above.
    return "unavailable";
}

std::string TarnelCalendarHelper::accessStatus() {
    return accessStatusString(EKEventStore::authorizationStatusForEntityType(EKEntityType::event));
}

std::string TarnelCalendarHelper::requestFullAccess() {
    EKAuthorizationStatus status = EKEventStore::authorizationStatusForEntityType(EKEntityType::event);
    // Only a not-determined status prompts; any other status is reported immediately.
    if (status != EKAuthorizationStatus::notDetermined) return accessStatusString(status);
    EKEventStore store;
    // Shared with the completion, which may still run after the wait gave up.
    auto promptOver = std::make_shared<dispatch::DispatchSemaphore>(0);
    // The completion's arguments are ignored. The status is read again afterwards, so the reply
    // reflects the store's actual state.
    store.requestFullAccessToEventsWithCompletion([promptOver](bool, const eventkit::EKError*) {
        promptOver->signal();
    });
    if (promptOver->wait(dispatch::DispatchTime::now() + permissionPromptWait) ==
        dispatch::DispatchTimeoutResult::timedOut) {
        // A prompt still open after 90 seconds is a failure, not a status.
        throw CalendarError::accessFailed;
    }
    return accessStatus();
}

JsonArray TarnelCalendarHelper::calendars() {
    if (!hasFullAccess()) throw CalendarError::permissionRequired;
    EKEventStore store;
    std::vector<EKCalendar> calendars = store.calendarsForEntityType(EKEntityType::event);
    // The limit applies before filtering, so calendars skipped below still count toward the 128.
    if (calendars.size() > maximumCalendars) throw CalendarError::resultLimit;
    JsonArray records;
    for (const EKCalendar& calendar : calendars) {
        // Calendars with an invalid identifier or no usable title are left out silently, not
        // reported as errors.
        if (!validIdentifier(calendar.calendarIdentifier)) continue;
        std::optional<std::string> title = boundedTitle(calendar.title);
        if (!title) continue;
        records.emplace_back(JsonObject{{"id", calendar.calendarIdentifier}, {"title", std::move(*title)}});
    }
    return records;
}

JsonArray TarnelCalendarHelper::occurrences(const JsonObject& request) {
    // The request is checked whole before the permission, so a malformed request is
    // always "invalid-request".
    if (request.size() != 4) throw CalendarError::invalidRequest;
    std::vector<std::string> identifiers = requestedCalendarIds(request);
    double startMs = requestedNumber(request, "startMs");
    double endMs = requestedNumber(request, "endMs");
    // The negated comparisons make NaN fail every test. For example, startMs 0 with endMs
    // 2678400000 (exactly 31 days) passes, and one more millisecond fails.
    if (!std::isfinite(startMs) || !std::isfinite(endMs) || !(startMs >= 0) || !(startMs < endMs) ||
        !(endMs <= latestEndMs) || !(endMs - startMs <= maximumWindowMs)) {
        throw CalendarError::invalidRequest;
    }

    if (!hasFullAccess()) throw CalendarError::permissionRequired;

    EKEventStore store;
    // Holds views into identifiers, which outlives this set.
    std::set<std::string_view> wanted(identifiers.begin(), identifiers.end());
    std::vector<EKCalendar> chosen;
    for (EKCalendar& calendar : store.calendarsForEntityType(EKEntityType::event)) {
        if (wanted.contains(calendar.calendarIdentifier)) chosen.push_back(std::move(calendar));
    }
    // Any requested identifier that the store does not have makes the whole request fail.
    if (chosen.size() < identifiers.size()) throw CalendarError::calendarUnavailable;

    // The window is converted from milliseconds to seconds for the store's dates.
    eventkit::EKPredicate predicate = store.predicateForEventsWithStartDate(
        eventkit::Date{startMs / 1000.0}, eventkit::Date{endMs / 1000.0}, std::move(chosen));
    return occurrenceRecords(store.eventsMatchingPredicate(predicate));
}

// Keeps each record's integer start beside it for sorting. stable_sort leaves events with equal
// starts in the store's order.
JsonArray TarnelCalendarHelper::occurrenceRecords(const std::vector<EKEvent>& events) {
    struct Record {
        std::int64_t startMs;
        JsonObject object;
    };
    std::vector<Record> records;
    for (const EKEvent& event : events) {
        if (event.isAllDay) continue;
        if (!validIdentifier(event.calendar.calendarIdentifier)) continue;
        if (!event.startDate || !event.endDate) continue;
        // The negated test also skips events with NaN dates and zero-length events.
        if (!(event.endDate->timeIntervalSince1970 > event.startDate->timeIntervalSince1970)) continue;
        bool recurring = isRecurring(event);
        std::optional<std::string> seriesId = recordingSeriesIdentifier(
            recurring, event.calendarItemExternalIdentifier, event.calendarItemIdentifier);
        // An event with no valid series identifier is dropped, with no fallback.
        if (!seriesId) continue;

        std::int64_t startMs = milliseconds(*event.startDate);
        // Non-recurring events report 0. Recurring ones use the occurrence date, falling back to
        // the start.
        std::int64_t occurrenceStartMs = recurring ? milliseconds(event.occurrenceDate.value_or(*event.startDate)) : 0;
        std::optional<ConferenceLink> link = meetingLink(event);
        JsonObject record{
            {"calendarId", event.calendar.calendarIdentifier},
            {"seriesId", std::move(*seriesId)},
            {"occurrenceStartMs", occurrenceStartMs},
            {"startMs", startMs},
            {"endMs", milliseconds(*event.endDate)},
            {"title", boundedTitle(event.title).value_or("Untitled event")},
            {"isRecurring", recurring},
            {"identityStatus", recurring ? "review-required" : "stable"},
            {"status", eventStatus(event.status)},
            {"responseStatus", responseStatus(event)},
            {"meetingKey", link ? JsonValue(link->meetingKey) : JsonValue(nullptr)},
            {"joinUrl", link ? JsonValue(link->joinUrl) : JsonValue(nullptr)},
        };
        records.push_back(Record{startMs, std::move(record)});
        // The check follows the push, so 2048 records pass and the 2049th throws.
        if (records.size() > maximumOccurrences) throw CalendarError::resultLimit;
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.startMs < b.startMs; });
    JsonArray result;
    result.reserve(records.size());
    for (Record& record : records) result.emplace_back(std::move(record.object));
    return result;
}

bool TarnelCalendarHelper::validIdentifier(std::string_view text) {
    // The bound is 512 UTF-8 bytes, not characters, and an empty identifier is invalid.
    return !text.empty() && text.size() <= maximumIdentifierBytes && !hasControlScalar(text);
}

std::optional<std::string> TarnelCalendarHelper::boundedTitle(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Trims first, then bounds in UTF-16 code units: 200 characters outside the Basic Multilingual
    // Plane are 400 units and fail.
    std::string title = foundation::trimming(*text, foundation::CharacterSet::whitespacesAndNewlines);
    if (title.empty() || foundation::utf16Length(title) > maximumTitleUnits || hasControlScalar(title)) {
        return std::nullopt;
    }
    return title;
}

std::optional<std::string> TarnelCalendarHelper::recordingSeriesIdentifier(
    bool isRecurring, const std::optional<std::string>& externalIdentifier, const std::string& localIdentifier) {
    // The external identifier is used only for recurring events. If it is invalid, the result is
    // nullopt with no fallback to the "local:" form.
    std::string candidate = isRecurring && externalIdentifier ? *externalIdentifier : "local:" + localIdentifier;
    if (!validIdentifier(candidate)) return std::nullopt;
    return candidate;
}

std::string TarnelCalendarHelper::responseStatus(const EKEvent& event) {
    // An organizer who is the current user counts as accepted whatever the attendee list says.
    // Otherwise the first attendee who is the current user decides.
    if (event.organizer && event.organizer->isCurrentUser) return "accepted";
    for (const eventkit::EKParticipant& attendee : event.attendees) {
        if (!attendee.isCurrentUser) continue;
        switch (attendee.participantStatus) {
            case eventkit::EKParticipantStatus::accepted: return "accepted";
            case eventkit::EKParticipantStatus::declined: return "declined";
            case eventkit::EKParticipantStatus::tentative: return "tentative";
            default: return "unknown";
        }
    }
    return "unknown";
}

}  // namespace calendar
