// The tarnel-calendar twin driven as the host drives it: one request, one reply line.

#include "CalendarTestSupport.h"

#include <foundation/Bundle.h>

#include <algorithm>
#include <cmath>

namespace calendar::testing {
namespace {

// The exact error replies the cases expect, one per reason, each with schema version 1.
constexpr const char* invalidRequest = R"({"schemaVersion":1,"status":"error","reason":"invalid-request"})";
constexpr const char* accessFailed = R"({"schemaVersion":1,"status":"error","reason":"access-failed"})";
constexpr const char* permissionRequired = R"({"schemaVersion":1,"status":"error","reason":"permission-required"})";
constexpr const char* resultLimit = R"({"schemaVersion":1,"status":"error","reason":"result-limit"})";

// Authorization status numbers written into the store state; 1 (restricted) and out-of-range
// values appear inline in the cases.
constexpr long notDetermined = 0;
constexpr long denied = 2;
constexpr long fullAccess = 3;
constexpr long writeOnly = 4;

// A request of `size` bytes: `json` padded with blanks.
std::string padded(std::string json, std::size_t size) {
    // The result has exactly `size` bytes when `size` is at least the JSON's length, as in 16384
    // and 16385 for the request bound.
    json.append(size - json.size(), ' ');
    return json;
}

// ASCII text in UTF-16 (width 2) or UTF-32 (width 4) of the given byte order,
// after a byte-order mark when asked.
std::string widened(std::string_view ascii, std::size_t width, bool bigEndian, bool mark) {
    // Each ASCII byte becomes one code unit of `width` bytes, so the output is width × length
    // bytes, plus width more for the mark.
    std::string out;
    const auto append = [&](unsigned unit) {
        for (std::size_t i = 0; i < width; ++i) {
            // Big-endian puts the high byte first: '{' (0x7B) at width 2 is 00 7B, and
            // little-endian is 7B 00.
            const std::size_t shift = 8 * (bigEndian ? width - 1 - i : i);
            out.push_back(static_cast<char>((unit >> shift) & 0xFF));
        }
    };
    // U+FEFF written in the chosen byte order is the byte-order mark.
    if (mark) append(0xFEFF);
    for (const char c : ascii) append(static_cast<unsigned char>(c));
    return out;
}

// The values go into the request untouched, so cases can send wrong types such as a string start
// or a boolean end.
std::string occurrencesRequest(JsonArray calendarIds, JsonValue startMs, JsonValue endMs) {
    return request(JsonObject{{"command", "list-occurrences"},
                              {"calendarIds", std::move(calendarIds)},
                              {"startMs", std::move(startMs)},
                              {"endMs", std::move(endMs)}});
}

// Distinct names "calendar-0", "calendar-1", … that the store never holds. So 32 of them pass
// validation and end in calendar-unavailable, while 33 are refused as invalid.
JsonArray manyIdentifiers(std::size_t count) {
    JsonArray identifiers;
    for (std::size_t i = 0; i < count; ++i) identifiers.emplace_back("calendar-" + std::to_string(i));
    return identifiers;
}

// monday and day are in seconds, and requests carry milliseconds, hence the factor 1000.
const double mondayMs = monday * 1000;
// One week on "work" from monday. The store is then asked for monday to monday + 7 days in
// seconds, as OccurrencesOfAWeek checks.
const std::string aWeek = occurrencesRequest({"work"}, mondayMs, mondayMs + 7 * day * 1000);

// ---------------------------------------------------------------------------
// The request protocol: one row per request, on a store with the calendars
// "work" and "home" and the given authorization status.

struct RequestCase {
    // Used as the gtest parameter name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Written as the store state's authorizationStatus.
    long authorizationStatus;
    // Arguments after the program name; an empty list means a plain request run.
    std::vector<std::string> arguments;
    // Sent on standard input byte for byte, so padding and wide encodings reach the program
    // unchanged.
    std::string input;
    std::string expected;
};

// gtest prints parameters through this overload, so failure messages show the case name instead of
// the raw bytes.
void PrintTo(const RequestCase& test, std::ostream* out) { *out << test.name; }

class CalendarRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(CalendarRequest, AnswersWithOneReplyLine) {
    const RequestCase& test = GetParam();
    harness::TempMachine machine;
    // Every case has the calendars "work" and "home"; only the authorization status varies.
    machine.write("eventkit", eventKitState(test.authorizationStatus,
                                            {calendarState("work", "Work"), calendarState("home", "Home")}));
    CalendarRun run = runCalendar(machine, test.input, test.arguments);
    // The raw reply is streamed on failure for context.
    EXPECT_EQ(canonical(run.reply), canonical(test.expected)) << run.reply;
}

// Bounds these rows pin down: 16384 request bytes pass and 16385 fail, counted on the bytes
// received. UTF-16 with a mark padded to 8191 characters is 2 + 2 × 8191 = 16384 bytes, and 8193
// unmarked characters are 16386. At most 32 calendar identifiers, none empty, none with a control
// character, and 513 bytes is refused. Start must be below end and not negative. End may be at
// most 8.64e15, and the window at most 2678400000 ms, which is 31 days. Non-JSON and a top-level
// string end as access-failed, because they fail in parsing and not in the request checks.
const RequestCase requestCases[] = {
    // Reading and parsing.
    {"EmptyInputIsNotJson", fullAccess, {}, "", accessFailed},
    {"TopLevelArray", fullAccess, {}, "[]", invalidRequest},
    {"TopLevelString", fullAccess, {}, R"("get-access")", accessFailed},
    {"NotJson", fullAccess, {}, "get-access", accessFailed},
    {"EmptyObject", fullAccess, {}, "{}", invalidRequest},
    {"CommandNotAString", fullAccess, {}, R"({"command":1})", invalidRequest},
    {"NoCommand", fullAccess, {}, R"({"verb":"get-access"})", invalidRequest},
    {"CommandInCapitals", fullAccess, {}, R"({"command":"GET-ACCESS"})", invalidRequest},
    {"UnknownCommand", fullAccess, {}, R"({"command":"list-events"})", invalidRequest},
    {"ExactlyTheRequestLimit", writeOnly, {}, padded(R"({"command":"get-access"})", 16384),
     R"({"schemaVersion":1,"status":"ok","access":"write-only"})"},
    {"OneByteOverTheRequestLimit", writeOnly, {}, padded(R"({"command":"get-access"})", 16385), invalidRequest},
    // UTF-16 and UTF-32 requests are answered as in UTF-8; the bound counts the bytes received.
    {"Utf16LittleEndianWithMark", fullAccess, {}, widened(R"({"command":"list-calendars"})", 2, false, true),
     R"({"schemaVersion":1,"status":"ok","calendars":[{"id":"work","title":"Work"},{"id":"home","title":"Home"}]})"},
    {"Utf32BigEndian", writeOnly, {}, widened(R"({"command":"get-access"})", 4, true, false),
     R"({"schemaVersion":1,"status":"ok","access":"write-only"})"},
    {"Utf16ExactlyTheRequestLimitInBytes", writeOnly, {},
     widened(padded(R"({"command":"get-access"})", 8191), 2, true, true),
     R"({"schemaVersion":1,"status":"ok","access":"write-only"})"},
    {"Utf16OverTheRequestLimitInBytes", writeOnly, {}, widened(padded(R"({"command":"get-access"})", 8193), 2, false, false),
     invalidRequest},
    // The command line.
    {"SelfTestWithAnotherArgument", fullAccess, {"--self-test", "x"}, R"({"command":"get-access"})", invalidRequest},
    {"OtherArgument", fullAccess, {"--selftest"}, R"({"command":"get-access"})", invalidRequest},
    {"TwoOtherArguments", fullAccess, {"get-access", "now"}, R"({"command":"get-access"})", invalidRequest},
    // The four commands without further keys.
    {"GetAccessWithAFurtherKey", fullAccess, {}, R"({"command":"get-access","verbose":true})", invalidRequest},
    {"RequestFullAccessWithAFurtherKey", fullAccess, {}, R"({"command":"request-full-access","x":1})", invalidRequest},
    {"ListCalendarsWithAFurtherKey", fullAccess, {}, R"({"command":"list-calendars","x":1})", invalidRequest},
    {"AccessAndCalendarsWithAFurtherKey", fullAccess, {}, R"({"command":"access-and-calendars","x":1})",
     invalidRequest},
    // Access status strings.
    {"NotDetermined", notDetermined, {}, R"({"command":"get-access"})",
     R"({"schemaVersion":1,"status":"ok","access":"not-determined"})"},
    {"Restricted", 1, {}, R"({"command":"get-access"})", R"({"schemaVersion":1,"status":"ok","access":"restricted"})"},
    {"Denied", denied, {}, R"({"command":"get-access"})", R"({"schemaVersion":1,"status":"ok","access":"denied"})"},
    {"FullAccess", fullAccess, {}, R"({"command":"get-access"})",
     R"({"schemaVersion":1,"status":"ok","access":"full-access"})"},
    {"WriteOnly", writeOnly, {}, R"({"command":"get-access"})",
     R"({"schemaVersion":1,"status":"ok","access":"write-only"})"},
    {"UnknownStatusIsUnavailable", 7, {}, R"({"command":"get-access"})",
     R"({"schemaVersion":1,"status":"ok","access":"unavailable"})"},
    {"NegativeStatusIsUnavailable", -1, {}, R"({"command":"get-access"})",
     R"({"schemaVersion":1,"status":"ok","access":"unavailable"})"},
    {"RequestFullAccessWhenAlreadyDecided", denied, {}, R"({"command":"request-full-access"})",
     R"({"schemaVersion":1,"status":"ok","access":"denied"})"},
    // Calendars need full access; the combined command never fails for lack of it.
    {"ListCalendars", fullAccess, {}, R"({"command":"list-calendars"})",
     R"({"schemaVersion":1,"status":"ok","calendars":[{"id":"work","title":"Work"},{"id":"home","title":"Home"}]})"},
    {"ListCalendarsWriteOnly", writeOnly, {}, R"({"command":"list-calendars"})", permissionRequired},
    {"ListCalendarsNotDetermined", notDetermined, {}, R"({"command":"list-calendars"})", permissionRequired},
    {"AccessAndCalendarsWithFullAccess", fullAccess, {}, R"({"command":"access-and-calendars"})",
     R"({"schemaVersion":1,"status":"ok","access":"full-access",)"
     R"("calendars":[{"id":"work","title":"Work"},{"id":"home","title":"Home"}]})"},
    {"AccessAndCalendarsWriteOnly", writeOnly, {}, R"({"command":"access-and-calendars"})",
     R"({"schemaVersion":1,"status":"ok","access":"write-only"})"},
    {"AccessAndCalendarsDenied", denied, {}, R"({"command":"access-and-calendars"})",
     R"({"schemaVersion":1,"status":"ok","access":"denied"})"},
    // list-occurrences: the request is checked before the permission.
    {"OccurrencesWithAFifthKeyWithoutAccess", denied, {},
     R"({"command":"list-occurrences","calendarIds":["work"],"startMs":0,"endMs":1000,"limit":5})", invalidRequest},
    {"OccurrencesWithAFifthKeyWithAccess", fullAccess, {},
     R"({"command":"list-occurrences","calendarIds":["work"],"startMs":0,"endMs":1000,"limit":5})", invalidRequest},
    {"OccurrencesWithThreeKeys", fullAccess, {}, R"({"command":"list-occurrences","calendarIds":["work"],"startMs":0})",
     invalidRequest},
    {"OccurrencesWithoutCalendarIds", fullAccess, {},
     R"({"command":"list-occurrences","calendars":["work"],"startMs":0,"endMs":1000})", invalidRequest},
    {"CalendarIdsNotAnArray", fullAccess, {},
     R"({"command":"list-occurrences","calendarIds":"work","startMs":0,"endMs":1000})", invalidRequest},
    {"NoCalendarIds", fullAccess, {}, occurrencesRequest({}, 0, 1000), invalidRequest},
    {"ThirtyTwoCalendarIds", fullAccess, {}, occurrencesRequest(manyIdentifiers(32), 0, 1000),
     R"({"schemaVersion":1,"status":"error","reason":"calendar-unavailable"})"},
    {"ThirtyThreeCalendarIds", fullAccess, {}, occurrencesRequest(manyIdentifiers(33), 0, 1000), invalidRequest},
    {"DuplicateCalendarId", fullAccess, {}, occurrencesRequest({"work", "work"}, 0, 1000), invalidRequest},
    {"NumberAmongCalendarIds", fullAccess, {}, occurrencesRequest({"work", 7}, 0, 1000), invalidRequest},
    {"CalendarIdOf513Bytes", fullAccess, {}, occurrencesRequest({std::string(513, 'w')}, 0, 1000), invalidRequest},
    {"CalendarIdWithControlCharacter", fullAccess, {}, occurrencesRequest({"wo\x01rk"}, 0, 1000), invalidRequest},
    {"EmptyCalendarId", fullAccess, {}, occurrencesRequest({""}, 0, 1000), invalidRequest},
    {"StartNotANumber", fullAccess, {}, occurrencesRequest({"work"}, "0", 1000), invalidRequest},
    {"EndIsABoolean", fullAccess, {}, occurrencesRequest({"work"}, 0, true), invalidRequest},
    {"StartEqualsEnd", fullAccess, {}, occurrencesRequest({"work"}, 1000, 1000), invalidRequest},
    {"StartAfterEnd", fullAccess, {}, occurrencesRequest({"work"}, 2000, 1000), invalidRequest},
    {"NegativeStart", fullAccess, {}, occurrencesRequest({"work"}, -1, 1000), invalidRequest},
    {"EndBeyondTheLatest", fullAccess, {}, occurrencesRequest({"work"}, 8.64e15 - 1000, 8.64e15 + 1), invalidRequest},
    {"WindowOneMillisecondOver31Days", fullAccess, {}, occurrencesRequest({"work"}, 0, 2678400001.0), invalidRequest},
    {"LongestWindowEndingAtTheLatest", fullAccess, {},
     occurrencesRequest({"work"}, 8.64e15 - 2678400000.0, 8.64e15), R"({"schemaVersion":1,"status":"ok","occurrences":[]})"},
    {"FractionalMilliseconds", fullAccess, {}, occurrencesRequest({"work"}, 0.5, 1000.25),
     R"({"schemaVersion":1,"status":"ok","occurrences":[]})"},
    {"ValidRequestWriteOnly", writeOnly, {}, aWeek, permissionRequired},
    {"ValidRequestNotDetermined", notDetermined, {}, aWeek, permissionRequired},
    {"OneOfTwoCalendarsMissing", fullAccess, {}, occurrencesRequest({"work", "gone"}, 0, 1000),
     R"({"schemaVersion":1,"status":"error","reason":"calendar-unavailable"})"},
    {"CalendarIdsCompareExactly", fullAccess, {}, occurrencesRequest({"Work"}, 0, 1000),
     R"({"schemaVersion":1,"status":"error","reason":"calendar-unavailable"})"},
};

// The generator turns each case's name into the test name, which gtest needs to be unique and an
// identifier.
INSTANTIATE_TEST_SUITE_P(Requests, CalendarRequest, ::testing::ValuesIn(requestCases),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(CalendarProcess, OversizeRequestIsNotReadToItsEnd) {
    harness::TempMachine machine;
    std::string input = padded(R"({"command":"get-access"})", 20000);
    CalendarRun run = runCalendar(machine, input);
    EXPECT_EQ(canonical(run.reply), canonical(invalidRequest));
    // Only the bound plus one, 16385 bytes, is read, so 20000 − 16385 = 3615 bytes stay on
    // standard input.
    EXPECT_EQ(run.unreadInput, 20000u - 16385u);
}

// The host may write its request in several pieces: the program reads until the
// end of input or one byte past the bound, however the bytes arrive.
struct PiecesCase {
    const char* name;
    std::string input;
    // How many bytes the harness writes at a time, so the request reaches the program over several
    // reads.
    std::size_t chunkSize;
    std::string expected;
    // Bytes still unread on standard input when the program has replied.
    std::size_t unread;
};

void PrintTo(const PiecesCase& test, std::ostream* out) { *out << test.name; }

class RequestInPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(RequestInPieces, IsReadWhole) {
    const PiecesCase& test = GetParam();
    harness::TempMachine machine;
    machine.write("eventkit", eventKitState(writeOnly));
    // The fourth argument makes the harness deliver the input in pieces of chunkSize bytes.
    CalendarRun run = runCalendar(machine, test.input, {}, test.chunkSize);
    EXPECT_EQ(canonical(run.reply), canonical(test.expected)) << run.reply;
    EXPECT_EQ(run.unreadInput, test.unread);
}

// 16384 bytes in 4096-byte pieces is four full pieces and is read whole. 16385 bytes is exactly
// the bound plus one, so it is read to its end and nothing is left. At 20000 bytes, 3615 stay
// unread, as in the single-write test.
const PiecesCase piecesCases[] = {
    {"ShortRequestInFiveBytePieces", R"({"command":"get-access"})", 5,
     R"({"schemaVersion":1,"status":"ok","access":"write-only"})", 0},
    {"RequestAtTheLimitInPieces", padded(R"({"command":"get-access"})", 16384), 4096,
     R"({"schemaVersion":1,"status":"ok","access":"write-only"})", 0},
    {"RequestOverTheLimitInPieces", padded(R"({"command":"get-access"})", 16385), 4096, invalidRequest, 0},
    {"LongRequestInPiecesIsNotReadToItsEnd", padded(R"({"command":"get-access"})", 20000), 4096, invalidRequest,
     20000 - 16385},
};

INSTANTIATE_TEST_SUITE_P(Pieces, RequestInPieces, ::testing::ValuesIn(piecesCases),
                         [](const ::testing::TestParamInfo<PiecesCase>& info) { return info.param.name; });

TEST(CalendarProcess, BadCommandLineDoesNotReadStandardInput) {
    harness::TempMachine machine;
    std::string input = R"({"command":"get-access"})";
    // Two copies of --self-test are two arguments. main refuses them before answerRequest would
    // read, so all of the input stays unread.
    CalendarRun run = runCalendar(machine, input, {"--self-test", "--self-test"});
    EXPECT_EQ(canonical(run.reply), canonical(invalidRequest));
    EXPECT_EQ(run.unreadInput, input.size());
}

// ---------------------------------------------------------------------------
// The self test never touches the store: an unreadable store would fail any
// command that looked at it, and the store's call log stays empty.

TEST(CalendarProcess, SelfTestPassesWithoutTouchingTheStore) {
    harness::TempMachine machine;
    // An authorization status that is not a number makes any store access fail.
    machine.write("eventkit", R"({"authorizationStatus":"broken"})");
    CalendarRun broken = runCalendar(machine, R"({"command":"get-access"})");
    EXPECT_EQ(canonical(broken.reply), canonical(accessFailed)) << "the broken store is looked at by get-access";
    // Counted after the broken run, so the self test must add no log lines of its own.
    std::size_t callsBefore = machine.log("eventkit").size();

    std::string input = R"({"command":"get-access"})";
    // The same request is offered on standard input but must not be read.
    CalendarRun run = runCalendar(machine, input, {"--self-test"});
    // 13 is syntheticCases: 4 series cases plus 9 link cases in selfTest.
    EXPECT_EQ(canonical(run.reply), canonical(R"({"schemaVersion":1,"status":"ok","syntheticCases":13})"));
    EXPECT_EQ(machine.log("eventkit").size(), callsBefore);
    EXPECT_EQ(run.unreadInput, input.size()) << "the self test does not read standard input";
}

// ---------------------------------------------------------------------------
// The permission prompt: how it ends, and the 90 s bound on the machine's clock.

struct PromptCase {
    const char* name;
    // Written as the machine file's timeScale; the 90 s bound is measured on that machine's clock.
    double timeScale;
    // Its answer and afterSeconds set what the simulated user replies and when.
    std::string prompt;  // the permissionPrompt object
    std::string expected;
    // The status the store must hold afterwards: 3 when granted, 2 when denied, 0 unchanged when
    // the wait ends without an answer.
    long persistedStatus;
};

void PrintTo(const PromptCase& test, std::ostream* out) { *out << test.name; }

class PermissionPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PermissionPrompt, EndsAsTheUserAnswers) {
    const PromptCase& test = GetParam();
    harness::TempMachine machine;
    machine.write("machine", request(JsonObject{{"timeScale", test.timeScale}}));
    // Status 0 (not determined) is the one that leads to a prompt.
    machine.write("eventkit", R"({"authorizationStatus":0,"permissionPrompt":)" + test.prompt + "}");
    CalendarRun run = runCalendar(machine, R"({"command":"request-full-access"})");
    EXPECT_EQ(canonical(run.reply), canonical(test.expected));
    std::optional<std::string> state = machine.read("eventkit");
    ASSERT_TRUE(state.has_value());
    // The answer must be stored in the store state, not only reported in the reply.
    EXPECT_EQ(foundation::parseJson(*state).find("authorizationStatus")->asInteger(), test.persistedStatus);
    std::vector<std::string> log = machine.log("eventkit");
    // The prompt call must appear in the log, which shows the reply came from prompting.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("requestFullAccessToEvents") != std::string::npos;
    }));
}

