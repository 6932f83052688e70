// The simulated event store: its state file, fetches, the permission prompt and its log.

#include <eventkit/EventKit.h>

#include <dispatch/Dispatch.h>
#include <foundation/Json.h>
#include <harness/ScopedMachine.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace eventkit {
namespace {

using namespace std::chrono_literals;
using foundation::JsonValue;

// Each test gets a new machine and store; machine is declared first, so it exists before the store
// is used.
class EventStore : public ::testing::Test {
protected:
    // Asks for full access and waits up to `wait` of the machine's time for the
    // completion: its granted flag, or none when it has not run by then.
    std::optional<bool> requestAccess(std::chrono::duration<double> wait = 60s) {
        // Shared with the completion, so a completion that arrives after a timeout still writes
        // into live memory.
        struct Answer {
            dispatch::DispatchSemaphore over{0};
            bool granted = false;
            bool error = false;
        };
        auto answer = std::make_shared<Answer>();
        store.requestFullAccessToEventsWithCompletion([answer](bool granted, const EKError* error) {
            answer->granted = granted;
            answer->error = error != nullptr;
            answer->over.signal();
        });
        // The wait runs on the machine's clock, so a faster time scale shortens it in real time.
        if (answer->over.wait(dispatch::DispatchTime::now() + wait) == dispatch::DispatchTimeoutResult::timedOut) {
            return std::nullopt;
        }
        // Checked only when the completion ran; a timeout returns before reaching this line.
        EXPECT_FALSE(answer->error) << "the completion reports no error";
        return answer->granted;
    }

