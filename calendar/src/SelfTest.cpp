// The built-in self test: fixed series-identifier and conference-link cases that
// never touch the calendar store or standard input.

#include <calendar/TarnelCalendarHelper.h>

#include <calendar/CalendarError.h>
#include <calendar/ConferenceLink.h>

#include <string>
#include <type_traits>

namespace calendar {

namespace {

// One recordingSeriesIdentifier call and the value it must return; nullopt means no series
// identifier is expected.
struct SeriesCase {
    bool isRecurring;
    std::optional<std::string> externalIdentifier;
    std::string localIdentifier;
    std::optional<std::string> expected;
};

struct LinkCase {
    std::vector<std::optional<std::string>> candidateTexts;
    std::optional<std::string> expectedKey;
};

std::string repeated(std::string_view text, std::size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) result += text;
    return result;
}

}  // namespace

void TarnelCalendarHelper::selfTest() {
    // One byte over maximumIdentifierBytes, so that the bound is tried on both the external and
    // the local identifier.
    const std::string tooLong(maximumIdentifierBytes + 1, 'x');
    // A one-off uses its local identifier with "local:", even beside an overlong external one. A
    // recurring event uses its external identifier. An overlong identifier that would be used
    // gives none.
    const SeriesCase seriesCases[] = {
        {false, tooLong, "one-off", "local:one-off"},
        {false, "valid", tooLong, std::nullopt},
        {true, "external-series", "local-series", "external-series"},
        {true, tooLong, "local-series", std::nullopt},
    };
    for (const SeriesCase& test : seriesCases) {
        if (recordingSeriesIdentifier(test.isRecurring, test.externalIdentifier, test.localIdentifier) !=
            test.expected) {
            // Any mismatch becomes access-failed, so the reply never says which case failed.
            throw CalendarError::accessFailed;
        }
    }

    const std::string meet = "https://" + std::string(googleMeetHost);
    // A subdomain of the Zoom domain, which isZoomHost accepts.
    const std::string zoom = "https://us02web." + std::string(zoomDomain);
    const std::string teams = "https://" + std::string(microsoftTeamsHost);
    // Nine cases, in order: no link, an overlong text, one URL match too many, a plain Meet link,
    // one meeting found twice with a query, two different meetings, and one case for each Zoom and
    // Teams form.
    const LinkCase linkCases[] = {
        {{std::nullopt, "No link"}, std::nullopt},
        {{std::string(maximumCandidateUnits + 1, 'x')}, std::nullopt},
        {{repeated(meet + "/abc-defg-hij ", maximumUrlMatches + 1)}, std::nullopt},
        {{meet + "/abc-defg-hij"}, "meet:abc-defg-hij"},
        {{meet + "/abc-defg-hij", meet + "/abc-defg-hij?authuser=0"}, "meet:abc-defg-hij"},
        {{meet + "/abc-defg-hij " + meet + "/klm-nopq-rst"}, std::nullopt},
        {{zoom + "/j/123456789?pwd=pebbleoak"}, "zoom:123456789"},
        {{teams + "/meet/123456789?p=pebbleoak"}, "teams:meeting:123456789"},
        {{teams + "/l/meetup-join/19%3Ameeting_SYNTHETIC%40thread.v2/0"},
         "teams:thread:19:meeting_SYNTHETIC@thread.v2"},
    };
    for (const LinkCase& test : linkCases) {
        std::optional<ConferenceLink> link = meetingLink(test.candidateTexts);
        std::optional<std::string> key = link ? std::optional<std::string>(link->meetingKey) : std::nullopt;
        if (key != test.expectedKey) throw CalendarError::accessFailed;
    }
    // Checks at compile time that syntheticCases, which the reply reports, matches the table
    // sizes: 4 series cases plus 9 link cases is 13.
    static_assert(std::extent_v<decltype(seriesCases)> + std::extent_v<decltype(linkCases)> == syntheticCases);
}

}  // namespace calendar