// 80 s and 100 s sit on either side of the 90 s bound. Any answer after the bound, or none at all,
// gives access-failed and leaves the status at 0.
const PromptCase promptCases[] = {
    {"Granted", 1, R"({"answer":"granted"})", R"({"schemaVersion":1,"status":"ok","access":"full-access"})", 3},
    {"Denied", 1, R"({"answer":"denied"})", R"({"schemaVersion":1,"status":"ok","access":"denied"})", 2},
    {"GrantedAfter30Seconds", 20, R"({"answer":"granted","afterSeconds":30})",
     R"({"schemaVersion":1,"status":"ok","access":"full-access"})", 3},
    {"NeverAnswered", 90, R"({"answer":"never"})", accessFailed, 0},
    {"AnsweredAfter180Seconds", 20, R"({"answer":"granted","afterSeconds":180})", accessFailed, 0},
    // Close on either side of the 90 s bound.
    {"GrantedAfter80Seconds", 15, R"({"answer":"granted","afterSeconds":80})",
     R"({"schemaVersion":1,"status":"ok","access":"full-access"})", 3},
    {"AnsweredAfter100Seconds", 15, R"({"answer":"granted","afterSeconds":100})", accessFailed, 0},
};

INSTANTIATE_TEST_SUITE_P(Prompts, PermissionPrompt, ::testing::ValuesIn(promptCases),
                         [](const ::testing::TestParamInfo<PromptCase>& info) { return info.param.name; });

