#pragma once
// Bytes that stand in for PCM16 audio in the base64 and JSON benchmarks: random,
// so that every base64 character and every escape-free block occurs.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<std::uint8_t> randomPcm(std::size_t size) {
    std::mt19937 random(1234);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}
