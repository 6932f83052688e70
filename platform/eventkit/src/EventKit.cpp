/*
 * Simulates the platform event store on top of the machine's eventkit state. Every call except
 * predicateForEventsWithStartDate reads that state fresh and checks its top-level keys, and each
 * of those calls also appends a JSON entry to the eventkit log. Fetches turn the state's calendars
 * and events into the EventKit structs, and a bad key or value fails with the key's name. The
 * authorization status is the state's raw integer, or, on a machine with no root, a process-wide
 * value guarded by builtinMutex. An access request answers at once on the global queue when the
 * status is decided; otherwise it schedules the prompt's answer on the machine's clock, records
 * the new status and only then runs the completion.
 */
#include <eventkit/EventKit.h>

#include <dispatch/Dispatch.h>
#include <simulator/SimulatedMac.h>
#include <simulator/StateObject.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <utility>

namespace eventkit {

namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;
using simulator::optionalNamed;
using simulator::StateObject;

// Name passed to readState, writeState and every StateObject root; the log calls spell the same
// name out.
constexpr const char* stateName = "eventkit";

// The platform's distant past and distant future (years 1 and 4001).
constexpr double earliestDate = -62135769600.0;
// optionalDate treats both bounds as inclusive, so an endDate of 1e12 lies past latestDate and is
// rejected.
constexpr double latestDate = 64092211200.0;

// never leaves the prompt open: no completion is ever scheduled and the status stays
// notDetermined.
enum class PromptAnswer { granted, denied, never };

struct PermissionPrompt {
    // Without a permissionPrompt object or its answer key, the prompt declines.
    PromptAnswer answer = PromptAnswer::denied;
    // Delay of machine time before the answer is delivered; 0 schedules it straight away on the
    // global queue.
    double afterSeconds = 0;
};

// The built-in machine keeps no files: the answer to its permission prompt lives as
// long as the process does.
std::mutex builtinMutex;
// Empty until a prompt is answered on the built-in machine, and statusOf reports notDetermined
// until then.
std::optional<long> builtinStatus;

std::optional<JsonValue> readStore() {
    // Every caller treats an empty result as a store that holds nothing yet.
    return simulator::readState(stateName);
}

std::optional<Date> optionalDate(const StateObject& object, std::string_view key) {
    std::optional<double> seconds = object.optionalNumber(key);
    if (!seconds) return std::nullopt;
    // The negated form also rejects NaN, because every comparison with NaN is false; infinities
    // fall outside the bounds.
    if (!(*seconds >= earliestDate && *seconds <= latestDate)) {
        object.fail(key, "must be seconds since 1970 between years 1 and 4001");
    }
    return Date{*seconds};
}

long statusOf(const std::optional<JsonValue>& state) {
    // A machine with no root is the built-in one, so the state argument is ignored and only
    // builtinStatus counts.
    if (!simulator::machineRoot()) {
        std::lock_guard lock(builtinMutex);
        return builtinStatus.value_or(static_cast<long>(EKAuthorizationStatus::notDetermined));
    }
    // A machine with no eventkit state has not asked the user yet.
    if (!state) return static_cast<long>(EKAuthorizationStatus::notDetermined);
    StateObject root(stateName, *state);
    // The integer is passed through without a range check, so a stored 9 reaches callers as status
    // 9.
    return static_cast<long>(root.optionalInteger("authorizationStatus").value_or(0));
}

PermissionPrompt promptOf(const StateObject& root) {
    PermissionPrompt prompt;
    std::optional<StateObject> object = root.optionalObject("permissionPrompt");
    if (!object) return prompt;
    // Unknown keys inside permissionPrompt are rejected here, before either value is read.
    object->allowOnlyKeys({"answer", "afterSeconds"});
    prompt.answer = optionalNamed<PromptAnswer>(*object, "answer",
                                                {{"granted", PromptAnswer::granted},
                                                 {"denied", PromptAnswer::denied},
                                                 {"never", PromptAnswer::never}})
                        .value_or(prompt.answer);
    if (std::optional<double> after = object->optionalNumber("afterSeconds")) {
        // !(after >= 0) catches both negatives and NaN; isfinite also rejects +infinity.
        if (!(*after >= 0) || !std::isfinite(*after)) object->fail("afterSeconds", "must be a number of at least 0");
        prompt.afterSeconds = *after;
    }
    return prompt;
}

// Every look at the store checks the machine-wide settings, so a misspelt key or
// answer fails whichever call comes first.
void checkTopLevel(const StateObject& root) {
    // Reads authorizationStatus and the prompt only for their checks and discards the results, so
    // an answer such as "maybe" fails even a status query.
    root.allowOnlyKeys({"authorizationStatus", "permissionPrompt", "calendars", "events"});
    root.optionalInteger("authorizationStatus");
    promptOf(root);
}

std::vector<EKCalendar> calendarsOf(const StateObject& root) {
    std::vector<EKCalendar> calendars;
    // A missing calendars key means no calendars; the array's order is kept as the store's order.
    for (const StateObject& object : root.optionalObjects("calendars").value_or(std::vector<StateObject>{})) {
        object.allowOnlyKeys({"calendarIdentifier", "title"});
        // calendarIdentifier is required; title may be absent and stays nullopt.
        calendars.push_back(EKCalendar{object.string("calendarIdentifier"), object.optionalString("title")});
    }
    return calendars;
}

EKParticipant participantOf(const StateObject& object) {
    object.allowOnlyKeys({"isCurrentUser", "participantStatus"});
    EKParticipant participant;
    participant.isCurrentUser = object.optionalBoolean("isCurrentUser").value_or(false);
    // Any integer is cast into the enum unchecked; an absent status becomes unknown (0).
    participant.participantStatus = static_cast<EKParticipantStatus>(object.optionalInteger("participantStatus").value_or(0));
    return participant;
}

EKRecurrenceRule ruleOf(const StateObject& object) {
    object.allowOnlyKeys({"frequency", "interval"});
    EKRecurrenceRule rule;
    // An absent frequency keeps weekly; a name outside the four fails with the list of allowed
    // names.
    rule.frequency = optionalNamed<EKRecurrenceFrequency>(object, "frequency",
                                                          {{"daily", EKRecurrenceFrequency::daily},
                                                           {"weekly", EKRecurrenceFrequency::weekly},
                                                           {"monthly", EKRecurrenceFrequency::monthly},
                                                           {"yearly", EKRecurrenceFrequency::yearly}})
                         .value_or(rule.frequency);
    if (std::optional<std::int64_t> interval = object.optionalInteger("interval")) {
        // An absent interval keeps 1; 0 or a negative value fails.
        if (*interval < 1) object.fail("interval", "must be at least 1");
        rule.interval = static_cast<long>(*interval);
    }
    return rule;
}

EKEvent eventOf(const StateObject& object, const std::vector<EKCalendar>& calendars) {
    object.allowOnlyKeys({"calendar", "isAllDay", "startDate", "endDate", "title", "occurrenceDate",
                          "recurrenceRules", "calendarItemExternalIdentifier", "calendarItemIdentifier", "status",
                          "organizer", "attendees", "URL", "location", "notes"});
    EKEvent event;
    // The reference must match a calendarIdentifier from calendarsOf; the search stops at the
    // first match, so with duplicated identifiers the first calendar's title is used.
    std::string calendar = object.string("calendar");
    bool found = false;
    for (const EKCalendar& candidate : calendars) {
        if (candidate.calendarIdentifier == calendar) {
            event.calendar = candidate;
            found = true;
            break;
        }
    }
    if (!found) object.fail("calendar", "must be the calendarIdentifier of one of 'calendars'");
    event.isAllDay = object.optionalBoolean("isAllDay").value_or(false);
    // A JSON null counts as absent for these dates, as the no-end event in the fetch test shows.
    event.startDate = optionalDate(object, "startDate");
    event.endDate = optionalDate(object, "endDate");
    event.title = object.optionalString("title");
    event.occurrenceDate = optionalDate(object, "occurrenceDate");
    if (auto rules = object.optionalObjects("recurrenceRules")) {
        for (const StateObject& rule : *rules) event.recurrenceRules.push_back(ruleOf(rule));
    }
    event.calendarItemExternalIdentifier = object.optionalString("calendarItemExternalIdentifier");
    // Required, unlike calendarItemExternalIdentifier, which may be absent.
    event.calendarItemIdentifier = object.string("calendarItemIdentifier");
    // Cast without a range check, as for participant statuses; absent means none (0).
    event.status = static_cast<EKEventStatus>(object.optionalInteger("status").value_or(0));
    if (auto organizer = object.optionalObject("organizer")) event.organizer = participantOf(*organizer);
    if (auto attendees = object.optionalObjects("attendees")) {
        for (const StateObject& attendee : *attendees) event.attendees.push_back(participantOf(attendee));
    }
    event.URL = object.optionalString("URL");
    event.location = object.optionalString("location");
    event.notes = object.optionalString("notes");
    return event;
}

// An event overlaps the window when it starts before the window ends and ends after
// the window starts; a missing date leaves that side open.
bool overlaps(const EKEvent& event, const EKPredicate& predicate) {
    // Window [100, 200): an event starting at 200 fails this check, since 200 < 200 is false. An
    // event of 50..101 passes both checks, while one of 50..100 fails the next. A backwards event
    // of 180..120 passes both.
    if (event.startDate && !(event.startDate->timeIntervalSince1970 < predicate.endDate.timeIntervalSince1970)) {
        return false;
    }
    if (event.endDate && !(event.endDate->timeIntervalSince1970 > predicate.startDate.timeIntervalSince1970)) {
        return false;
    }
    return true;
}

// Records the user's answer where the system keeps it.
void recordStatus(EKAuthorizationStatus status) {
    // The built-in machine keeps the answer only in memory, under the same mutex statusOf takes.
    if (!simulator::machineRoot()) {
        std::lock_guard lock(builtinMutex);
        builtinStatus = static_cast<long>(status);
        return;
    }
    // Read-modify-write, so permissionPrompt, calendars and events survive; only
    // authorizationStatus is replaced.
    std::optional<JsonValue> state = readStore();
    // With no state yet, a new object holding just the status is written.
    JsonValue updated = state ? *state : JsonValue(JsonObject{});
    updated.asObject().set("authorizationStatus", static_cast<long>(status));
    simulator::writeState(stateName, updated);
}

JsonArray identifiersOf(const std::vector<EKCalendar>& calendars) {
    JsonArray identifiers;
    // The log records a predicate's calendars by identifier only, in the predicate's order.
    for (const EKCalendar& calendar : calendars) identifiers.emplace_back(calendar.calendarIdentifier);
    return identifiers;
}

}  // namespace

