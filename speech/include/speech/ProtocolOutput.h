#pragma once
// The one writer of standard output: every answer, progress report, segment and
// failure leaves as one JSON line, and at most one error record ever leaves.

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include <foundation/Json.h>
#include <speech/AudioPacket.h>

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

    // Writes a line of `source`'s segments, unless the source was closed: once the
    // program has begun to stop a source's session, no segment of it follows.
    void emitSegment(Source source, foundation::JsonObject object);
    // Closes `source` for segments, writing `line` first (its source-error line)
    // under the same lock, so no segment of the source comes after that line.
    void closeSource(Source source, std::optional<foundation::JsonObject> line = std::nullopt);

    // True once an error record was requested.
    bool errorRequested() const { return errorRequested_.load(); }

    // Ends the process with `status`, or 1 once an error record was requested,
    // holding the lock so that no line is cut part-way. A write blocked on a stalled
    // reader holds the lock; a watchdog bounds that wait with exitNow.
    [[noreturn]] void exit(int status);
    // Ends the process at once without the lock (a watchdog's exit): `status`, or 1
    // once an error record was requested.
    [[noreturn]] void exitNow(int status) const;

private:
    void write(foundation::JsonObject object);  // under lock_

    std::mutex lock_;
    bool errorEmitted_ = false;  // read and written only under lock_
    std::atomic<bool> errorRequested_{false};
    std::array<bool, allSources.size()> closedSources_{};  // under lock_
    int descriptor_;
};

// The program's writer, on standard output.
extern constinit ProtocolOutput output;

// The sentence an error record carries for a caught failure: a SpeechFailure's
// message, or the system's description of any other failure.
std::string failureSentence(std::exception_ptr failure);

}  // namespace speech
