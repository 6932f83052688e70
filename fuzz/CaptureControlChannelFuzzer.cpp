// The capture program's control channel: bytes from the host (the input's first
// byte chooses the size of the pieces they arrive in) give a stop, a wait for more,
// or one of the two control sentences; the first line decides which; within one
// pending line's bound the pieces do not change the outcome; and readStop over a
// real non-blocking pipe gives the outcome of its 256-byte reads and stops at the
// end of input.

#include "FuzzSupport.h"

#include <capture/ControlChannel.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

enum class Outcome { stop, waiting, invalid, unknown };

Outcome outcomeOf(const std::runtime_error& failure) {
    const std::string_view sentence = failure.what();
    if (sentence == capture::invalidControlMessageSentence) return Outcome::invalid;
    fuzz::require(sentence == capture::unknownControlMessageSentence, "a control failure has a control sentence");
    return Outcome::unknown;
}

// The bytes given to acceptControlBytes in pieces of `piece` bytes.
Outcome accepted(std::string_view stream, std::size_t piece) {
    std::string pending;
    try {
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            if (capture::acceptControlBytes(pending, stream.substr(at, piece))) return Outcome::stop;
        }
    } catch (const std::runtime_error& failure) {
        return outcomeOf(failure);
    }
    return Outcome::waiting;
}

// The bytes written to a pipe whose writer then closes, read with readStop.
Outcome readFromPipe(std::string_view stream) {
    int ends[2];
    fuzz::require(pipe(ends) == 0, "a pipe");
    fuzz::require(write(ends[1], stream.data(), stream.size()) == static_cast<ssize_t>(stream.size()),
                  "the stream fits the pipe");
    close(ends[1]);
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    std::string pending;
    Outcome outcome = Outcome::waiting;
    try {
        while (!capture::readStop(pending, ends[0])) {
        }
        outcome = Outcome::stop;
    } catch (const std::runtime_error& failure) {
        outcome = outcomeOf(failure);
    }
    close(ends[0]);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 16384) return 0;
    const std::size_t piece = data[0] == 0 ? 1 : data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Outcome inPieces = accepted(stream, piece);
    const std::size_t lineFeed = stream.find('\n');
    std::string_view firstLine = stream.substr(0, lineFeed);
    if (firstLine.ends_with('\r')) firstLine.remove_suffix(1);
    if (inPieces == Outcome::stop) fuzz::require(firstLine == "stop", "a stop is a \"stop\" line");
    if (inPieces == Outcome::unknown) {
        fuzz::require(lineFeed != std::string_view::npos && firstLine != "stop", "an unknown message is a whole line");
    }
    if (inPieces == Outcome::waiting) fuzz::require(lineFeed == std::string_view::npos, "a wait has no line yet");
    if (stream.size() <= capture::maxPendingControlBytes) {
        fuzz::require(inPieces != Outcome::invalid, "what fits the bound is never too long");
        fuzz::require(accepted(stream, stream.size() + 1) == inPieces, "the pieces do not change the outcome");
    }

    const Outcome expected = accepted(stream, capture::controlReadBytes);
    fuzz::require(readFromPipe(stream) == (expected == Outcome::waiting ? Outcome::stop : expected),
                  "readStop reads in 256-byte pieces and stops at the end of input");
    return 0;
}
