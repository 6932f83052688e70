// The URL stand-in: any input either is refused or gives components that are
// UTF-8; any bytes, percent-encoded into one component of a URL, come back in that
// component when they are UTF-8, and otherwise leave it absent without touching
// the other components.

#include "FuzzSupport.h"

#include <foundation/Text.h>
#include <foundation/Url.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using foundation::UrlComponents;

std::string percentEncoded(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += '%';
        text += hex[byte >> 4];
        text += hex[byte & 0xF];
    }
    return text;
}

bool isUtf8(const std::optional<std::string>& text) { return !text || foundation::isValidUtf8(*text); }

// A URL of the scheme "https", the host "h.example" and the path "/p", with the
// escaped bytes in one of its components (appended to the path), and how to read
// that component back (an undecodable path is empty).
struct Placement {
    const char* name;
    std::string (*url)(const std::string& encoded);
    std::optional<std::string> (*component)(const UrlComponents& components);
};

const Placement placements[] = {
    {"user", [](const std::string& e) { return "https://" + e + "@h.example/p"; },
     [](const UrlComponents& c) { return c.user; }},
    {"password", [](const std::string& e) { return "https://u:" + e + "@h.example/p"; },
     [](const UrlComponents& c) { return c.password; }},
    {"query", [](const std::string& e) { return "https://h.example/p?" + e; },
     [](const UrlComponents& c) { return c.query; }},
    {"fragment", [](const std::string& e) { return "https://h.example/p#" + e; },
     [](const UrlComponents& c) { return c.fragment; }},
    {"path", [](const std::string& e) { return "https://h.example/p" + e; },
     [](const UrlComponents& c) { return c.path.empty() ? std::nullopt : std::optional(c.path.substr(2)); }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const std::optional<UrlComponents> components = UrlComponents::parse(text)) {
        for (const char c : text) {
            fuzz::require(c > ' ' && c < 0x7F, "a URL is printable ASCII");
        }
        fuzz::require(isUtf8(components->user) && isUtf8(components->password) && isUtf8(components->host) &&
                          foundation::isValidUtf8(components->path) && isUtf8(components->query) &&
                          isUtf8(components->fragment),
                      "decoded components are UTF-8");
        fuzz::require(!components->port || *components->port >= 0, "a port is not negative");
    }
    if (const std::optional<std::string> decoded = foundation::removingPercentEncoding(text)) {
        fuzz::require(foundation::isValidUtf8(*decoded), "a decoded text is UTF-8");
        fuzz::require(text.find('%') != std::string_view::npos || *decoded == text,
                      "a text without escapes decodes to itself");
    }

    const std::string encoded = percentEncoded(text);
    const bool utf8 = foundation::isValidUtf8(text);
    const std::optional<std::string> decoded = foundation::removingPercentEncoding(encoded);
    fuzz::require(decoded.has_value() == utf8 && (!decoded || *decoded == text),
                  "escaped bytes decode back exactly when they are UTF-8");
    for (const Placement& placement : placements) {
        const std::optional<UrlComponents> components = UrlComponents::parse(placement.url(encoded));
        fuzz::require(components.has_value(), "escaped bytes are valid in every component");
        fuzz::require(components->scheme == "https" && components->host == "h.example",
                      "the scheme and host stand whatever another component holds");
        if (std::string_view(placement.name) != "path") {
            fuzz::require(components->path == "/p", "the path stands whatever another component holds");
        }
        const std::optional<std::string> component = placement.component(*components);
        if (utf8) {
            fuzz::require(component == std::string(text), "UTF-8 bytes come back in their component");
        } else {
            fuzz::require(!component.has_value(), "bytes that are not UTF-8 leave their component absent");
        }
    }
    return 0;
}
