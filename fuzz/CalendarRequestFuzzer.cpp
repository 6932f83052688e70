// The calendar program's request, through its entry on a simulated Mac with full
// access, two calendars and a week of events with conference links: every input
// gets exactly one reply line with the envelope's keys and a known reason; an
// oversized request is invalid; a request in UTF-16 gets the reply the same
// request in UTF-8 gets.

#include "FuzzSupport.h"

#include <calendar/CalendarError.h>
#include <calendar/TarnelCalendarHelper.h>

#include <foundation/Json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using foundation::JsonObject;
using foundation::JsonValue;

// Written to eventkit.json once, before any input runs. It has two calendars and four events: a
// recurring one, an all-day one, one whose start equals its end, and one whose title has
// surrounding whitespace. Links appear in the URL, notes and location fields.
constexpr std::string_view eventStore = R"({
  "authorizationStatus": 3,
  "calendars": [{"calendarIdentifier": "work", "title": "Work"}, {"calendarIdentifier": "home", "title": "Home"}],
  "events": [
    {"calendar": "work", "calendarItemIdentifier": "standup-20260105",
     "calendarItemExternalIdentifier": "standup-series@example", "title": "Daily standup",
     "startDate": 1767603600, "endDate": 1767604500, "occurrenceDate": 1767603600,
     "recurrenceRules": [{"frequency": "daily"}], "attendees": [{"isCurrentUser": true, "participantStatus": 2}],
     "URL": "https://meet.google.com/abc-defg-hij"},
    {"calendar": "work", "calendarItemIdentifier": "offsite", "title": "Offsite", "isAllDay": true,
     "startDate": 1767916800, "endDate": 1768003200},
    {"calendar": "home", "calendarItemIdentifier": "book-club", "title": "Book club",
     "startDate": 1768039200, "endDate": 1768042800, "organizer": {"isCurrentUser": true},
     "notes": "Join: https://us02web.zoom.us/j/84512345678?uname=Ren%E9 or (https://zoom.us/j/84512345678)."},
    {"calendar": "home", "calendarItemIdentifier": "review", "title": "  Review\t", "startDate": 1768039200,
     "endDate": 1768039200, "location": "https://teams.microsoft.com/meet/123456789"}
  ]
})";

// Set once in LLVMFuzzerInitialize and removed at process exit by removeMachine.
std::filesystem::path machine;

void removeMachine() {
    // The error_code overload keeps a failed removal from throwing while the process exits.
    std::error_code ignored;
    std::filesystem::remove_all(machine, ignored);
}

// The only reasons an error reply may give.
const std::string_view reasons[] = {"invalid-request", "permission-required", "calendar-unavailable", "result-limit",
                                    "access-failed"};

std::string reply(std::string_view request) {
    // Runs the entry point with the request as standard input and returns what it writes to
    // standard output. The argv holds only the program name and its terminating null.
    const std::string output = fuzz::withStandardStreams(request, [] {
        const char* arguments[] = {"tarnel-calendar", nullptr};
        // Every request must exit with status 0, even one that gets an error reply.
        fuzz::require(calendar::TarnelCalendarHelper::main(1, arguments) == 0, "the exit status is 0");
    });
    // The single line feed must be the last byte, so the output is exactly one complete line.
    fuzz::require(!output.empty() && output.find('\n') == output.size() - 1, "exactly one reply line");
    return output;
}

void checkEnvelope(const std::string& line, std::size_t requestBytes) {
    const JsonValue value = foundation::parseJson(line);
    const JsonObject& object = value.asObject();
    fuzz::require(*object.find("schemaVersion") == JsonValue(1), "the reply's schema is 1");
    const std::string& status = object.find("status")->asString();
    if (status == "ok") {
        for (const auto& [key, member] : object) {
            fuzz::require(key == "schemaVersion" || key == "status" || key == "access" || key == "calendars" ||
                              key == "occurrences",
                          "an ok reply carries only payload keys");
        }
    } else {
        // An error reply has exactly three keys: schemaVersion, status and reason.
        fuzz::require(status == "error" && object.size() == 3, "an error reply carries its reason alone");
        const std::string& reason = object.find("reason")->asString();
        fuzz::require(std::find(std::begin(reasons), std::end(reasons), reason) != std::end(reasons),
                      "the reason is a known one");
    }
    // Past the size bound, only this exact compact line is accepted.
    if (requestBytes > calendar::maximumRequestBytes) {
        fuzz::require(line == R"({"schemaVersion":1,"status":"error","reason":"invalid-request"})" "\n",
                      "an oversized request is invalid");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp overwrites the XXXXXX in place, so afterwards the array holds the created path.
    char directory[] = "/tmp/tarnel-fuzz-calendar-XXXXXX";
    fuzz::require(mkdtemp(directory) != nullptr, "a machine directory");
    machine = directory;
    std::atexit(removeMachine);
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // input runs.
    std::ofstream(machine / "eventkit.json") << eventStore;
    // The third argument of 1 overwrites any value already in the environment.
    setenv("SIMULATED_MACOS_ROOT", directory, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const std::string line = reply(request);
    checkEnvelope(line, size);

    // Read as UTF-8 (no mark, no zero byte at the start), the same request in
    // UTF-16 within the bound gets the same reply.
    if (request.substr(0, 4).find('\0') == std::string_view::npos && !request.starts_with("\xEF\xBB\xBF")) {
        // When no UTF-16 form is returned, the comparison is skipped.
        const std::optional<std::string> utf16 = fuzz::utf16LittleEndianWithMark(request);
        // The UTF-16 form is longer than the UTF-8 one. Keeping it within the bound stops the
        // oversize rule from changing the reply.
        if (utf16 && utf16->size() <= calendar::maximumRequestBytes) {
            fuzz::require(reply(*utf16) == line, "a UTF-16 request gets the reply of the same request in UTF-8");
        }
    }
    return 0;
}
