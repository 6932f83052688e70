#pragma once
// The built-in self test: fixed fixtures against the program's own code, no
// microphone, no assets, no recogniser and no host input.

#include <string_view>

namespace speech {

// Value checks fail with this prefix and the check's name.
inline constexpr std::string_view selfTestFailedPrefix = "Self-test failed: ";

// Runs the fixtures in order; the first that fails throws SpeechFailure with its
// sentence. The fixtures of input framing and message validation run now; the
// others (conversion, padding, channel, sessions, timing) and the selftest line
// come with the modules they test.
void selftest();

}  // namespace speech
