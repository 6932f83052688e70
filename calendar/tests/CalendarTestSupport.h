#pragma once
// Shared by the calendar tests: simulated-Mac state builders and a runner that
// drives the tarnel-calendar twin the way the host does.

#include <gtest/gtest.h>

#include <foundation/Json.h>
#include <harness/OneShot.h>
#include <harness/OneShotExpect.h>
#include <harness/TempMachine.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calendar::testing {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;
using namespace std::chrono_literals;

// 2026-01-05 00:00:00 UTC, a Monday, in seconds since 1970.
inline constexpr double monday = 1767571200.0;
inline constexpr double hour = 3600.0;
inline constexpr double day = 86400.0;

inline JsonObject calendarState(std::string identifier, std::optional<std::string> title) {
    JsonObject calendar{{"calendarIdentifier", std::move(identifier)}};
    if (title) calendar.set("title", std::move(*title));
    return calendar;
}

// A timed event of `calendar` from `start` to `end` (seconds since 1970).
inline JsonObject eventState(std::string calendar, std::string identifier, double start, double end) {
    return JsonObject{{"calendar", std::move(calendar)},
                      {"calendarItemIdentifier", std::move(identifier)},
                      {"startDate", start},
                      {"endDate", end}};
}

inline std::string eventKitState(long authorizationStatus, JsonArray calendars = {}, JsonArray events = {}) {
    return foundation::serializeJson(JsonObject{
        {"authorizationStatus", authorizationStatus}, {"calendars", std::move(calendars)}, {"events", std::move(events)}});
}

// The same JSON with keys sorted: replies compare equal whatever their key order.
inline std::string canonical(std::string_view json) {
    return foundation::serializeJson(foundation::parseJson(json), {.sortedKeys = true});
}

struct CalendarRun {
    std::string reply;         // the one reply line, without its line feed
    std::size_t unreadInput;   // bytes of standard input the program never read
};

// Runs the twin on `machine`, writes `input` (at once, or with a chunkSize in pieces
// that each wait for the program to read the one before) and closes standard input.
// Every run must end with exactly one line, exit status 0 and nothing on standard error.
inline CalendarRun runCalendar(const harness::TempMachine& machine, std::string_view input,
                               std::vector<std::string> arguments = {}, std::size_t chunkSize = 0) {
    harness::ProcessOptions options{.arguments = std::move(arguments), .environment = machine.environment()};
    harness::OneShotRun run =
        chunkSize == 0
            ? harness::runOnce(harness::twin("tarnel-calendar"), std::move(options), input, 120s)
            : harness::runOnceInChunks(harness::twin("tarnel-calendar"), std::move(options), input, chunkSize, 20ms,
                                       120s);
    harness::expectCleanExit(run);
    std::string& output = run.output;
    EXPECT_TRUE(!output.empty() && output.back() == '\n') << "the reply ends with a line feed";
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "exactly one line";
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return CalendarRun{std::move(output), run.unreadInputBytes};
}

inline std::string request(const JsonObject& object) {
    return foundation::serializeJson(object);
}

}  // namespace calendar::testing