    harness::ScopedMachine machine;
    EKEventStore store;
};

TEST_F(EventStore, FreshMacIsUndecidedWithNoCalendars) {
    // A new machine has no eventkit state, so the status is notDetermined and every fetch is
    // empty.
    EXPECT_EQ(EKEventStore::authorizationStatusForEntityType(EKEntityType::event), EKAuthorizationStatus::notDetermined);
    EXPECT_TRUE(store.calendarsForEntityType(EKEntityType::event).empty());
    // An empty calendar list in the predicate would match no event even on a store that held some.
    EXPECT_TRUE(store.eventsMatchingPredicate(store.predicateForEventsWithStartDate(Date{0}, Date{1e9}, {})).empty());
}

TEST_F(EventStore, AnyStatusIntegerIsHandedOut) {
    // 9 lies outside the named enum values, yet it comes back unchanged.
    machine.write("eventkit", R"({"authorizationStatus":9})");
    EXPECT_EQ(static_cast<long>(EKEventStore::authorizationStatusForEntityType(EKEntityType::event)), 9);
}

TEST_F(EventStore, CalendarsInStoreOrder) {
    // The order b, a, c must come back as written, not sorted.
    machine.write("eventkit", R"({"calendars":[{"calendarIdentifier":"b","title":"B"},)"
                              R"({"calendarIdentifier":"a"},{"calendarIdentifier":"c","title":"C"}]})");
    std::vector<EKCalendar> calendars = store.calendarsForEntityType(EKEntityType::event);
    ASSERT_EQ(calendars.size(), 3u);
    EXPECT_EQ(calendars[0].calendarIdentifier, "b");
    EXPECT_EQ(calendars[0].title, "B");
    EXPECT_EQ(calendars[1].calendarIdentifier, "a");
    // An absent title comes back as nullopt, not as an empty string.
    EXPECT_EQ(calendars[1].title, std::nullopt);
    EXPECT_EQ(calendars[2].calendarIdentifier, "c");
}

TEST_F(EventStore, EventCarriesEveryProperty) {
    // Sets every key eventOf allows; the second attendee is an empty object, so it takes every
    // default.
    machine.write("eventkit", R"({"calendars":[{"calendarIdentifier":"work","title":"Work"}],"events":[{)"
        R"("calendar":"work","calendarItemIdentifier":"local-1","calendarItemExternalIdentifier":"ext-1",)"
        R"("isAllDay":false,"startDate":100.5,"endDate":200,"occurrenceDate":100,"title":"Sync",)"
        R"("recurrenceRules":[{"frequency":"monthly","interval":2}],"status":2,)"
        R"("organizer":{"isCurrentUser":false,"participantStatus":2},)"
        R"("attendees":[{"isCurrentUser":true,"participantStatus":4},{}],)"
        R"("URL":"https://zoom.us/j/123456","location":"Room 1","notes":"Bring notes"}]})");
    std::vector<EKEvent> events =
        store.eventsMatchingPredicate(store.predicateForEventsWithStartDate(Date{0}, Date{1000}, store.calendarsForEntityType(EKEntityType::event)));
    ASSERT_EQ(events.size(), 1u);
    const EKEvent& event = events[0];
    EXPECT_EQ(event.calendar.calendarIdentifier, "work");
    EXPECT_EQ(event.calendar.title, "Work");
    EXPECT_EQ(event.calendarItemIdentifier, "local-1");
    EXPECT_EQ(event.calendarItemExternalIdentifier, "ext-1");
    EXPECT_FALSE(event.isAllDay);
    // Fractional seconds survive the trip through the state file.
    EXPECT_EQ(event.startDate, Date{100.5});
    EXPECT_EQ(event.endDate, Date{200});
    EXPECT_EQ(event.occurrenceDate, Date{100});
    EXPECT_EQ(event.title, "Sync");
    ASSERT_EQ(event.recurrenceRules.size(), 1u);
    EXPECT_EQ(event.recurrenceRules[0].frequency, EKRecurrenceFrequency::monthly);
    EXPECT_EQ(event.recurrenceRules[0].interval, 2);
    // The stored status 2 maps to tentative.
    EXPECT_EQ(event.status, EKEventStatus::tentative);
    ASSERT_TRUE(event.organizer.has_value());
    EXPECT_FALSE(event.organizer->isCurrentUser);
    ASSERT_EQ(event.attendees.size(), 2u);
    EXPECT_TRUE(event.attendees[0].isCurrentUser);
    EXPECT_EQ(event.attendees[0].participantStatus, EKParticipantStatus::tentative);
    EXPECT_FALSE(event.attendees[1].isCurrentUser);
    // The empty attendee object gives isCurrentUser false and participantStatus unknown (0).
    EXPECT_EQ(event.attendees[1].participantStatus, EKParticipantStatus::unknown);
    EXPECT_EQ(event.URL, "https://zoom.us/j/123456");
    EXPECT_EQ(event.location, "Room 1");
    EXPECT_EQ(event.notes, "Bring notes");
}

// Which events a fetch returns: the chosen calendars' events overlapping the window
// [100, 200), in store order; a missing date leaves that side open.
TEST_F(EventStore, FetchReturnsOverlappingEventsOfChosenCalendarsInStoreOrder) {
    // The window is [100, 200) over the work calendar only. ends-at-window-start fails because 100
    // > 100 is false. starts-at-window-end fails because 200 < 200 is false. other-calendar lies
    // in home, and no-start-ends-before fails because 90 > 100 is false.
    machine.write("eventkit", R"({"calendars":[{"calendarIdentifier":"work"},{"calendarIdentifier":"home"}],"events":[)"
        R"({"calendar":"work","calendarItemIdentifier":"inside","startDate":150,"endDate":160},)"
        R"({"calendar":"work","calendarItemIdentifier":"ends-at-window-start","startDate":50,"endDate":100},)"
        R"({"calendar":"work","calendarItemIdentifier":"starts-at-window-end","startDate":200,"endDate":300},)"
        R"({"calendar":"work","calendarItemIdentifier":"spans-window","startDate":0,"endDate":1000},)"
        R"({"calendar":"home","calendarItemIdentifier":"other-calendar","startDate":150,"endDate":160},)"
        R"({"calendar":"work","calendarItemIdentifier":"overlaps-start","startDate":50,"endDate":101},)"
        R"({"calendar":"work","calendarItemIdentifier":"zero-length","startDate":150,"endDate":150},)"
        R"({"calendar":"work","calendarItemIdentifier":"backwards","startDate":180,"endDate":120},)"
        R"({"calendar":"work","calendarItemIdentifier":"no-start","endDate":150},)"
        R"({"calendar":"work","calendarItemIdentifier":"no-end","startDate":150,"endDate":null},)"
        R"({"calendar":"work","calendarItemIdentifier":"no-dates"},)"
        R"({"calendar":"work","calendarItemIdentifier":"no-start-ends-before","endDate":90},)"
        R"({"calendar":"work","calendarItemIdentifier":"all-day","isAllDay":true,"startDate":0,"endDate":86400}]})");
    std::vector<EKCalendar> calendars = store.calendarsForEntityType(EKEntityType::event);
    std::vector<EKEvent> events =
        store.eventsMatchingPredicate(store.predicateForEventsWithStartDate(Date{100}, Date{200}, {calendars[0]}));
    std::vector<std::string> identifiers;
    for (const EKEvent& event : events) identifiers.push_back(event.calendarItemIdentifier);
    // zero-length (150..150) and backwards (180..120) pass both overlap checks; all-day (0..86400)
    // spans the whole window.
    EXPECT_EQ(identifiers, (std::vector<std::string>{"inside", "spans-window", "overlaps-start", "zero-length",
                                                     "backwards", "no-start", "no-end", "no-dates", "all-day"}));
}

// One broken state, plus a piece of the error text it must produce.
struct BrokenStateCase {
    const char* name;
    const char* state;
    const char* message;  // part of the error's text
};

// Makes gtest print a failing case by its name rather than by its raw bytes.
void PrintTo(const BrokenStateCase& test, std::ostream* out) { *out << test.name; }

// Derives from EventStore, so every case runs on a new machine.
class BrokenState : public EventStore, public ::testing::WithParamInterface<BrokenStateCase> {};

TEST_P(BrokenState, FailsNamingTheKey) {
    machine.write("eventkit", GetParam().state);
    try {
        // The status query runs first, so top-level faults throw here; faults found only in
        // calendars or events throw from the calls that follow.
        EKEventStore::authorizationStatusForEntityType(EKEntityType::event);
        store.eventsMatchingPredicate(
            store.predicateForEventsWithStartDate(Date{0}, Date{1e9}, store.calendarsForEntityType(EKEntityType::event)));
        // Reached only when none of the three calls threw.
        FAIL() << "the broken state was accepted";
    } catch (const std::runtime_error& error) {
        // Only a substring is required, so the cases name the key rather than the full message.
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// The last argument names each generated test after its case, such as
// States/BrokenState.FailsNamingTheKey/NotJson.
INSTANTIATE_TEST_SUITE_P(States, BrokenState, ::testing::ValuesIn(std::vector<BrokenStateCase>{
    {"NotJson", "{", "eventkit.json"},
    {"MisspeltKey", R"({"calender":[]})", "calender"},
    {"StatusNotAnInteger", R"({"authorizationStatus":"full"})", "authorizationStatus"},
    {"CalendarWithoutIdentifier", R"({"calendars":[{"title":"Work"}]})", "calendarIdentifier"},
    {"EventOfUnknownCalendar", R"({"calendars":[],"events":[{"calendar":"gone","calendarItemIdentifier":"e"}]})",
     "calendar"},
    {"EventDateNotANumber",
     R"({"calendars":[{"calendarIdentifier":"w"}],"events":[{"calendar":"w","calendarItemIdentifier":"e","startDate":"today"}]})",
     "startDate"},
    {"EventDateBeyondTheDistantFuture",
     R"({"calendars":[{"calendarIdentifier":"w"}],"events":[{"calendar":"w","calendarItemIdentifier":"e","endDate":1e12}]})",
     "endDate"},
    {"UnknownRecurrenceFrequency",
     R"({"calendars":[{"calendarIdentifier":"w"}],"events":[{"calendar":"w","calendarItemIdentifier":"e","recurrenceRules":[{"frequency":"hourly"}]}]})",
     R"(recurrenceRules[0].frequency' must be "daily", "weekly", "monthly" or "yearly")"},
    {"UnknownPromptAnswer", R"({"permissionPrompt":{"answer":"maybe"}})",
     R"('permissionPrompt.answer' must be "granted", "denied" or "never")"},
}), [](const ::testing::TestParamInfo<BrokenStateCase>& info) { return info.param.name; });

// Status 0 means the prompt would show, and its broken answer throws during the call, before any
// completion is scheduled.
TEST_F(EventStore, BrokenPromptIsReportedWhenThePromptWouldShow) {
    machine.write("eventkit", R"({"permissionPrompt":{"answer":"maybe"}})");
    EXPECT_THROW(store.requestFullAccessToEventsWithCompletion([](bool, const EKError*) {}), std::runtime_error);
}

// The prompt's answer reaches the completion on another thread and is kept by the system.
TEST_F(EventStore, PromptAnswerIsPersisted) {
    // An explicit status of 0 is notDetermined, so the prompt shows and answers granted.
    machine.write("eventkit", R"({"authorizationStatus":0,"permissionPrompt":{"answer":"granted"},"calendars":[]})");
    EXPECT_EQ(requestAccess(), true);
    EXPECT_EQ(EKEventStore::authorizationStatusForEntityType(EKEntityType::event), EKAuthorizationStatus::fullAccess);
    // Reads the raw state, so the check sees what was written back and not the status query's
    // answer.
    JsonValue state = foundation::parseJson(*machine.read("eventkit"));
    EXPECT_EQ(state.find("authorizationStatus")->asInteger(), 3);
    EXPECT_NE(state.find("permissionPrompt"), nullptr) << "the rest of the state is kept";
}

TEST_F(EventStore, DefaultPromptIsDeclined) {
    // With no state at all, the default prompt declines after 0 s, and denied is recorded.
    EXPECT_EQ(requestAccess(), false);
    EXPECT_EQ(EKEventStore::authorizationStatusForEntityType(EKEntityType::event), EKAuthorizationStatus::denied);
}

TEST_F(EventStore, DecidedStatusAnswersWithoutAPrompt) {
    // The decided status 3 wins over the prompt's denied answer, which is never consulted.
    machine.write("eventkit", R"({"authorizationStatus":3,"permissionPrompt":{"answer":"denied"}})");
    EXPECT_EQ(requestAccess(), true);
    EXPECT_EQ(EKEventStore::authorizationStatusForEntityType(EKEntityType::event), EKAuthorizationStatus::fullAccess);
}

TEST_F(EventStore, NeverAnsweredPromptNeverCompletes) {
    // At scale 1000 the 300 s wait passes in about 300 ms of real time.
    machine.write("machine", R"({"timeScale":1000})");
    machine.write("eventkit", R"({"permissionPrompt":{"answer":"never"}})");
    // nullopt because the completion is never scheduled.
    EXPECT_EQ(requestAccess(300s), std::nullopt);
    // Nothing is recorded when the prompt goes unanswered.
    EXPECT_EQ(EKEventStore::authorizationStatusForEntityType(EKEntityType::event), EKAuthorizationStatus::notDetermined);
}

TEST_F(EventStore, CallsAreLogged) {
    machine.write("eventkit", R"({"authorizationStatus":3,"calendars":[{"calendarIdentifier":"work"}]})");
    EKEventStore::authorizationStatusForEntityType(EKEntityType::event);
    std::vector<EKCalendar> calendars = store.calendarsForEntityType(EKEntityType::event);
    store.eventsMatchingPredicate(store.predicateForEventsWithStartDate(Date{1.5}, Date{2.5}, calendars));
    // Three calls that look at the system log one entry each; predicateForEventsWithStartDate adds
    // none.
    std::vector<std::string> log = machine.log("eventkit");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(foundation::parseJson(log[0]).find("call")->asString(), "authorizationStatusForEntityType");
    EXPECT_EQ(foundation::parseJson(log[1]).find("call")->asString(), "calendarsForEntityType");
    JsonValue fetch = foundation::parseJson(log[2]);
    EXPECT_EQ(fetch.find("call")->asString(), "eventsMatchingPredicate");
    EXPECT_EQ(fetch.find("startDate")->asDouble(), 1.5);
    EXPECT_EQ(fetch.find("endDate")->asDouble(), 2.5);
    // The predicate's calendars are logged by identifier only.
    EXPECT_EQ(fetch.find("calendars")->asArray(), (foundation::JsonArray{"work"}));
}

}  // namespace
}  // namespace eventkit
