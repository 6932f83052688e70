#pragma once
// A fingerprint of a text's exact bytes (FNV-1a, 64 bits), with which tests pin
// the programs' instruction texts so that no edit goes unnoticed.

#include <cstdint>
#include <string_view>

namespace analysis::testing {

inline std::uint64_t fingerprint(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3u;
    }
    return hash;
}

}  // namespace analysis::testing
