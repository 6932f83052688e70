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

// Opens /dev/null on each of standard input, output and error that the process was
// started without, so that no descriptor the process opens later (a pipe, a state
// file) takes its number and is read or written as that stream. Input is opened
// write-only and output and error read-only, so the streams still behave as closed:
// a read of standard input or a write of standard output fails with EBADF. Call it
// first in every program's entry, before any other descriptor is opened. Where
// /dev/null cannot be opened the descriptor stays closed.
void occupyClosedStandardDescriptors() noexcept;

}  // namespace foundation
