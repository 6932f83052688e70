/*
 * Finds the one video-meeting link named in an event's URL, location and notes texts. meetingLink
 * scans each text for https URLs with urlPattern and hands each match to linkForMatch.
 * linkForMatch trims trailing punctuation, parses the URL, refuses user info, non-443 ports and
 * other schemes, and then picks the Meet, Zoom or Teams parser by lowercased host. Each parser
 * gives a meeting key and a join URL. Keys collect in a map, so repeats of one meeting collapse,
 * and a link comes back only when exactly one distinct key remains.
 */
#include <calendar/ConferenceLink.h>

#include <foundation/Text.h>
#include <foundation/Url.h>

#include <map>
#include <string>

namespace calendar {

namespace {

using foundation::lowercased;
using foundation::Regex;

// Case-sensitive: the scheme text and then everything up to white space or one of < > " '.
const Regex& urlPattern() {
    static const Regex pattern(R"(https://[^\s<>"']+)");
    return pattern;
}

// The meeting patterns must cover the whole text: a plain search would let "$" match
// before a final line feed, and a path ending in an encoded line feed ("%0A") would
// then give a key and a join URL holding a raw line feed.
const Regex& meetCodePattern() {
    // Three, four and three lowercase ASCII letters joined by hyphens; the path is lowercased
    // first, so "/ABC-DEFG-HIJ" is accepted as "abc-defg-hij".
    static const Regex pattern(R"(^[a-z]{3}-[a-z]{4}-[a-z]{3}$)");
    return pattern;
}

const Regex& teamsMeetingIdPattern() {
    // Six to twenty ASCII digits, checked on the segment after "/meet/".
    static const Regex pattern(R"(^\d{6,20}$)");
    return pattern;
}

const Regex& teamsThreadPattern() {
    static const Regex pattern(R"(^19:[A-Za-z0-9_-]+@thread\.v2$)");
    return pattern;
}

// Removes the bytes of `characters` (all ASCII) from both ends.
std::string_view trimmed(std::string_view text, std::string_view characters) {
    std::size_t first = text.find_first_not_of(characters);
    // Empty text, or text made only of trimmed bytes, gives an empty view; past this point last is
    // never before first, so the length is at least one.
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> pathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop also runs with start equal to path.size() so that the final segment is taken. Empty
    // segments from leading, doubled or trailing slashes are skipped, so "/j//123456/" gives "j"
    // and "123456".
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

bool isZoomHost(std::string_view host) {
    if (host == zoomDomain) return true;
    // A subdomain must have a dot just before the domain, so "us02web." plus the domain matches,
    // while a longer host that only ends in the same letters does not.
    return host.size() > zoomDomain.size() && host.ends_with(zoomDomain) &&
           host[host.size() - zoomDomain.size() - 1] == '.';
}

bool isZoomMeetingNumber(std::string_view text) {
    // Six to fifteen ASCII digits; leading zeros are allowed.
    if (text.size() < 6 || text.size() > 15) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<ConferenceLink> googleMeetLink(const std::string& path) {
    // The join URL is rebuilt from the fixed host and the code, so a query such as "?authuser=0"
    // is dropped, and both spellings give one key and one URL.
    std::string code = lowercased(trimmed(path, "/"));
    if (!meetCodePattern().matchesWhole(code)) return std::nullopt;
    return ConferenceLink{"meet:" + code, "https://" + std::string(googleMeetHost) + "/" + code};
}

std::optional<ConferenceLink> zoomLink(const std::string& path, std::string_view url) {
    std::vector<std::string_view> parts = pathParts(path);
    // Exactly two segments: "j" or "w", then the meeting number. The join URL is the whole trimmed
    // match, query included.
    if (parts.size() != 2 || (parts[0] != "j" && parts[0] != "w") || !isZoomMeetingNumber(parts[1])) {
        return std::nullopt;
    }
    return ConferenceLink{"zoom:" + std::string(parts[1]), std::string(url)};
}

std::optional<ConferenceLink> teamsLink(const std::string& path, std::string_view url) {
    // This prefix test on the raw path refuses paths such as "//meet/123456", which pathParts
    // alone would accept.
    if (!path.starts_with("/l/meetup-join/") && !path.starts_with("/meet/")) return std::nullopt;
    std::vector<std::string_view> parts = pathParts(path);
    if (parts.size() == 2 && parts[0] == "meet" && teamsMeetingIdPattern().matchesWhole(parts[1])) {
        return ConferenceLink{"teams:meeting:" + std::string(parts[1]), std::string(url)};
    }
    // The thread form needs "0" as its fourth segment. The key holds the decoded thread, so
    // encoded and plain spellings of one thread share a key.
    if (parts.size() == 4 && parts[0] == "l" && parts[1] == "meetup-join" && parts[3] == "0") {
        std::optional<std::string> thread = foundation::removingPercentEncoding(parts[2]);
        if (!thread || !teamsThreadPattern().matchesWhole(*thread)) return std::nullopt;
        return ConferenceLink{"teams:thread:" + *thread, std::string(url)};
    }
    return std::nullopt;
}

// The link one URL match names, or none when the match is passed over.
std::optional<ConferenceLink> linkForMatch(std::string_view match) {
    // Trailing prose punctuation is stripped, so "…pwd=abc)." becomes "…pwd=abc". The front is
    // never trimmed, because every match starts with the scheme.
    std::string_view url = trimmed(match, ").,;");
    if (url.size() > maximumUrlBytes) return std::nullopt;
    std::optional<foundation::UrlComponents> components = foundation::UrlComponents::parse(url);
    if (!components) return std::nullopt;
    if (!components->scheme || lowercased(*components->scheme) != "https") return std::nullopt;
    if (components->user || components->password) return std::nullopt;
    // An explicit port passes only when it is 443.
    if (components->port && *components->port != 443) return std::nullopt;
    if (!components->host) return std::nullopt;
    std::string host = lowercased(*components->host);
    if (host == googleMeetHost) return googleMeetLink(components->path);
    if (isZoomHost(host)) return zoomLink(components->path, url);
    if (host == microsoftTeamsHost) return teamsLink(components->path, url);
    return std::nullopt;
}

}  // namespace

std::optional<ConferenceLink> meetingLink(const std::vector<std::optional<std::string>>& candidateTexts) {
    std::map<std::string, std::string> found;  // meeting key → join URL; a later match replaces it
    for (const std::optional<std::string>& text : candidateTexts) {
        if (!text) continue;
        // One overlong text fails the whole lookup, even when an earlier text held a link. The
        // length is counted in UTF-16 units, not bytes.
        if (foundation::utf16Length(*text) > maximumCandidateUnits) return std::nullopt;
        std::vector<Regex::Match> matches = urlPattern().findAll(*text);
        // Too many URL matches in a single text also fail the whole lookup, rather than only that
        // text.
        if (matches.size() > maximumUrlMatches) return std::nullopt;
        for (const Regex::Match& match : matches) {
            std::optional<ConferenceLink> link =
                linkForMatch(std::string_view(*text).substr(match.begin, match.end - match.begin));
            if (link) found.insert_or_assign(std::move(link->meetingKey), std::move(link->joinUrl));
        }
    }
    // No key at all, or two distinct meetings (a Zoom link in the location and a Meet link in the
    // notes, say), gives none.
    if (found.size() != 1) return std::nullopt;
    return ConferenceLink{found.begin()->first, found.begin()->second};
}

std::optional<ConferenceLink> meetingLink(const eventkit::EKEvent& event) {
    // The texts are scanned in this order, so for a shared key the join URL from notes wins over
    // location, which wins over URL.
    return meetingLink({event.URL, event.location, event.notes});
}

}  // namespace calendar
