#pragma once
// The one conference link of a calendar event: Google Meet, Zoom or Microsoft Teams,
// reduced to a stable meeting key and a join URL.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <eventkit/EventKit.h>

namespace calendar {

struct ConferenceLink {
    std::string meetingKey;  // "meet:abc-defg-hij", "zoom:123456789", "teams:meeting:...", "teams:thread:..."
    std::string joinUrl;
    friend bool operator==(const ConferenceLink&, const ConferenceLink&) = default;
};

// The services' hosts, lower case. Zoom is matched with every subdomain.
inline constexpr std::string_view googleMeetHost = "meet.google.com";
inline constexpr std::string_view zoomDomain = "zoom.us";
inline constexpr std::string_view microsoftTeamsHost = "teams.microsoft.com";

// A candidate text longer than this (in UTF-16 code units) ends the search with no link.
inline constexpr std::size_t maximumCandidateUnits = 16384;
// More URL matches than this in one candidate text end the search with no link.
inline constexpr std::size_t maximumUrlMatches = 16;
// A URL longer than this (UTF-8 bytes, after trimming) is passed over.
inline constexpr std::size_t maximumUrlBytes = 2048;

// The single meeting named by the texts, in order (absent texts are passed over);
// none when they name no meeting or two different ones. Never fails.
std::optional<ConferenceLink> meetingLink(const std::vector<std::optional<std::string>>& candidateTexts);

// The event's URL, location and notes, in that order, through the text form.
std::optional<ConferenceLink> meetingLink(const eventkit::EKEvent& event);

}  // namespace calendar