EKAuthorizationStatus EKEventStore::authorizationStatusForEntityType(EKEntityType) {
    // The log entry is appended before the state is read, so the call is logged even when the read
    // or the check throws.
    simulator::appendLog("eventkit", JsonObject{{"call", "authorizationStatusForEntityType"}, {"entityType", "event"}});
    std::optional<JsonValue> state = readStore();
    // Only the top level is checked; calendars and events are not parsed for a status query.
    if (state) checkTopLevel(StateObject(stateName, *state));
    return static_cast<EKAuthorizationStatus>(statusOf(state));
}

void EKEventStore::requestFullAccessToEventsWithCompletion(AccessCompletion completion) {
    // Here the state is read and checked before logging, so a broken state throws with no log
    // entry.
    std::optional<JsonValue> state = readStore();
    if (state) checkTopLevel(StateObject(stateName, *state));
    long status = statusOf(state);
    // Only notDetermined (0) shows the prompt; any other integer, including ones outside the named
    // values, answers directly.
    bool prompts = status == static_cast<long>(EKAuthorizationStatus::notDetermined);
    simulator::appendLog("eventkit", JsonObject{{"call", "requestFullAccessToEvents"}, {"prompted", prompts}});
    if (!prompts) {
        // Only fullAccess grants; restricted, denied, writeOnly and unknown integers all answer
        // false.
        bool granted = status == static_cast<long>(EKAuthorizationStatus::fullAccess);
        // Even a known answer is delivered on the global queue rather than inside this call.
        dispatch::DispatchQueue::global().async([completion = std::move(completion), granted] {
            completion(granted, nullptr);
        });
        return;
    }
    // checkTopLevel has already parsed the prompt, so this second parse adds no new failure.
    PermissionPrompt prompt = state ? promptOf(StateObject(stateName, *state)) : PermissionPrompt{};
    // The completion is dropped without running, and nothing is recorded.
    if (prompt.answer == PromptAnswer::never) return;
    bool granted = prompt.answer == PromptAnswer::granted;
    // afterSeconds counts machine time: at timeScale 1000 a delay of 2 s passes in about 2 ms of
    // real time.
    dispatch::DispatchTime deadline = dispatch::DispatchTime::now() + std::chrono::duration<double>(prompt.afterSeconds);
    dispatch::DispatchQueue::global().asyncAfter(deadline, [completion = std::move(completion), granted] {
        try {
            // The status is recorded before the completion runs, so a completion that queries the
            // status already sees the answer.
            recordStatus(granted ? EKAuthorizationStatus::fullAccess : EKAuthorizationStatus::denied);
        } catch (const std::exception&) {
            // The prompt is over even when the machine's state could not be updated;
            // the caller's next look at the status reports the broken state.
        }
        // Both paths pass a null error.
        completion(granted, nullptr);
    });
}

