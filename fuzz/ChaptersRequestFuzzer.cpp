// The chapters program's request, as the analysis frame reads it from standard
// input and the program checks it: only the frame's and the program's own errors
// reject a request; an accepted one keeps every rule; a request over the byte limit
// is rejected; a request in UTF-16 is judged as the same request in UTF-8.

#include "FuzzSupport.h"

#include <chapters/ChaptersRequest.h>

#include <frame/FrameServices.h>
#include <frame/RequestReader.h>

#include <foundation/Json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using chapters::Request;

bool isReferenceCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The request read from a descriptor holding `input`, checked; nullopt when rejected.
std::optional<Request> judged(std::string_view input) {
    const int descriptor = memfd_create("fuzz-request", 0);
    fuzz::require(descriptor >= 0, "a memory file for the request");
    fuzz::require(write(descriptor, input.data(), input.size()) == static_cast<ssize_t>(input.size()),
                  "request written");
    fuzz::require(lseek(descriptor, 0, SEEK_SET) == 0, "request rewound");
    analysis::FrameServices services;
    services.inputDescriptor = descriptor;
    std::optional<Request> request;
    try {
        request = chapters::checkedRequest(analysis::readRequest(services));
    } catch (const analysis::InputError&) {
    } catch (const analysis::DecodingError&) {
    } catch (const foundation::JsonError&) {
    }
    close(descriptor);
    return request;
}

void checkRules(const Request& request) {
    fuzz::require(request.schemaVersion == 1 || request.schemaVersion == 2, "the schema is 1 or 2");
    fuzz::require(request.locale == "en-US", "the locale is en-US");
    fuzz::require(!request.segments.empty() && request.segments.size() <= chapters::maximumSegments,
                  "1 to 128 segments");
    std::set<std::string> references;
    for (const auto& segment : request.segments) {
        fuzz::require(!segment.reference.empty() && segment.reference.size() <= 64 &&
                          std::all_of(segment.reference.begin(), segment.reference.end(), isReferenceCharacter),
                      "a reference is 1 to 64 letters, digits, '_' or '-'");
        fuzz::require(references.insert(segment.reference).second, "references are distinct");
        fuzz::require(!segment.text.empty(), "a segment's text is not empty");
    }
    fuzz::require(request.schemaVersion == 2 || !request.context, "schema 1 carries no context");
    if (request.context) {
        fuzz::require(!request.context->text.empty() &&
                          request.context->text.size() <= chapters::maximumContextTextBytes,
                      "the context's text is 1 to 480 bytes");
        fuzz::require(!request.context->previousHeading ||
                          chapters::isValidPreviousHeading(*request.context->previousHeading),
                      "a previous heading keeps its rules");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::optional<Request> request = judged(input);
    if (request) {
        fuzz::require(size <= analysis::maximumRequestBytes, "a request over the byte limit is rejected");
        checkRules(*request);
    }

    // Read as UTF-8 (no mark, no zero byte at the start), the same request in
    // UTF-16 within the byte limit is judged the same.
    if (input.substr(0, 4).find('\0') == std::string_view::npos && !input.starts_with("\xEF\xBB\xBF")) {
        const std::optional<std::string> utf16 = fuzz::utf16LittleEndianWithMark(input);
        if (utf16 && utf16->size() <= analysis::maximumRequestBytes) {
            fuzz::require(judged(*utf16) == request, "a UTF-16 request is judged as the same request in UTF-8");
        }
    }
    return 0;
}
