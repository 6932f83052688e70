// Base64: decoding accepts exactly what encoding produces, encoding then decoding
// gives the bytes back, and the portable loops agree with the fast ones.

#include "FuzzSupport.h"

#include <foundation/Base64.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The input as a text to decode.
    const std::optional<std::vector<std::uint8_t>> decoded = foundation::base64Decode(text);
    // Only a text the decoder accepts is checked here: it must re-encode to exactly itself, so no
    // two accepted texts can decode to the same bytes.
    if (decoded) {
        fuzz::require(foundation::base64Encode(*decoded) == text, "a decoded text is the encoding of its bytes");
    }
    // The portable decoder appends to what its output already holds. Starting from two known bytes
    // shows this, and lets a refused text be checked for leaving them untouched.
    const std::vector<std::uint8_t> before{0x2A, 0x17};
    std::vector<std::uint8_t> portable = before;
    const bool portableAccepted = foundation::detail::base64DecodePortableTo(portable, text);
    fuzz::require(portableAccepted == decoded.has_value(), "the portable loops accept the same texts");
    if (decoded) {
        // Skips the two starting bytes and compares only what was appended with the fast decoder's
        // result.
        fuzz::require(std::equal(portable.begin() + 2, portable.end(), decoded->begin(), decoded->end()),
                      "the portable loops decode the same bytes after what was there");
    } else {
        fuzz::require(portable == before, "a refused text leaves the output as it was");
        std::vector<std::uint8_t> fast = before;
        // The fast appending decoder is compared only on refused texts. It must return false and
        // leave the starting bytes as they were.
        fuzz::require(!foundation::base64DecodeTo(fast, text) && fast == before,
                      "a refused text leaves the output as it was");
    }

    // The input as bytes to encode.
    const std::string encoded = foundation::base64Encode(bytes);
    // Every started group of three bytes takes four characters. For example, 4 bytes give (4 + 2)
    // / 3 * 4 = 8 characters, and 0 bytes give none.
    fuzz::require(encoded.size() == (size + 2) / 3 * 4, "four characters for every three bytes begun");
    // The leading "x" shows the portable encoder appends after existing text rather than replacing
    // it.
    std::string portableEncoded = "x";
    foundation::detail::base64EncodePortableTo(portableEncoded, bytes);
    fuzz::require(portableEncoded == "x" + encoded, "the portable loops encode the same text");
    const std::optional<std::vector<std::uint8_t>> roundTrip = foundation::base64Decode(encoded);
    fuzz::require(roundTrip && std::equal(roundTrip->begin(), roundTrip->end(), bytes.begin(), bytes.end()),
                  "encoding then decoding gives the bytes back");
    return 0;
}