std::vector<EKCalendar> EKEventStore::calendarsForEntityType(EKEntityType) const {
    simulator::appendLog("eventkit", JsonObject{{"call", "calendarsForEntityType"}, {"entityType", "event"}});
    std::optional<JsonValue> state = readStore();
    // With no state, the result is an empty list and nothing is checked.
    if (!state) return {};
    StateObject root(stateName, *state);
    checkTopLevel(root);
    return calendarsOf(root);
}

EKPredicate EKEventStore::predicateForEventsWithStartDate(Date startDate, Date endDate,
                                                          std::vector<EKCalendar> calendars) const {
    // Touches neither the store nor the log, so it cannot throw on a broken state and leaves no
    // log entry.
    return EKPredicate{startDate, endDate, std::move(calendars)};
}

std::vector<EKEvent> EKEventStore::eventsMatchingPredicate(const EKPredicate& predicate) const {
    // The predicate is logged before the state is read, together with its calendars' identifiers.
    simulator::appendLog("eventkit", JsonObject{{"call", "eventsMatchingPredicate"},
                                                {"startDate", predicate.startDate.timeIntervalSince1970},
                                                {"endDate", predicate.endDate.timeIntervalSince1970},
                                                {"calendars", identifiersOf(predicate.calendars)}});
    std::optional<JsonValue> state = readStore();
    if (!state) return {};
    StateObject root(stateName, *state);
    checkTopLevel(root);
    // Events resolve their calendar against the store's current calendars, not against the
    // predicate's copies.
    std::vector<EKCalendar> calendars = calendarsOf(root);
    std::vector<EKEvent> events;
    // Every event is parsed, including those the predicate will drop, so a single broken event
    // fails any fetch.
    for (const StateObject& object : root.optionalObjects("events").value_or(std::vector<StateObject>{})) {
        EKEvent event = eventOf(object, calendars);
        bool chosen = false;
        // Calendars match by identifier only; a title carried in the predicate plays no part.
        for (const EKCalendar& calendar : predicate.calendars) {
            if (calendar.calendarIdentifier == event.calendar.calendarIdentifier) {
                chosen = true;
                break;
            }
        }
        // Events that pass keep the events array's order.
        if (chosen && overlaps(event, predicate)) events.push_back(std::move(event));
    }
    return events;
}

}  // namespace eventkit
