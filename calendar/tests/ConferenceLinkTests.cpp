// Conference links: the three services' rules, the bounds, and the choice of one link.

#include <calendar/ConferenceLink.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calendar {
namespace {

using Texts = std::vector<std::optional<std::string>>;

std::string repeated(std::string_view text, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += text;
    return result;
}

struct LinkCase {
    const char* name;
    Texts texts;
    std::optional<ConferenceLink> expected;
};

void PrintTo(const LinkCase& test, std::ostream* out) { *out << test.name; }

class MeetingLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(MeetingLink, FindsTheOneMeeting) {
    std::optional<ConferenceLink> link = meetingLink(GetParam().texts);
    ASSERT_EQ(link.has_value(), GetParam().expected.has_value())
        << (link ? link->meetingKey + " " + link->joinUrl : std::string("no link"));
    if (link) {
        EXPECT_EQ(link->meetingKey, GetParam().expected->meetingKey);
        EXPECT_EQ(link->joinUrl, GetParam().expected->joinUrl);
    }
}

const ConferenceLink meet{"meet:abc-defg-hij", "https://meet.google.com/abc-defg-hij"};

ConferenceLink zoom(std::string number, std::string url) { return {"zoom:" + number, std::move(url)}; }

const LinkCase serviceCases[] = {
    // Google Meet: one canonical key and join URL however the link is written.
    {"Meet", {"https://meet.google.com/abc-defg-hij"}, meet},
    {"MeetUpperCaseCode", {"https://meet.google.com/ABC-DEFG-HIJ"}, meet},
    {"MeetUpperCaseHost", {"https://MEET.Google.com/abc-defg-hij"}, meet},
    {"MeetTrailingSlash", {"https://meet.google.com/abc-defg-hij/"}, meet},
    {"MeetQueryDropped", {"https://meet.google.com/abc-defg-hij?authuser=0&hs=122"}, meet},
    {"MeetFragmentDropped", {"https://meet.google.com/abc-defg-hij#start"}, meet},
    {"MeetFragmentNotUtf8", {"https://meet.google.com/abc-defg-hij#%FF"}, meet},
    {"MeetExplicitPort443", {"https://meet.google.com:443/abc-defg-hij"}, meet},
    {"MeetKelvinSignLowerCasesToK", {"https://meet.google.com/abc-defg-hi%E2%84%AA"},
     ConferenceLink{"meet:abc-defg-hik", "https://meet.google.com/abc-defg-hik"}},
    {"MeetFurtherPathPart", {"https://meet.google.com/abc-defg-hij/extra"}, std::nullopt},
    {"MeetWrongCodeShape", {"https://meet.google.com/abcd-efg-hij"}, std::nullopt},
    {"MeetCodeWithDigits", {"https://meet.google.com/ab1-defg-hij"}, std::nullopt},
    {"MeetLookalikeHost", {"https://meet.google.com.example.net/abc-defg-hij"}, std::nullopt},
    {"MeetOtherPort", {"https://meet.google.com:8443/abc-defg-hij"}, std::nullopt},
    {"MeetUserPart", {"https://guest@meet.google.com/abc-defg-hij"}, std::nullopt},
    {"MeetUserAndPassword", {"https://guest:secret@meet.google.com/abc-defg-hij"}, std::nullopt},
    {"MeetOverHttp", {"http://meet.google.com/abc-defg-hij"}, std::nullopt},
    {"SchemeIsCaseSensitive", {"HTTPS://meet.google.com/abc-defg-hij"}, std::nullopt},
    // An encoded line feed at the end of the path is not part of a meeting code.
    {"MeetCodeEndingInLineFeed", {"https://meet.google.com/abc-defg-hij%0A"}, std::nullopt},
    {"MeetCodeEndingInCarriageReturnLineFeed", {"https://meet.google.com/abc-defg-hij%0D%0A"}, std::nullopt},

    // Zoom: the bare domain and every subdomain; the join URL is the trimmed match.
    {"Zoom", {"https://zoom.us/j/123456789"}, zoom("123456789", "https://zoom.us/j/123456789")},
    {"ZoomSubdomainKeepsItsQuery", {"https://us02web.zoom.us/j/123456789?pwd=pebbleoak"},
     zoom("123456789", "https://us02web.zoom.us/j/123456789?pwd=pebbleoak")},
    // A query that does not decode to UTF-8 leaves the path and the host readable.
    {"ZoomQueryNotUtf8", {"https://us02web.zoom.us/j/84512345678?uname=Ren%E9"},
     zoom("84512345678", "https://us02web.zoom.us/j/84512345678?uname=Ren%E9")},
    {"ZoomUpperCaseHost", {"https://Company.ZOOM.us/w/123456789"}, zoom("123456789", "https://Company.ZOOM.us/w/123456789")},
    {"ZoomInProseTrimmed", {"Join (https://zoom.us/j/123456789?pwd=abc). Thanks"},
     zoom("123456789", "https://zoom.us/j/123456789?pwd=abc")},
    {"ZoomFollowedByComma", {"https://zoom.us/j/123456789, or dial in"}, zoom("123456789", "https://zoom.us/j/123456789")},
    {"ZoomFollowedBySemicolons", {"https://zoom.us/j/123456789;;"}, zoom("123456789", "https://zoom.us/j/123456789")},
    {"ZoomInAngleBrackets", {"<https://zoom.us/j/123456789>"}, zoom("123456789", "https://zoom.us/j/123456789")},
    {"ZoomInQuotes", {"href=\"https://zoom.us/j/123456789\" 'https://zoom.us/j/123456789'"},
     zoom("123456789", "https://zoom.us/j/123456789")},
    {"ZoomSixDigits", {"https://zoom.us/j/123456"}, zoom("123456", "https://zoom.us/j/123456")},
    {"ZoomFifteenDigits", {"https://zoom.us/j/123456789012345"}, zoom("123456789012345", "https://zoom.us/j/123456789012345")},
    {"ZoomFiveDigits", {"https://zoom.us/j/12345"}, std::nullopt},
    {"ZoomSixteenDigits", {"https://zoom.us/j/1234567890123456"}, std::nullopt},
    {"ZoomCapitalJ", {"https://zoom.us/J/123456789"}, std::nullopt},
    {"ZoomOtherFirstPart", {"https://zoom.us/s/123456789"}, std::nullopt},
    {"ZoomFurtherPathPart", {"https://zoom.us/j/123456789/start"}, std::nullopt},
    {"ZoomNonAsciiDigits", {"https://zoom.us/j/%D9%A1%D9%A2%D9%A3%D9%A4%D9%A5%D9%A6"}, std::nullopt},
    {"ZoomDomainWithoutTheDot", {"https://notzoom.us/j/123456789"}, std::nullopt},
    {"ZoomOtherPort", {"https://zoom.us:80/j/123456789"}, std::nullopt},

    // Microsoft Teams: meeting ids and meeting threads.
    {"TeamsMeeting", {"https://teams.microsoft.com/meet/123456789?p=pebbleoak"},
     ConferenceLink{"teams:meeting:123456789", "https://teams.microsoft.com/meet/123456789?p=pebbleoak"}},
    {"TeamsMeetingSixDigits", {"https://teams.microsoft.com/meet/123456"},
     ConferenceLink{"teams:meeting:123456", "https://teams.microsoft.com/meet/123456"}},
    {"TeamsMeetingTwentyDigits", {"https://teams.microsoft.com/meet/12345678901234567890"},
     ConferenceLink{"teams:meeting:12345678901234567890", "https://teams.microsoft.com/meet/12345678901234567890"}},
    {"TeamsMeetingFiveDigits", {"https://teams.microsoft.com/meet/12345"}, std::nullopt},
    {"TeamsMeetingTwentyOneDigits", {"https://teams.microsoft.com/meet/123456789012345678901"}, std::nullopt},
    {"TeamsMeetingAnyDecimalDigits", {"https://teams.microsoft.com/meet/%D9%A1%D9%A2%D9%A3%D9%A4%D9%A5%D9%A6"},
     ConferenceLink{"teams:meeting:\u0661\u0662\u0663\u0664\u0665\u0666",
                    "https://teams.microsoft.com/meet/%D9%A1%D9%A2%D9%A3%D9%A4%D9%A5%D9%A6"}},
    {"TeamsMeetingIdEndingInLineFeed", {"https://teams.microsoft.com/meet/123456789%0A"}, std::nullopt},
    {"TeamsMeetingPrefixIsCaseSensitive", {"https://teams.microsoft.com/Meet/123456789"}, std::nullopt},
    {"TeamsThread", {"https://teams.microsoft.com/l/meetup-join/19%3Ameeting_SYNTHETIC%40thread.v2/0"},
     ConferenceLink{"teams:thread:19:meeting_SYNTHETIC@thread.v2",
                    "https://teams.microsoft.com/l/meetup-join/19%3Ameeting_SYNTHETIC%40thread.v2/0"}},
    {"TeamsThreadWithContext", {"https://teams.microsoft.com/l/meetup-join/19%3Ameeting_Ab-9%40thread.v2/0?context=x"},
     ConferenceLink{"teams:thread:19:meeting_Ab-9@thread.v2",
                    "https://teams.microsoft.com/l/meetup-join/19%3Ameeting_Ab-9%40thread.v2/0?context=x"}},
    {"TeamsThreadEncodedTwice", {"https://teams.microsoft.com/l/meetup-join/19%253Ameeting_X%2540thread.v2/0"},
     ConferenceLink{"teams:thread:19:meeting_X@thread.v2",
                    "https://teams.microsoft.com/l/meetup-join/19%253Ameeting_X%2540thread.v2/0"}},
    {"TeamsThreadBadSecondEscape", {"https://teams.microsoft.com/l/meetup-join/19%253Ameeting_X%25ZZ%2540thread.v2/0"},
     std::nullopt},
    {"TeamsThreadEndingInLineFeed", {"https://teams.microsoft.com/l/meetup-join/19%3Ameeting_X%40thread.v2%0A/0"},
     std::nullopt},
    {"TeamsThreadEndingInEncodedLineFeed",
     {"https://teams.microsoft.com/l/meetup-join/19%3Ameeting_X%40thread.v2%250A/0"}, std::nullopt},
    {"TeamsThreadLastPartNotZero", {"https://teams.microsoft.com/l/meetup-join/19%3Ameeting_X%40thread.v2/1"},
     std::nullopt},
    {"TeamsThreadOtherPrefix", {"https://teams.microsoft.com/l/meetup/19%3Ameeting_X%40thread.v2/0"}, std::nullopt},
    {"TeamsThreadOtherVersion", {"https://teams.microsoft.com/l/meetup-join/19%3Ameeting_X%40thread.v3/0"}, std::nullopt},
    {"TeamsThreadBadCharacter", {"https://teams.microsoft.com/l/meetup-join/19%3Ameeting.X%40thread.v2/0"}, std::nullopt},
    {"TeamsOtherHost", {"https://teams.live.com/meet/123456789"}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Services, MeetingLink, ::testing::ValuesIn(serviceCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

const std::string zoomUrl = "https://zoom.us/j/123456789";
const std::string meetUrl = "https://meet.google.com/abc-defg-hij";

// 16,384 UTF-16 code units: a link, then emoji (two units each) and one letter to fill up.
std::string textOfUnits(std::size_t units) {
    std::string text = meetUrl + " ";
    std::size_t used = text.size();
    text += repeated("\xF0\x9F\x99\x82", (units - used) / 2);
    if ((units - used) % 2) text += "x";
    return text;
}

// A Zoom URL of exactly `bytes` bytes (its query padded).
std::string zoomUrlOfBytes(std::size_t bytes) {
    std::string url = zoomUrl + "?pwd=";
    return url + std::string(bytes - url.size(), 'p');
}

const LinkCase collectionCases[] = {
    {"NoTexts", {}, std::nullopt},
    {"AbsentTextsPassedOver", {std::nullopt, "No link", std::nullopt}, std::nullopt},
    {"ForeignLinksPassedOver", {"https://example.com/j/123456789 and " + meetUrl}, meet},
    {"TwoDifferentMeetingsGiveNone", {meetUrl + " https://meet.google.com/klm-nopq-rst"}, std::nullopt},
    {"ZoomInLocationMeetInNotesGiveNone", {std::nullopt, zoomUrl, meetUrl}, std::nullopt},
    {"SameMeetingTwiceGivesTheLaterJoinUrl", {zoomUrl + "?pwd=first", std::nullopt, zoomUrl + "?pwd=second"},
     zoom("123456789", zoomUrl + "?pwd=second")},
    {"SameMeetingTwiceInOneText", {zoomUrl + "?pwd=first " + zoomUrl + "?pwd=second"},
     zoom("123456789", zoomUrl + "?pwd=second")},
    {"SixteenMatches", {repeated(meetUrl + " ", 16)}, meet},
    {"SeventeenMatches", {repeated(meetUrl + " ", 17)}, std::nullopt},
    {"SeventeenMatchesEndTheWholeCall", {meetUrl, repeated("https://example.com ", 17)}, std::nullopt},
    {"SeventeenMatchesInSeparateTextsCount", {repeated(meetUrl + " ", 16), meetUrl}, meet},
    {"TextOf16384Units", {textOfUnits(16384)}, meet},
    {"TextOf16385Units", {textOfUnits(16385)}, std::nullopt},
    {"LongNotesEndTheWholeCall", {meetUrl, std::nullopt, std::string(16385, 'x')}, std::nullopt},
    {"UrlOf2048Bytes", {zoomUrlOfBytes(2048)}, zoom("123456789", zoomUrlOfBytes(2048))},
    {"UrlOf2048BytesAfterTrimming", {zoomUrlOfBytes(2048) + ")."}, zoom("123456789", zoomUrlOfBytes(2048))},
    {"UrlOf2049Bytes", {zoomUrlOfBytes(2049)}, std::nullopt},
    {"OversizedUrlPassedOverNotFatal", {zoomUrlOfBytes(2049) + " " + meetUrl}, meet},
};

INSTANTIATE_TEST_SUITE_P(Collection, MeetingLink, ::testing::ValuesIn(collectionCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST(MeetingLinkForEvent, ReadsUrlLocationAndNotesInThatOrder) {
    eventkit::EKEvent event;
    event.URL = zoomUrl + "?pwd=url";
    event.location = "Room 4";
    event.notes = "Dial in or use " + zoomUrl + "?pwd=notes";
    EXPECT_EQ(meetingLink(event), zoom("123456789", zoomUrl + "?pwd=notes"));

    event.notes = "https://meet.google.com/klm-nopq-rst";
    EXPECT_EQ(meetingLink(event), std::nullopt);

    event.URL.reset();
    event.notes = std::string(16385, 'n');
    event.location = meetUrl;
    EXPECT_EQ(meetingLink(event), std::nullopt);
}

}  // namespace
}  // namespace calendar
