// The conference-link finder over three candidate texts: a link it finds has the
// shape of its service's key and a join URL taken from the texts (or Meet's
// canonical one); the texts given twice over, or in the reverse order, name the
// same meeting.

#include "FuzzSupport.h"

#include <calendar/ConferenceLink.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using calendar::ConferenceLink;
using Texts = std::vector<std::optional<std::string>>;

// True on an empty text, so callers have to check the length themselves, as isMeetCode does by
// requiring exactly 12 characters.
bool allOf(std::string_view text, bool (*allowed)(char)) { return std::all_of(text.begin(), text.end(), allowed); }

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Three, four and three lower-case letters joined by '-', e.g. "abc-defg-hij": size 12, with the
// dashes at indexes 3 and 8.
bool isMeetCode(std::string_view code) {
    return code.size() == 12 && code[3] == '-' && code[8] == '-' && allOf(code.substr(0, 3), isLower) &&
           allOf(code.substr(4, 4), isLower) && allOf(code.substr(9), isLower);
}

// A substring search: the URL counts as taken from the texts if it appears anywhere inside a
// present text, and absent entries are skipped.
bool appearsIn(const Texts& texts, const std::string& url) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::optional<std::string>& text) { return text && text->find(url) != std::string::npos; });
}

// Meet keys are checked on their own and return early, since their URL is built from the code
// rather than found in the texts. Zoom and Teams keys fall through to the shared join-URL checks
// below.
void checkShape(const ConferenceLink& link, const Texts& texts) {
    const std::string_view key = link.meetingKey;
    if (key.starts_with("meet:")) {
        fuzz::require(isMeetCode(key.substr(5)), "a Meet key holds a lower-case meeting code");
        fuzz::require(link.joinUrl == "https://meet.google.com/" + std::string(key.substr(5)),
                      "a Meet join URL is the canonical one");
        return;
    }
    if (key.starts_with("zoom:")) {
        const std::string_view number = key.substr(5);
        // "zoom:123456" passes with six digits, while "zoom:12345" or a number containing a space
        // fails.
        fuzz::require(number.size() >= 6 && number.size() <= 15 && allOf(number, isDigit),
                      "a Zoom key holds 6 to 15 ASCII digits");
    } else {
        // Any key that starts with neither "meet:" nor "zoom:" must have one of the two Teams
        // prefixes.
        fuzz::require(key.starts_with("teams:meeting:") || key.starts_with("teams:thread:19:"),
                      "a key names one of the services");
    }
    fuzz::require(link.joinUrl.starts_with("https://") && appearsIn(texts, link.joinUrl),
                  "a join URL is taken from the texts");
    fuzz::require(link.joinUrl.size() <= calendar::maximumUrlBytes, "a join URL is within its bound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    Texts texts;
    for (int i = 0; i < 3; ++i) {
        std::string text = provider.ConsumeRandomLengthString();
        // The string is consumed before the bool, whether or not the slot ends up absent, so the
        // input bytes are read in the same order either way.
        texts.push_back(provider.ConsumeBool() ? std::nullopt : std::optional(std::move(text)));
    }

    const std::optional<ConferenceLink> link = calendar::meetingLink(texts);
    if (link) checkShape(*link, texts);

    // The list followed by itself must give an identical link, join URL included.
    Texts twice = texts;
    twice.insert(twice.end(), texts.begin(), texts.end());
    fuzz::require(calendar::meetingLink(twice) == link, "the texts given twice give the same link");

    // For the reversed order only the presence of a link and its meetingKey are compared; the join
    // URL is not.
    const Texts reversed(texts.rbegin(), texts.rend());
    const std::optional<ConferenceLink> reversedLink = calendar::meetingLink(reversed);
    fuzz::require(reversedLink.has_value() == link.has_value() && (!link || reversedLink->meetingKey == link->meetingKey),
                  "the order of the texts does not change the meeting");
    return 0;
}
