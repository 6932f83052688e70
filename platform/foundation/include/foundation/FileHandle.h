#pragma once
// Writing to a file descriptor the way the platform's file handle writes data: all of it.

#include <string_view>

namespace foundation {

// Writes every byte of `bytes` to `descriptor`, resuming after partial writes and
// interruptions. Returns false when a write fails (or writes nothing); the bytes
// written before the failure stay written.
bool writeFully(int descriptor, std::string_view bytes);

}  // namespace foundation