TEST(CalendarProcess, DecidedStatusIsAnsweredWithoutAPrompt) {
    harness::TempMachine machine;
    // Status 4 (write-only) is already decided, so the granted answer waiting in the prompt object
    // is never given.
    machine.write("eventkit", R"({"authorizationStatus":4,"permissionPrompt":{"answer":"granted"}})");
    CalendarRun run = runCalendar(machine, R"({"command":"request-full-access"})");
    EXPECT_EQ(canonical(run.reply), canonical(R"({"schemaVersion":1,"status":"ok","access":"write-only"})"));
    // No log line may name the prompt call.
    for (const std::string& line : machine.log("eventkit")) {
        EXPECT_EQ(line.find("requestFullAccessToEvents"), std::string::npos) << line;
    }
}

// ---------------------------------------------------------------------------
// The calendar list.

TEST(CalendarProcess, CalendarListLeavesOutBadIdentifiersAndTitles) {
    harness::TempMachine machine;
    // Left out of the reply are: identifiers with a tab, of 513 bytes, or empty; and titles with a
    // tab, missing, only blanks, or of 201 characters. The 200-character title is kept, and "
    // Personal \n" is kept trimmed to "Personal".
    machine.write("eventkit", eventKitState(fullAccess, {
        calendarState("work", "Work"),
        calendarState("personal", "  Personal \n"),
        calendarState("tab\tid", "Tabbed identifier"),
        calendarState(std::string(513, 'c'), "Long identifier"),
        calendarState("", "Empty identifier"),
        calendarState("tabbed-title", "Team\tCalendar"),
        calendarState("untitled", std::nullopt),
        calendarState("blank", "   "),
        calendarState("long-title", std::string(201, 't')),
        calendarState("longest-title", std::string(200, 't')),
        calendarState("family/shared", "Family \"Shared\""),
    }));
    CalendarRun run = runCalendar(machine, R"({"command":"list-calendars"})");
    // The calendars that are kept stay in store order: work, personal, longest-title,
    // family/shared.
    EXPECT_EQ(canonical(run.reply),
              canonical(R"({"schemaVersion":1,"status":"ok","calendars":[)"
                        R"({"id":"work","title":"Work"},{"id":"personal","title":"Personal"},)"
                        R"({"id":"longest-title","title":")" + std::string(200, 't') + R"("},)"
                        R"({"id":"family\/shared","title":"Family \"Shared\""}]})"));
    // Checked on the raw reply text, where the written form of "/" can be seen.
    EXPECT_NE(run.reply.find(R"("family\/shared")"), std::string::npos) << "\"/\" is written as \"\\/\"";
}

