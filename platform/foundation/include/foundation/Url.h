#pragma once
// URL components of a URL string (RFC 3986), as the platform's URLComponents gives them.

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

struct UrlComponents {
    std::optional<std::string> scheme;
    std::optional<std::string> user;      // percent-decoded
    std::optional<std::string> password;  // percent-decoded
    std::optional<std::string> host;      // percent-decoded
    std::optional<int> port;
    std::string path;                     // percent-decoded
    std::optional<std::string> query;     // percent-decoded
    std::optional<std::string> fragment;  // percent-decoded

    // Parses an RFC 3986 URI reference; nullopt when the text is not one
    // (characters outside the grammar, bad percent escapes, a bad port).
    static std::optional<UrlComponents> parse(std::string_view text);
};

// Resolves percent escapes; nullopt on a bad escape or when the result is not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

}  // namespace foundation
