#pragma once
// Reading from and writing to a file descriptor the way the platform's file handle
// does: a read of up to a count that returns when that many bytes have arrived or
// at end of file, and a write of all the data.

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation {

// Reads from `descriptor` until `count` bytes have arrived or end of file, resuming
// after partial reads and interruptions. Each read asks only for the bytes still
// missing, so nothing past the count-th byte is ever taken from the descriptor. An
// empty result is the end of the input. Throws std::system_error when a read fails.
std::string readUpToCount(int descriptor, std::size_t count);

// Writes every byte of `bytes` to `descriptor`, resuming after partial writes and
// interruptions. Returns false when a write fails (or writes nothing); the bytes
// written before the failure stay written.
bool writeFully(int descriptor, std::string_view bytes);

}  // namespace foundation