struct CalendarCountCase {
    std::size_t count;
    // True when the count is within the bound, so a list comes back instead of result-limit.
    bool accepted;

    std::string name() const { return "Calendars" + std::to_string(count); }
};

void PrintTo(const CalendarCountCase& test, std::ostream* out) { *out << test.name(); }

class CalendarCount : public ::testing::TestWithParam<CalendarCountCase> {};

TEST_P(CalendarCount, AtMost128CalendarsCountedBeforeFiltering) {
    harness::TempMachine machine;
    JsonArray calendars;
    // Half of them would be left out of the list: the bound counts them all.
    for (std::size_t i = 0; i < GetParam().count; ++i) {
        // Calendars with an odd index get no title and are left out of the list, yet all of them
        // count toward the bound.
        calendars.emplace_back(calendarState("calendar-" + std::to_string(i), i % 2 ? std::optional<std::string>() : "C"));
    }
    machine.write("eventkit", eventKitState(fullAccess, std::move(calendars)));
    // Both commands share the bound; access-and-calendars lists calendars here because the status
    // is full access.
    for (const char* command : {R"({"command":"list-calendars"})", R"({"command":"access-and-calendars"})"}) {
        CalendarRun run = runCalendar(machine, command);
        JsonValue reply = foundation::parseJson(run.reply);
        if (GetParam().accepted) {
            ASSERT_NE(reply.find("calendars"), nullptr) << run.reply;
            // The even indices are kept: for 128 calendars that is (128 + 1) / 2 = 64, indices 0,
            // 2, …, 126.
            EXPECT_EQ(reply.find("calendars")->asArray().size(), (GetParam().count + 1) / 2);
        } else {
            EXPECT_EQ(canonical(run.reply), canonical(resultLimit));
        }
    }
}

