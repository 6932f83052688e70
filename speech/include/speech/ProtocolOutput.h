#pragma once
// The one writer of standard output: every answer, progress report, segment and
// failure leaves as one JSON line, and at most one error record ever leaves.

#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include <foundation/Json.h>

namespace speech {

// The longest JSON text of one line, before its line feed.
inline constexpr std::size_t maximumOutputLineBytes = 524288;

class ProtocolOutput {
public:
    // Writes to `descriptor` (standard output for the program's `output`).
    explicit constexpr ProtocolOutput(int descriptor = STDOUT_FILENO) noexcept : descriptor_(descriptor) {}
    ProtocolOutput(const ProtocolOutput&) = delete;
    ProtocolOutput& operator=(const ProtocolOutput&) = delete;

    // Writes `object` as one line: compact JSON with sorted keys at every depth, then
    // a line feed. After the first error record only error records pass; anything
    // else is dropped. A serialisation failure, a text over maximumOutputLineBytes or
    // a failed write ends the process with status 1 at once, still holding the lock,
    // so no other line follows.
    void emit(foundation::JsonObject object);

    // Writes the error record {"type":"error","message":sentence} unless one was
    // requested before in this process; later calls are silent.
    void error(std::string_view sentence);

private:
    std::mutex lock_;
    bool errorEmitted_ = false;  // read and written only under lock_
    int descriptor_;
};

// The program's writer, on standard output.
extern constinit ProtocolOutput output;

// The sentence an error record carries for a caught failure: a SpeechFailure's
// message, or the system's description of any other failure.
std::string failureSentence(std::exception_ptr failure);

}  // namespace speech
