#pragma once
// EventKit: the event store, its authorization, calendars, event predicates and events.
//
// The store is the simulated Mac's (eventkit.json, see docs/simulated-mac.md): every
// store call reads the state at the moment of the call, the permission prompt writes
// back the status the user chose, and each call is appended to eventkit.log.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace eventkit {

// A moment as seconds since 1970-01-01 UTC. The store's dates lie between the
// platform's distant past and distant future (years 1 and 4001).
struct Date {
    double timeIntervalSince1970 = 0;
    friend bool operator==(Date, Date) = default;
};

enum class EKEntityType { event = 0 };

// The store hands out any integer it holds; the named values are EventKit's.
enum class EKAuthorizationStatus : long {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    fullAccess = 3,
    writeOnly = 4,
};

enum class EKEventStatus : long { none = 0, confirmed = 1, tentative = 2, canceled = 3 };

enum class EKParticipantStatus : long {
    unknown = 0,
    pending = 1,
    accepted = 2,
    declined = 3,
    tentative = 4,
    delegated = 5,
    completed = 6,
    inProcess = 7,
};

enum class EKRecurrenceFrequency : long { daily = 0, weekly = 1, monthly = 2, yearly = 3 };

struct EKCalendar {
    std::string calendarIdentifier;
    std::optional<std::string> title;
};

struct EKParticipant {
    bool isCurrentUser = false;
    EKParticipantStatus participantStatus = EKParticipantStatus::unknown;
};

struct EKRecurrenceRule {
    EKRecurrenceFrequency frequency = EKRecurrenceFrequency::weekly;
    long interval = 1;
};

// One event, or one occurrence of a recurring series.
struct EKEvent {
    bool isAllDay = false;
    EKCalendar calendar;
    std::optional<Date> startDate;
    std::optional<Date> endDate;
    std::optional<std::string> title;
    std::optional<Date> occurrenceDate;
    std::vector<EKRecurrenceRule> recurrenceRules;
    std::optional<std::string> calendarItemExternalIdentifier;
    std::string calendarItemIdentifier;
    EKEventStatus status = EKEventStatus::none;
    std::optional<EKParticipant> organizer;
    std::vector<EKParticipant> attendees;
    std::optional<std::string> URL;  // the event's URL as an absolute URL string
    std::optional<std::string> location;
    std::optional<std::string> notes;
};

// Which events a fetch returns: those of `calendars` that overlap [startDate, endDate).
struct EKPredicate {
    Date startDate;
    Date endDate;
    std::vector<EKCalendar> calendars;
};

struct EKError {
    long code = 0;
    std::string localizedDescription;
};

// The store. Each call that looks at the system may throw std::runtime_error when the
// simulated Mac's state cannot be read.
class EKEventStore {
public:
    using AccessCompletion = std::function<void(bool granted, const EKError* error)>;

    EKEventStore() = default;

    // The current status, read without any prompt.
    static EKAuthorizationStatus authorizationStatusForEntityType(EKEntityType type);

    // When the status is not determined, shows the permission prompt; the completion
    // runs on another thread once the prompt is over (it may never run when the
    // prompt is never answered). Otherwise the completion runs at once on another
    // thread with the current answer.
    void requestFullAccessToEventsWithCompletion(AccessCompletion completion);

    // Every event calendar, in the store's order.
    std::vector<EKCalendar> calendarsForEntityType(EKEntityType type) const;

    EKPredicate predicateForEventsWithStartDate(Date startDate, Date endDate,
                                                std::vector<EKCalendar> calendars) const;

    // The events of the predicate's calendars that overlap its window, in the store's order.
    std::vector<EKEvent> eventsMatchingPredicate(const EKPredicate& predicate) const;
};

}  // namespace eventkit