// 128 passes and 129 is refused, which places the bound at exactly 128.
INSTANTIATE_TEST_SUITE_P(Bounds, CalendarCount, ::testing::Values(CalendarCountCase{128, true}, CalendarCountCase{129, false}),
                         [](const ::testing::TestParamInfo<CalendarCountCase>& info) { return info.param.name(); });

// ---------------------------------------------------------------------------
// The occurrence list.

TEST(CalendarProcess, OccurrencesOfAWeek) {
    harness::TempMachine machine;
    JsonArray events;

    // A recurring stand-up with its series identifier and a Meet link in its URL.
    JsonObject standup = eventState("work", "standup-local", monday + 9 * hour, monday + 9.25 * hour);
    standup.set("title", "Standup");
    standup.set("occurrenceDate", monday + 9 * hour);
    standup.set("recurrenceRules", JsonArray{JsonObject{{"frequency", "daily"}}});
    standup.set("calendarItemExternalIdentifier", "series-standup");
    // Status 1 comes out as "confirmed"; 2, 3 and 7 below come out as tentative, canceled and
    // unknown.
    standup.set("status", 1);
    // Only the current user's entry counts: participant status 2 gives responseStatus "accepted".
    standup.set("attendees", JsonArray{JsonObject{{"isCurrentUser", false}, {"participantStatus", 3}},
                                       JsonObject{{"isCurrentUser", true}, {"participantStatus", 2}}});
    // The Meet code gives key "meet:abc-defg-hij", with this same URL as the join URL.
    standup.set("URL", "https://meet.google.com/abc-defg-hij");
    events.emplace_back(standup);

    // A one-off: its series is local even with an external identifier; Zoom in prose.
    JsonObject review = eventState("work", "review-local", monday + 1 * day + 14 * hour, monday + 1 * day + 15 * hour);
    // Blanks around a title are trimmed in the reply.
    review.set("title", "  Design review  ");
    review.set("calendarItemExternalIdentifier", "external-review");
    review.set("status", 2);
    // The URL match runs up to the space, then the trailing ")." is trimmed, so the join URL ends
    // at "pwd=abc".
    review.set("notes", "Join: https://us02web.zoom.us/j/123456789?pwd=abc). See you.");
    // Participant status 4 gives responseStatus "tentative".
    review.set("attendees", JsonArray{JsonObject{{"isCurrentUser", true}, {"participantStatus", 4}}});
    events.emplace_back(review);

    // The user organizes it and is also listed as declining: accepted.
    JsonObject planning = eventState("work", "planning-local", monday + 2 * day + 10 * hour, monday + 2 * day + 11 * hour);
    // A title of only blanks is replied as "Untitled event".
    planning.set("title", "   ");
    planning.set("status", 3);
    // Ten digits under /meet/ make a Teams meeting key; the location is scanned like the URL and
    // the notes.
    planning.set("location", "https://teams.microsoft.com/meet/1234567890?p=x");
    planning.set("organizer", JsonObject{{"isCurrentUser", true}});
    planning.set("attendees", JsonArray{JsonObject{{"isCurrentUser", true}, {"participantStatus", 3}}});
    events.emplace_back(planning);

    // A recurring occurrence without an occurrence date: its start stands in; its
    // start falls on a half millisecond and rounds away from zero.
    JsonObject oneOnOne = eventState("work", "one-on-one-local", monday + 3 * day + 0.0625, monday + 3 * day + hour);
    oneOnOne.set("title", "1:1");
    oneOnOne.set("recurrenceRules", JsonArray{JsonObject{{"frequency", "weekly"}, {"interval", 2}}});
    oneOnOne.set("status", 7);
    // A Zoom link here and a different Meet link in the notes are two meetings, so meetingKey and
    // joinUrl are null.
    oneOnOne.set("location", "https://zoom.us/j/123456789");
    oneOnOne.set("notes", "or https://meet.google.com/klm-nopq-rst");
    events.emplace_back(oneOnOne);

    // Two events with the same start keep the store's order.
    JsonObject second = eventState("work", "same-start-b", monday + 4 * day + 9 * hour, monday + 4 * day + 10 * hour);
    second.set("title", "B first in store");
    events.emplace_back(second);
    JsonObject first = eventState("work", "same-start-a", monday + 4 * day + 9 * hour, monday + 4 * day + 9.5 * hour);
    first.set("title", "A second in store");
    events.emplace_back(first);

    // Left out: all-day, zero length, ending before it starts, no start, no end,
    // a tab in nothing that matters but a recurring series whose identifier is too long.
    JsonObject allDay = eventState("work", "all-day", monday, monday + day);
    allDay.set("isAllDay", true);
    events.emplace_back(allDay);
    events.emplace_back(eventState("work", "zero-length", monday + 5 * hour, monday + 5 * hour));
    events.emplace_back(eventState("work", "backwards", monday + 6 * hour, monday + 5 * hour));
    JsonObject noStart = eventState("work", "no-start", 0, monday + 5 * hour);
    // Built with a start and then erased, so the key is absent rather than zero.
    noStart.erase("startDate");
    events.emplace_back(noStart);
    JsonObject noEnd = eventState("work", "no-end", monday + 5 * hour, 0);
    noEnd.erase("endDate");
    events.emplace_back(noEnd);
    JsonObject longSeries = eventState("work", "long-series", monday + 7 * hour, monday + 8 * hour);
    longSeries.set("occurrenceDate", monday + 7 * hour);
    longSeries.set("calendarItemExternalIdentifier", std::string(513, 's'));
    events.emplace_back(longSeries);
    // Not fetched: another calendar, and outside the window.
    events.emplace_back(eventState("home", "home-event", monday + 9 * hour, monday + 10 * hour));
    // monday + 8 days lies past the window's end at monday + 7 days.
    events.emplace_back(eventState("work", "next-week", monday + 8 * day, monday + 8 * day + hour));

    machine.write("eventkit", eventKitState(fullAccess, {calendarState("work", "Work"), calendarState("home", "Home")},
                                            std::move(events)));
    CalendarRun run = runCalendar(machine, aWeek);

    // occurrenceStartMs is 0 for the one-offs and the occurrence start for the recurring events,
    // which are also the ones marked review-required.
    const std::string expected = R"({"schemaVersion":1,"status":"ok","occurrences":[)"
        R"({"calendarId":"work","seriesId":"series-standup","occurrenceStartMs":1767603600000,)"
        R"("startMs":1767603600000,"endMs":1767604500000,"title":"Standup","isRecurring":true,)"
        R"("identityStatus":"review-required","status":"confirmed","responseStatus":"accepted",)"
        R"("meetingKey":"meet:abc-defg-hij","joinUrl":"https://meet.google.com/abc-defg-hij"},)"
        R"({"calendarId":"work","seriesId":"local:review-local","occurrenceStartMs":0,)"
        R"("startMs":1767708000000,"endMs":1767711600000,"title":"Design review","isRecurring":false,)"
        R"("identityStatus":"stable","status":"tentative","responseStatus":"tentative",)"
        R"("meetingKey":"zoom:123456789","joinUrl":"https://us02web.zoom.us/j/123456789?pwd=abc"},)"
        R"({"calendarId":"work","seriesId":"local:planning-local","occurrenceStartMs":0,)"
        R"("startMs":1767780000000,"endMs":1767783600000,"title":"Untitled event","isRecurring":false,)"
        R"("identityStatus":"stable","status":"canceled","responseStatus":"accepted",)"
        R"("meetingKey":"teams:meeting:1234567890","joinUrl":"https://teams.microsoft.com/meet/1234567890?p=x"},)"
        R"({"calendarId":"work","seriesId":"local:one-on-one-local","occurrenceStartMs":1767830400063,)"
        R"("startMs":1767830400063,"endMs":1767834000000,"title":"1:1","isRecurring":true,)"
        R"("identityStatus":"review-required","status":"unknown","responseStatus":"unknown",)"
        R"("meetingKey":null,"joinUrl":null},)"
        R"({"calendarId":"work","seriesId":"local:same-start-b","occurrenceStartMs":0,)"
        R"("startMs":1767949200000,"endMs":1767952800000,"title":"B first in store","isRecurring":false,)"
        R"("identityStatus":"stable","status":"unknown","responseStatus":"unknown","meetingKey":null,"joinUrl":null},)"
        R"({"calendarId":"work","seriesId":"local:same-start-a","occurrenceStartMs":0,)"
        R"("startMs":1767949200000,"endMs":1767951000000,"title":"A second in store","isRecurring":false,)"
        R"("identityStatus":"stable","status":"unknown","responseStatus":"unknown","meetingKey":null,"joinUrl":null})"
        R"(]})";
    EXPECT_EQ(canonical(run.reply), canonical(expected));

    // The store was asked for the window in seconds.
    std::vector<std::string> log = machine.log("eventkit");
    ASSERT_FALSE(log.empty());
    // The fetch is the last logged call.
    JsonValue fetch = foundation::parseJson(log.back());
    EXPECT_EQ(fetch.find("call")->asString(), "eventsMatchingPredicate");
    // The bounds reach the store in seconds: the request's milliseconds divided by 1000.
    EXPECT_EQ(fetch.find("startDate")->asDouble(), monday);
    EXPECT_EQ(fetch.find("endDate")->asDouble(), monday + 7 * day);
}

