#pragma once
// Shared by the fuzz targets: a property check that makes a broken property a
// finding, the same text in another encoding, and a run of a program's entry with
// its standard input and output in memory.

#include <foundation/Text.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

// A broken property is a finding: name it, then abort so that libFuzzer keeps the
// input as a reproducer.
inline void require(bool property, const char* what) {
    if (!property) {
        std::fprintf(stderr, "broken property: %s\n", what);
        std::abort();
    }
}

// The UTF-8 text as UTF-16 little-endian after a byte-order mark; nullopt when the
// text is not UTF-8.
inline std::optional<std::string> utf16LittleEndianWithMark(std::string_view utf8) {
    const std::optional<std::u16string> units = foundation::toUtf16(utf8);
    if (!units) return std::nullopt;
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : *units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Runs `entry` with standard input reading `input` to its end and standard output
// going to memory; returns what was written. Both are memory files, so neither a
// long input nor a long output can block the run.
template <typename Entry>
std::string withStandardStreams(std::string_view input, Entry entry) {
    const int in = memfd_create("fuzz-input", 0);
    const int out = memfd_create("fuzz-output", 0);
    require(in >= 0 && out >= 0, "memory files for the standard streams");
    require(write(in, input.data(), input.size()) == static_cast<ssize_t>(input.size()), "input written");
    require(lseek(in, 0, SEEK_SET) == 0, "input rewound");
    const int savedIn = dup(STDIN_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    entry();
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    std::string output(static_cast<std::size_t>(lseek(out, 0, SEEK_END)), '\0');
    require(pread(out, output.data(), output.size(), 0) == static_cast<ssize_t>(output.size()), "output read");
    close(in);
    close(out);
    return output;
}

}  // namespace fuzz
