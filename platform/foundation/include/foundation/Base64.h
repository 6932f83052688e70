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
void base64EncodeTo(std::string& out, std::span<const std::uint8_t> bytes);

// Strict decoding: accepts exactly the texts that base64Encode produces (length a
// multiple of 4, exact padding, spare bits zero, no white space); nullopt otherwise.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);
bool base64DecodeTo(std::vector<std::uint8_t>& out, std::string_view text);

}  // namespace foundation