TEST(CalendarProcess, OccurrencesAreSortedByStart) {
    harness::TempMachine machine;
    JsonArray events;
    // Stored 5, 1, 3, 2, 4 hours after monday, each lasting 60 s, so the reply must reorder them.
    for (double offset : {5.0, 1.0, 3.0, 2.0, 4.0}) {
        events.emplace_back(eventState("work", "e" + std::to_string(int(offset)), monday + offset * hour,
                                       monday + offset * hour + 60));
    }
    machine.write("eventkit", eventKitState(fullAccess, {calendarState("work", "Work")}, std::move(events)));
    JsonValue reply = foundation::parseJson(runCalendar(machine, aWeek).reply);
    ASSERT_NE(reply.find("occurrences"), nullptr);
    std::vector<std::string> order;
    for (const JsonValue& record : reply.find("occurrences")->asArray()) order.push_back(record.find("seriesId")->asString());
    // seriesId is "local:" plus the local identifier for these one-offs, which makes the order
    // easy to read.
    EXPECT_EQ(order, (std::vector<std::string>{"local:e1", "local:e2", "local:e3", "local:e4", "local:e5"}));
}

struct OccurrenceCountCase {
    std::size_t count;
    bool accepted;

    std::string name() const { return "Occurrences" + std::to_string(count); }
};

