#pragma once
// One run of a program from start to exit, the way the host runs a one-shot
// command: the input is written and standard input closed, standard output is
// read to its end, and the exit is awaited, all within one deadline. A program
// still running at the deadline is killed (SIGKILL), and its status says so.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <harness/Process.h>

namespace harness {

struct OneShotRun {
    ExitStatus status;
    std::string output;       // standard output; what had come by the deadline when it did not end
    std::string errorOutput;  // standard error
    // Bytes of the input the program never read (0 when ProcessOptions did not
    // keep the read end of standard input).
    std::size_t unreadInputBytes = 0;
    bool outputEnded = false;  // standard output reached its end before the deadline
};

OneShotRun runOnce(const std::filesystem::path& program, ProcessOptions options = {}, std::string_view input = {},
                   Timeout timeout = 10s);

// The same, with the input written in pieces of `chunkSize` bytes, each one
// written once the program has read the one before, `pause` apart (see
// Process::writeInChunks).
OneShotRun runOnceInChunks(const std::filesystem::path& program, ProcessOptions options, std::string_view input,
                           std::size_t chunkSize, Timeout pause = 0ms, Timeout timeout = 10s);

}  // namespace harness
