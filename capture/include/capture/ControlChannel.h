#pragma once
// The recording's control channel: lines from the host on standard input (made
// non-blocking at start). The only valid line is "stop", optionally followed by a
// carriage return, ended by a line feed; end of input also asks to stop.

#include <cstddef>
#include <string>
#include <string_view>

#include <unistd.h>

namespace capture {

// Bytes read from the channel at a time.
inline constexpr std::size_t controlReadBytes = 256;
// Most bytes of one control line kept while its line feed has not arrived.
inline constexpr std::size_t maxPendingControlBytes = 1024;

inline constexpr std::string_view controlFailedSentence = "The recording control connection failed.";
inline constexpr std::string_view invalidControlMessageSentence = "Invalid recording control message.";
inline constexpr std::string_view unknownControlMessageSentence = "Unknown recording control message.";

// One read of the non-blocking descriptor `fd` into `pending` (what has arrived of
// the current line). True when a stop was requested (a "stop" line or end of
// input), false when nothing complete has arrived yet; fails on a read error, a
// line longer than maxPendingControlBytes, or any other line.
bool readStop(std::string& pending, int fd = STDIN_FILENO);

// Appends `bytes` that arrived on the channel to `pending` and reads the first
// line, if complete: true for "stop", false while its line feed has not arrived;
// fails on a line longer than maxPendingControlBytes or any other line.
bool acceptControlBytes(std::string& pending, std::string_view bytes);

}  // namespace capture