void PrintTo(const OccurrenceCountCase& test, std::ostream* out) { *out << test.name(); }

class OccurrenceCount : public ::testing::TestWithParam<OccurrenceCountCase> {};

TEST_P(OccurrenceCount, AtMost2048Occurrences) {
    harness::TempMachine machine;
    JsonArray events;
    // Left-out events do not count toward the bound.
    JsonObject allDay = eventState("work", "all-day", monday, monday + day);
    allDay.set("isAllDay", true);
    events.emplace_back(allDay);
    for (std::size_t i = 0; i < GetParam().count; ++i) {
        double start = monday + 7 * day - static_cast<double>(i) * 60;  // the store's order is not the start order
        // Each event lasts 30 s. The earliest, i = 2048, starts at monday + 7 days − 122940 s,
        // still inside the week.
        events.emplace_back(eventState("work", "e" + std::to_string(i), start - 60, start - 30));
    }
    machine.write("eventkit", eventKitState(fullAccess, {calendarState("work", "Work")}, std::move(events)));
    CalendarRun run = runCalendar(machine, aWeek);
    if (GetParam().accepted) {
        JsonValue reply = foundation::parseJson(run.reply);
        ASSERT_NE(reply.find("occurrences"), nullptr) << run.reply.substr(0, 200);
        // The all-day event is in the store too, yet all 2048 records come back, because left-out
        // events are not counted.
        EXPECT_EQ(reply.find("occurrences")->asArray().size(), GetParam().count);
    } else {
        EXPECT_EQ(canonical(run.reply), canonical(resultLimit));
    }
}

// 2048 passes and 2049 gives result-limit.
INSTANTIATE_TEST_SUITE_P(Bounds, OccurrenceCount,
                         ::testing::Values(OccurrenceCountCase{2048, true}, OccurrenceCountCase{2049, false}),
                         [](const ::testing::TestParamInfo<OccurrenceCountCase>& info) { return info.param.name(); });

// ---------------------------------------------------------------------------
// The 8 MiB reply bound. The replies are built from join URLs padded with "/"
// (written as "\/", two bytes each) and, for an odd byte, one letter: a first run
// measures the reply, then the padding is grown to land exactly on the bound.

class ReplyBound : public ::testing::Test {
protected:
    // Equal to the occurrence bound, so every event is listed and carries its URL into the reply.
    static constexpr std::size_t eventCount = 2048;
    // 1800 slashes per URL at two reply bytes each put 2048 × 3600 = 7372800 bytes of padding into
    // the first run, below the bound.
    static constexpr std::size_t basePadding = 1800;
    // 8 MiB, which is 8 × 1024 × 1024 bytes.
    static constexpr std::size_t replyBound = 8388608;

