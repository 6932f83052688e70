#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

std::string base64Encode(std::span<const std::uint8_t> bytes);
// Appends the encoding of `bytes` to `out`.
void base64EncodeTo(std::string& out, std::span<const std::uint8_t> bytes);

// Strict decoding: accepts exactly the texts that base64Encode produces (length a
// multiple of 4, exact padding, spare bits zero, no white space); nullopt otherwise.
// The empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);
// Appends the decoded bytes to `out` and returns true; on a text that
// base64Decode refuses returns false and leaves `out` as it was.
bool base64DecodeTo(std::vector<std::uint8_t>& out, std::string_view text);

namespace detail {
// The same coding with only the portable loops, without the processor-specific
// ones the functions above use where available; for tests of both.
void base64EncodePortableTo(std::string& out, std::span<const std::uint8_t> bytes);
bool base64DecodePortableTo(std::vector<std::uint8_t>& out, std::string_view text);
}  // namespace detail

}  // namespace foundation
