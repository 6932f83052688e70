// The rules that decide which calendars and occurrences are listed and how.

#include <calendar/CalendarError.h>
#include <calendar/TarnelCalendarHelper.h>

#include <foundation/Json.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calendar {
namespace {

using eventkit::Date;
using eventkit::EKEvent;
using eventkit::EKParticipant;
using eventkit::EKParticipantStatus;

// ---------------------------------------------------------------------------
// Identifiers: 1 to 512 UTF-8 bytes without control or format characters.

struct IdentifierCase {
    // Doubles as the gtest case name, through PrintTo and the name generator passed to
    // INSTANTIATE_TEST_SUITE_P, so it may hold only letters, digits and underscores.
    const char* name;
    std::string text;
    bool valid;
};

// Lets gtest print only the case name in failure messages instead of the raw bytes of the text.
void PrintTo(const IdentifierCase& test, std::ostream* out) { *out << test.name; }

class ValidIdentifier : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(ValidIdentifier, Decides) {
    EXPECT_EQ(TarnelCalendarHelper::validIdentifier(GetParam().text), GetParam().valid);
}

// The limit counts UTF-8 bytes, not characters: 510 'x' plus one two-byte scalar is 512 bytes and
// valid, while 511 plus the same scalar is 513 and rejected. Inner spaces and non-ASCII letters
// pass, but any control character (tab, line feed, 0x7F) or format character anywhere fails.
INSTANTIATE_TEST_SUITE_P(Identifiers, ValidIdentifier, ::testing::ValuesIn(std::vector<IdentifierCase>{
    {"Plain", "1F2E3D4C-work", true},
    {"Empty", "", false},
    {"OneByte", "x", true},
    {"With512Bytes", std::string(512, 'x'), true},
    {"With513Bytes", std::string(513, 'x'), false},
    {"With512BytesEndingInTwoByteScalar", std::string(510, 'x') + "\xC3\xA9", true},
    {"With513BytesEndingInTwoByteScalar", std::string(511, 'x') + "\xC3\xA9", false},
    {"InnerBlank", "my calendar", true},
    {"Tab", "my\tcalendar", false},
    {"LineFeedAtEnd", "calendar\n", false},
    {"Delete", "calendar\x7F", false},
    {"ZeroWidthSpaceIsFormat", "cal\xE2\x80\x8B" "endar", false},
    {"SoftHyphenIsFormat", "cal\xC2\xAD" "endar", false},
    {"ByteOrderMarkIsFormat", "\xEF\xBB\xBF" "calendar", false},
    {"NonAscii", "Kalender-\xC3\xA4", true},
}), [](const ::testing::TestParamInfo<IdentifierCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Titles: trimmed, 1 to 200 UTF-16 units, no control characters inside.

struct TitleCase {
    const char* name;
    // An absent optional stands for a missing title on input and for a rejected title in the
    // expected result.
    std::optional<std::string> text;
    std::optional<std::string> expected;
};

void PrintTo(const TitleCase& test, std::ostream* out) { *out << test.name; }

class BoundedTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(BoundedTitle, Decides) {
    EXPECT_EQ(TarnelCalendarHelper::boundedTitle(GetParam().text), GetParam().expected);
}

// Each pass appends one four-byte UTF-8 sequence, which takes two UTF-16 units, so emoji(100) is
// 200 units and emoji(101) is 202, one pair over the limit.
std::string emoji(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "\xF0\x9F\x93\x85";
    return text;
}

// Trimming comes before the length check and removes tabs, no-break spaces and CR/LF at both ends,
// so 200 't' padded with four blanks still passes. Length is in UTF-16 units: 200 three-byte
// scalars are 600 bytes yet pass, while 201 ASCII bytes fail.
INSTANTIATE_TEST_SUITE_P(Titles, BoundedTitle, ::testing::ValuesIn(std::vector<TitleCase>{
    {"Absent", std::nullopt, std::nullopt},
    {"Plain", "Weekly sync", "Weekly sync"},
    {"Trimmed", "  Weekly sync \n", "Weekly sync"},
    {"TrimmedTabsAndNoBreakSpaces", "\t\xC2\xA0Weekly sync\xC2\xA0\r\n", "Weekly sync"},
    {"InnerBlanksKept", "Weekly   sync", "Weekly   sync"},
    {"Empty", "", std::nullopt},
    {"OnlyBlanks", "    ", std::nullopt},
    {"InnerTab", "Weekly\tsync", std::nullopt},
    {"InnerLineFeed", "Weekly\nsync", std::nullopt},
    {"InnerFormatCharacter", "Weekly\xE2\x80\x8Bsync", std::nullopt},
    {"With200Units", std::string(200, 't'), std::string(200, 't')},
    {"With201Units", std::string(201, 't'), std::nullopt},
    {"With200UnitsAfterTrimming", "  " + std::string(200, 't') + "  ", std::string(200, 't')},
    {"With100Emoji", emoji(100), emoji(100)},
    {"With101Emoji", emoji(101), std::nullopt},
    {"With200ThreeByteScalars", [] { std::string t; for (int i = 0; i < 200; ++i) t += "\xE2\x82\xAC"; return t; }(),
     [] { std::string t; for (int i = 0; i < 200; ++i) t += "\xE2\x82\xAC"; return t; }()},
}), [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Series identifiers: the external identifier of a recurring event, else the local
// one; no fallback from a bad external identifier.

struct SeriesCase {
    const char* name;
    bool isRecurring;
    std::optional<std::string> externalIdentifier;
    std::string localIdentifier;
    std::optional<std::string> expected;
};

void PrintTo(const SeriesCase& test, std::ostream* out) { *out << test.name; }

class SeriesIdentifier : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(SeriesIdentifier, Decides) {
    const SeriesCase& test = GetParam();
    EXPECT_EQ(TarnelCalendarHelper::recordingSeriesIdentifier(test.isRecurring, test.externalIdentifier,
                                                              test.localIdentifier),
              test.expected);
}

// External identifiers are used verbatim, but local ones get the six-byte "local:" prefix and the
// 512-byte limit applies to the prefixed result: 506 bytes become 512 and pass, while 507 become
// 513 and give none. An empty or invalid external identifier of a recurring event yields none
// rather than the local fallback, while a one-off ignores its external identifier entirely. An
// empty local identifier still yields "local:".
INSTANTIATE_TEST_SUITE_P(Series, SeriesIdentifier, ::testing::ValuesIn(std::vector<SeriesCase>{
    {"RecurringUsesExternal", true, "external-series", "local-series", "external-series"},
    {"RecurringWithoutExternalUsesLocal", true, std::nullopt, "local-series", "local:local-series"},
    {"RecurringWithEmptyExternalHasNone", true, "", "local-series", std::nullopt},
    {"RecurringWithLongExternalHasNone", true, std::string(513, 'x'), "local-series", std::nullopt},
    {"RecurringWithControlInExternalHasNone", true, "series\n", "local-series", std::nullopt},
    {"OneOffUsesLocalEvenWithExternal", false, "external-series", "one-off", "local:one-off"},
    {"OneOffIgnoresBadExternal", false, std::string(513, 'x'), "one-off", "local:one-off"},
    {"LocalAtTheBound", false, std::nullopt, std::string(506, 'x'), "local:" + std::string(506, 'x')},
    {"LocalOverTheBound", false, std::nullopt, std::string(507, 'x'), std::nullopt},
    {"EmptyLocal", false, std::nullopt, "", "local:"},
}), [](const ::testing::TestParamInfo<SeriesCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The user's own response.

struct ResponseCase {
    const char* name;
    // Checked first: when the organizer is the current user the answer is "accepted" whatever that
    // user's attendee status says.
    std::optional<EKParticipant> organizer;
    std::vector<EKParticipant> attendees;
    std::string expected;
};

void PrintTo(const ResponseCase& test, std::ostream* out) { *out << test.name; }

class ResponseStatus : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseStatus, Decides) {
    EKEvent event;
    event.organizer = GetParam().organizer;
    event.attendees = GetParam().attendees;
    EXPECT_EQ(TarnelCalendarHelper::responseStatus(event), GetParam().expected);
}

// The boolean marks the participant as the current user. The static_cast lets a case pass a raw
// number such as 42 that no enumerator names.
EKParticipant me(long status) { return {true, static_cast<EKParticipantStatus>(status)}; }
EKParticipant other(long status) { return {false, static_cast<EKParticipantStatus>(status)}; }

// Only the first attendee marked as the current user decides; status 2 maps to accepted, 3 to
// declined, 4 to tentative, and every other value, including none found, to "unknown".
INSTANTIATE_TEST_SUITE_P(Responses, ResponseStatus, ::testing::ValuesIn(std::vector<ResponseCase>{
    {"NoParticipants", std::nullopt, {}, "unknown"},
    {"OrganizerIsMe", me(0), {me(3)}, "accepted"},
    {"OrganizerIsSomeoneElse", other(2), {me(3)}, "declined"},
    {"Accepted", std::nullopt, {other(3), me(2)}, "accepted"},
    {"Declined", std::nullopt, {me(3)}, "declined"},
    {"Tentative", std::nullopt, {me(4)}, "tentative"},
    {"Pending", std::nullopt, {me(1)}, "unknown"},
    {"Delegated", std::nullopt, {me(5)}, "unknown"},
    {"OutOfRange", std::nullopt, {me(42)}, "unknown"},
    {"FirstOfMineDecides", std::nullopt, {me(4), me(2)}, "tentative"},
    {"OnlyOthers", std::nullopt, {other(2), other(3)}, "unknown"},
}), [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Occurrence records from fetched events: the skip rules apply to whatever the
// store returns, including a calendar whose identifier is not valid.

EKEvent timedEvent(std::string calendar, std::string identifier, double start, double end) {
    EKEvent event;
    event.calendar.calendarIdentifier = std::move(calendar);
    // The calendar title is set here so that a case can clear it and show that the record is still
    // produced.
    event.calendar.title = "Work";
    event.calendarItemIdentifier = std::move(identifier);
    event.startDate = Date{start};
    event.endDate = Date{end};
    return event;
}

std::vector<std::string> seriesOf(const foundation::JsonArray& records) {
    std::vector<std::string> series;
    // Every record is expected to carry a string "seriesId"; the result of find is dereferenced
    // without a check.
    for (const foundation::JsonValue& record : records) series.push_back(record.find("seriesId")->asString());
    return series;
}

struct SkipCase {
    const char* name;
    // Captureless lambdas in the table convert to this plain function pointer; each one alters one
    // aspect of the baseline event.
    void (*change)(EKEvent&);
    bool kept;
};

void PrintTo(const SkipCase& test, std::ostream* out) { *out << test.name; }

class OccurrenceSkipRule : public ::testing::TestWithParam<SkipCase> {};

TEST_P(OccurrenceSkipRule, Decides) {
    // The baseline is a timed event from 1000 s to 2000 s in a calendar with a valid identifier,
    // which is kept; each case changes one thing from it.
    EKEvent event = timedEvent("work", "event", 1000, 2000);
    GetParam().change(event);
    foundation::JsonArray records = TarnelCalendarHelper::occurrenceRecords({event});
    EXPECT_EQ(records.size(), GetParam().kept ? 1u : 0u);
}

// The end must lie strictly after the start, so equal dates are skipped and an end one microsecond
// later is kept. The calendar identifier is held to the identifier rules even though the store
// returned it. A title that boundedTitle would reject does not drop the event.
INSTANTIATE_TEST_SUITE_P(Skips, OccurrenceSkipRule, ::testing::ValuesIn(std::vector<SkipCase>{
    {"Timed", [](EKEvent&) {}, true},
    {"AllDay", [](EKEvent& e) { e.isAllDay = true; }, false},
    {"CalendarIdentifierWithTab", [](EKEvent& e) { e.calendar.calendarIdentifier = "wo\trk"; }, false},
    {"CalendarIdentifierEmpty", [](EKEvent& e) { e.calendar.calendarIdentifier.clear(); }, false},
    {"NoStart", [](EKEvent& e) { e.startDate.reset(); }, false},
    {"NoEnd", [](EKEvent& e) { e.endDate.reset(); }, false},
    {"EndsWhenItStarts", [](EKEvent& e) { e.endDate = e.startDate; }, false},
    {"EndsBeforeItStarts", [](EKEvent& e) { e.endDate = Date{999}; }, false},
    {"EndsOneMicrosecondAfterItStarts", [](EKEvent& e) { e.endDate = Date{1000.000001}; }, true},
    {"RecurringWithoutSeries", [](EKEvent& e) {
         // Setting an occurrence date is what makes the event count as recurring here; with an
         // empty external identifier it then has no series and is skipped instead of falling back
         // to the local identifier.
         e.occurrenceDate = e.startDate;
         e.calendarItemExternalIdentifier = "";
     }, false},
    {"OneOffWithBadLocalIdentifier", [](EKEvent& e) { e.calendarItemIdentifier = std::string(507, 'x'); }, false},
    {"UntitledIsKept", [](EKEvent& e) { e.title = "\t"; }, true},
    {"CalendarTitleDoesNotMatter", [](EKEvent& e) { e.calendar.title.reset(); }, true},
}), [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

// Seconds become milliseconds rounded half away from zero: -0.0625 s is -62.5 ms and gives -63,
// 0.0625 s gives 63, and 1767830400.0625 s gives 1767830400063 (all exact in a double). For the
// one-off, 0.4 ms gives 0 and 0.6 ms gives 1. With no occurrence date occurrenceStartMs is 0, and
// an external identifier does not change a one-off's "local:" series.
TEST(OccurrenceRecords, MillisecondsRoundHalvesAwayFromZero) {
    EKEvent recurring = timedEvent("work", "r", -0.0625, 0.0625);  // -62.5 ms and 62.5 ms
    recurring.occurrenceDate = Date{1767830400.0625};
    EKEvent oneOff = timedEvent("work", "o", 0.0004, 0.0006);
    oneOff.calendarItemExternalIdentifier = "external";

    foundation::JsonArray records = TarnelCalendarHelper::occurrenceRecords({recurring, oneOff});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].find("startMs")->asInteger(), -63);
    EXPECT_EQ(records[0].find("endMs")->asInteger(), 63);
    EXPECT_EQ(records[0].find("occurrenceStartMs")->asInteger(), 1767830400063);
    EXPECT_EQ(records[0].find("isRecurring")->asBoolean(), true);
    EXPECT_EQ(records[1].find("startMs")->asInteger(), 0);
    EXPECT_EQ(records[1].find("endMs")->asInteger(), 1);
    EXPECT_EQ(records[1].find("occurrenceStartMs")->asInteger(), 0);
    EXPECT_EQ(records[1].find("seriesId")->asString(), "local:o");
}

TEST(OccurrenceRecords, StableSortOnTheRoundedStart) {
    // 1.0002 s and 1.0004 s both round to 1000 ms: the store's order stands.
    std::vector<EKEvent> events = {
        timedEvent("work", "late", 5, 6),
        timedEvent("work", "same-b", 1.0004, 2),
        timedEvent("work", "early", 0.5, 2),
        timedEvent("work", "same-a", 1.0002, 2),
        timedEvent("work", "same-c", 1, 3),
    };
    // Rounded starts are 500, 1000, 1000, 1000 and 5000 ms, so only "early" and "late" move and
    // the three equal starts keep their input order b, a, c.
    EXPECT_EQ(seriesOf(TarnelCalendarHelper::occurrenceRecords(events)),
              (std::vector<std::string>{"local:early", "local:same-b", "local:same-a", "local:same-c", "local:late"}));
}

TEST(OccurrenceRecords, EqualStartsKeepTheStoreOrderInALongList) {
    // A day of many meetings on few start times, fetched in no particular order: a
    // sort that is stable only for short lists would reorder the equal starts.
    std::vector<EKEvent> events;
    // Indexed by start hour, so concatenating the groups in index order gives the expected
    // ascending, stable order.
    std::vector<std::vector<std::string>> byStart(4);
    for (int i = 0; i < 200; ++i) {
        int slot = (i * 7) % 4;
        std::string identifier = "e" + std::to_string(i);
        // slot cycles through 0, 3, 2, 1 as i goes 0, 1, 2, 3, so the starts repeat 10800, 0, 3600
        // and 7200 s and each of the four groups gets 50 events interleaved with the others.
        events.push_back(timedEvent("work", identifier, 3600.0 * (3 - slot), 3600.0 * (3 - slot) + 1800));
        byStart[3 - slot].push_back("local:" + identifier);
    }
    std::vector<std::string> expected;
    for (const std::vector<std::string>& group : byStart) expected.insert(expected.end(), group.begin(), group.end());
    EXPECT_EQ(seriesOf(TarnelCalendarHelper::occurrenceRecords(events)), expected);
}

TEST(OccurrenceRecords, The2049thOccurrenceFailsWhateverItsOrder) {
    std::vector<EKEvent> events;
    // Starts run downward from 100 s to -1947 s, so the input is in reverse order and must be
    // fully resorted.
    for (int i = 0; i < 2048; ++i) events.push_back(timedEvent("work", "e" + std::to_string(i), 100 - i, 101 - i));
    EXPECT_EQ(TarnelCalendarHelper::occurrenceRecords(events).size(), 2048u);
    EKEvent skipped = timedEvent("work", "all-day", 0, 1);
    skipped.isAllDay = true;
    events.insert(events.begin(), skipped);
    // A skipped all-day event does not count toward the 2048 limit.
    EXPECT_EQ(TarnelCalendarHelper::occurrenceRecords(events).size(), 2048u);
    // The extra event goes in near the front with the latest start, so the throw depends on the
    // count of kept records and not on where the extra event falls in either order.
    events.insert(events.begin() + 7, timedEvent("work", "one-more", 5000, 5001));
    EXPECT_THROW(TarnelCalendarHelper::occurrenceRecords(events), CalendarError);
}

// ---------------------------------------------------------------------------

TEST(CalendarErrorText, RoundTripsEveryCase) {
    for (CalendarError error : {CalendarError::invalidRequest, CalendarError::permissionRequired,
                                CalendarError::calendarUnavailable, CalendarError::resultLimit,
                                CalendarError::accessFailed}) {
        // Each listed error must survive conversion to text and back.
        EXPECT_EQ(calendarErrorFromText(text(error)), error);
    }
    // A text that none of the errors produces maps to no error rather than to a close match.
    EXPECT_EQ(calendarErrorFromText("Invalid-Request"), std::nullopt);
}

TEST(SelfTest, PassesAllItsCases) {
    // The test passes as long as selfTest returns without throwing.
    EXPECT_NO_THROW(TarnelCalendarHelper::selfTest());
}

}  // namespace
}  // namespace calendar