    // `extra` more bytes of reply, spread over the events' URLs.
    std::string stateWithExtraBytes(std::size_t extra) {
        JsonArray events;
        // Each added slash adds two reply bytes; an odd remainder adds one letter.
        std::size_t slashes = extra / 2;
        for (std::size_t i = 0; i < eventCount; ++i) {
            // At most 200 extra slashes per event, which is room for 2048 × 200 × 2 = 819200
            // bytes. For example, extra = 1001 gives 500 slashes spread 200, 200, 100, plus "a" on
            // event 0.
            std::size_t more = std::min<std::size_t>(slashes, 200);
            slashes -= more;
            // A valid Zoom meeting link, so its full text is written into the reply as joinUrl.
            std::string url = "https://zoom.us/j/123456789?pwd=" + std::string(basePadding + more, '/');
            if (i == 0 && extra % 2 == 1) url += "a";
            // One-minute steps from monday keep every event inside the week and in start order.
            JsonObject event = eventState("work", "e" + std::to_string(i), monday + 60 * static_cast<double>(i),
                                          monday + 60 * static_cast<double>(i) + 30);
            event.set("URL", url);
            events.emplace_back(std::move(event));
        }
        // Fails when the extra bytes need more than 200 slashes per event.
        EXPECT_EQ(slashes, 0u) << "not enough room for the padding";
        return eventKitState(fullAccess, {calendarState("work", "Work")}, std::move(events));
    }
};

TEST_F(ReplyBound, ExactlyEightMebibytesPassOneMoreByteIsAResultLimit) {
    harness::TempMachine machine;
    machine.write("eventkit", stateWithExtraBytes(0));
    // The first run, with no extra bytes, measures the reply's length.
    std::size_t measured = runCalendar(machine, aWeek).reply.size();
    ASSERT_LT(measured, replyBound);

    // Growing by exactly the shortfall must give a reply of exactly 8388608 bytes that is still
    // ok.
    machine.write("eventkit", stateWithExtraBytes(replyBound - measured));
    CalendarRun exact = runCalendar(machine, aWeek);
    EXPECT_EQ(exact.reply.size(), replyBound);
    // rfind at position 0 tests only that the reply begins with the ok header.
    EXPECT_EQ(exact.reply.rfind(R"({"schemaVersion":1,"status":"ok",)", 0), 0u);

    // One byte more crosses the bound, and the whole reply becomes result-limit.
    machine.write("eventkit", stateWithExtraBytes(replyBound - measured + 1));
    EXPECT_EQ(canonical(runCalendar(machine, aWeek).reply), canonical(resultLimit));
}

// ---------------------------------------------------------------------------
// A store that cannot be read is a failure that is not the program's own.

TEST(CalendarProcess, UnreadableStoreIsAnAccessFailure) {
    harness::TempMachine machine;
    // Not JSON, so any read of the store fails, and both commands report access-failed.
    machine.write("eventkit", "{not json");
    for (const char* command : {R"({"command":"get-access"})", R"({"command":"list-calendars"})"}) {
        EXPECT_EQ(canonical(runCalendar(machine, command).reply), canonical(accessFailed)) << command;
    }
    // A malformed request is still refused before the store is looked at.
    EXPECT_EQ(canonical(runCalendar(machine, occurrencesRequest({}, 0, 1000)).reply), canonical(invalidRequest));
}

// ---------------------------------------------------------------------------
// The deliverable itself runs on the built-in default machine, a fresh Mac: it reads
// no environment variable, so a machine offered to it is ignored.

TEST(CalendarDeliverable, SeesAFreshMacWhateverTheEnvironment) {
    harness::TempMachine machine;
    machine.write("eventkit", eventKitState(fullAccess, {calendarState("work", "Work")}));
    // The default machine: status not determined, the prompt answered as denied, no calendars in
    // the combined reply, and permission needed for the list.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"command":"get-access"})", R"({"schemaVersion":1,"status":"ok","access":"not-determined"})"},
        {R"({"command":"request-full-access"})", R"({"schemaVersion":1,"status":"ok","access":"denied"})"},
        {R"({"command":"access-and-calendars"})", R"({"schemaVersion":1,"status":"ok","access":"not-determined"})"},
        {R"({"command":"list-calendars"})", permissionRequired},
    };
    for (const auto& [input, expected] : cases) {
        // The built program, not the test twin, is started with the temp machine's environment and
        // a 60 s time limit.
        const harness::OneShotRun run = harness::runOnce(std::filesystem::path(TARNEL_BIN_DIR) / "tarnel-calendar",
                                                         {.environment = machine.environment()}, input, 60s);
        harness::expectCleanExit(run);
        // Only the first line of output is compared.
        const std::size_t lineEnd = run.output.find('\n');
        ASSERT_NE(lineEnd, std::string::npos) << input;
        EXPECT_EQ(canonical(run.output.substr(0, lineEnd)), canonical(expected)) << input;
    }
    // The temp machine's store was never opened, so its call log stays empty.
    EXPECT_TRUE(machine.log("eventkit").empty());
}

// ---------------------------------------------------------------------------
// The bundle's property list, carried by the program and its twin alike.

TEST(CalendarBundle, CarriesNameVersionExecutableAndCalendarUsageText) {
    // The built program and harness::twin's copy must carry the same bundle keys.
    for (const std::filesystem::path& program :
         {std::filesystem::path(TARNEL_BIN_DIR) / "tarnel-calendar", harness::twin("tarnel-calendar")}) {
        foundation::Bundle bundle(program);
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleName"), "Tarnel Calendar") << program;
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleVersion"), "1") << program;
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleExecutable"), "tarnel-calendar") << program;
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("NSCalendarsFullAccessUsageDescription"),
                  "Tarnel needs full Calendar access to list calendars and read meetings from the calendars you "
                  "select.")
            << program;
        std::optional<std::string> identifier = bundle.bundleIdentifier();
        ASSERT_TRUE(identifier.has_value()) << program;
        // rfind at position 0 checks only the identifier's prefix.
        EXPECT_EQ(identifier->rfind("com.tarnel.", 0), 0u) << *identifier;
    }
}

}  // namespace
}  // namespace calendar::testing
