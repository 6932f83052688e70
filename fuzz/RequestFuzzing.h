#pragma once
// Shared by the fuzz targets of the analysis programs' requests: the request as the
// analysis frame reads it from standard input and a program checks it, and the
// properties every program's request keeps: only the frame's and the program's own
// errors reject a request; an accepted one keeps the program's rules; a request
// over the byte limit is rejected; a request in UTF-16 is judged as the same
// request in UTF-8.

#include "FuzzSupport.h"

#include <frame/FrameServices.h>
#include <frame/Passages.h>
#include <frame/RequestReader.h>

#include <foundation/Json.h>
#include <foundation/Text.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

// The request read from a descriptor holding `input` and checked by `checked`;
// nullopt when rejected.
template <typename Checked>
auto judgedRequest(std::string_view input, Checked checked)
    -> std::optional<decltype(checked(std::declval<const foundation::JsonObject&>()))> {
    const int descriptor = memfd_create("fuzz-request", 0);
    require(descriptor >= 0, "a memory file for the request");
    require(write(descriptor, input.data(), input.size()) == static_cast<ssize_t>(input.size()), "request written");
    require(lseek(descriptor, 0, SEEK_SET) == 0, "request rewound");
    analysis::FrameServices services;
    services.inputDescriptor = descriptor;
    std::optional<decltype(checked(std::declval<const foundation::JsonObject&>()))> request;
    try {
        request = checked(analysis::readRequest(services));
    } catch (const analysis::InputError&) {
    } catch (const analysis::DecodingError&) {
    } catch (const foundation::JsonError&) {
    }
    close(descriptor);
    return request;
}

// Judges `input` with `checked`; `keepsRules(request)` checks an accepted request
// and `same(a, b)` tells two requests apart.
template <typename Checked, typename KeepsRules, typename Same>
void fuzzRequest(std::string_view input, Checked checked, KeepsRules keepsRules, Same same) {
    const auto request = judgedRequest(input, checked);
    if (request) {
        require(input.size() <= analysis::maximumRequestBytes, "a request over the byte limit is rejected");
        keepsRules(*request);
    }

    // Read as UTF-8 (no mark, no zero byte at the start), the same request in
    // UTF-16 within the byte limit is judged the same.
    if (input.substr(0, 4).find('\0') == std::string_view::npos && !input.starts_with("\xEF\xBB\xBF")) {
        const std::optional<std::string> utf16 = utf16LittleEndianWithMark(input);
        if (utf16 && utf16->size() <= analysis::maximumRequestBytes) {
            const auto again = judgedRequest(*utf16, checked);
            require(again.has_value() == request.has_value() && (!request || same(*again, *request)),
                    "a UTF-16 request is judged as the same request in UTF-8");
        }
    }
}

// 1 to 64 ASCII letters, digits, '_' or '-'.
inline bool isAsciiReference(std::string_view reference) {
    return !reference.empty() && reference.size() <= 64 && std::all_of(reference.begin(), reference.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// The rules every passages request keeps: schema 1, locale en-US, `minimum` to
// `maximum` segments, references distinct under canonical equivalence.
inline void checkPassages(const analysis::PassagesRequest& request, std::size_t minimum, std::size_t maximum) {
    require(request.schemaVersion == 1, "the schema is 1");
    require(request.locale == "en-US", "the locale is en-US");
    require(request.segments.size() >= minimum && request.segments.size() <= maximum, "the number of segments");
    std::vector<std::string> references;
    for (const analysis::Segment& segment : request.segments) references.push_back(segment.reference);
    require(!foundation::hasCanonicalDuplicates(references), "references are distinct");
}

inline bool samePassages(const analysis::PassagesRequest& left, const analysis::PassagesRequest& right) {
    return left.schemaVersion == right.schemaVersion && left.locale == right.locale && left.segments == right.segments;
}

}  // namespace fuzz
