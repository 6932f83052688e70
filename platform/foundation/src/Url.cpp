// URL components with liburiparser (RFC 3986) and strict percent-decoding.

#include "foundation/Url.h"

#include "foundation/Text.h"

#include <uriparser/Uri.h>

#include <climits>

namespace foundation {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string_view textOf(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr) {
        return {};
    }
    return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

bool present(const UriTextRangeA& range) {
    return range.first != nullptr;
}

// Frees the parser's structures on scope exit.
struct ParsedUri {
    UriUriA uri{};
    bool parsed = false;
    ParsedUri() = default;
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
    ~ParsedUri() {
        if (parsed) {
            uriFreeUriMembersA(&uri);
        }
    }
};

// The port digits as a number; nullopt when they do not fit an int.
std::optional<int> portNumber(std::string_view digits) {
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<int>(value);
}

}  // namespace

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!isValidUtf8(decoded)) {
        return std::nullopt;
    }
    return decoded;
}

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
    ParsedUri parsed;
    const char* errorPosition = nullptr;
    const char* first = text.empty() ? "" : text.data();
    if (uriParseSingleUriExA(&parsed.uri, first, first + text.size(), &errorPosition) != URI_SUCCESS) {
        return std::nullopt;
    }
    parsed.parsed = true;
    const UriUriA& uri = parsed.uri;
    // The grammar has refused every bad escape, so decoding a component fails only
    // when its bytes are not UTF-8: that component alone is absent (the path empty),
    // as with the platform's decoded accessors, and the rest of the URL stands.

    UrlComponents components;
    if (present(uri.scheme)) {
        components.scheme = std::string(textOf(uri.scheme));
    }

    const bool hasAuthority = present(uri.hostText);
    if (present(uri.userInfo)) {
        const std::string_view userInfo = textOf(uri.userInfo);
        const std::size_t colon = userInfo.find(':');
        components.user = removingPercentEncoding(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            components.password = removingPercentEncoding(userInfo.substr(colon + 1));
        }
    }
    if (hasAuthority) {
        // An IP literal's text comes without its square brackets.
        components.host = removingPercentEncoding(textOf(uri.hostText));
    }
    if (present(uri.portText) && !textOf(uri.portText).empty()) {
        components.port = portNumber(textOf(uri.portText));
        if (!components.port) {
            return std::nullopt;
        }
    }

    // The path as written: after an authority or a leading "/" it is absolute.
    std::string path;
    bool firstSegment = true;
    for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
        if (!firstSegment || hasAuthority || uri.absolutePath) {
            path.push_back('/');
        }
        path.append(textOf(segment->text));
        firstSegment = false;
    }
    if (uri.pathHead == nullptr && uri.absolutePath) {
        path.push_back('/');
    }
    components.path = removingPercentEncoding(path).value_or(std::string());

    if (present(uri.query)) {
        components.query = removingPercentEncoding(textOf(uri.query));
    }
    if (present(uri.fragment)) {
        components.fragment = removingPercentEncoding(textOf(uri.fragment));
    }
    return components;
}

}  // namespace foundation
