#pragma once
// URL components of a URL string (RFC 3986), as the platform's URLComponents gives them.

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

struct UrlComponents {
    std::optional<std::string> scheme;
    // The user information split at its first ":"; "https://@h" has the user "".
    std::optional<std::string> user;      // percent-decoded
    std::optional<std::string> password;  // percent-decoded
    // Present with an authority (possibly empty, as in "file:///x"); an IP literal
    // comes without its brackets ("::1" for "https://[::1]/").
    std::optional<std::string> host;      // percent-decoded
    std::optional<int> port;              // absent also for an empty port ("https://h:/")
    std::string path;                     // percent-decoded
    std::optional<std::string> query;     // percent-decoded
    std::optional<std::string> fragment;  // percent-decoded

    // Parses an RFC 3986 URI reference; nullopt when the text is not one (characters
    // outside the grammar, such as spaces or unescaped non-ASCII; bad percent escapes)
    // or when a port does not fit an int. A component whose decoded bytes are not
    // valid UTF-8 is absent (the path is empty) while the others stand.
    // An encoded "/" ("%2F") in the path is decoded like any other escape.
    static std::optional<UrlComponents> parse(std::string_view text);
};

// Resolves percent escapes; nullopt on a bad escape or when the result is not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

}  // namespace foundation
