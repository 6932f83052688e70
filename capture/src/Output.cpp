/*
 * Serializes JSON records as single lines on standard output within a time budget. emit turns
 * serialization errors into failures and appends the line feed. writeLine then writes to the
 * non-blocking descriptor, polling for writability between attempts until the whole line is
 * written or the budget runs out.
 */
#include <capture/Output.h>

#include <cerrno>
#include <string>

#include <poll.h>
#include <unistd.h>

#include <capture/Failure.h>

namespace capture {

namespace {

constexpr std::string_view connectionClosedSentence = "The recording connection closed.";
constexpr std::string_view consumerStalledSentence =
    "The recording consumer stopped accepting audio; capture stopped to prevent data loss.";
constexpr std::string_view encodingFailedSentence = "Could not encode capture response.";

}  // namespace

void writeLine(int fd, std::string_view line, std::chrono::milliseconds budget) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t position = 0;
    while (position < line.size()) {
        ssize_t written = ::write(fd, line.data() + position, line.size() - position);
        if (written > 0) {
            position += static_cast<std::size_t>(written);
            continue;
        }
        // A zero-byte write, or any error other than an interruption or would-block, counts as a
        // closed connection.
        if (written == 0) fail(connectionClosedSentence);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) fail(connectionClosedSentence);
        // The budget runs from the first write, so all partial writes share it, and each poll
        // waits at most writePollInterval.
        if (std::chrono::steady_clock::now() >= start + budget) fail(consumerStalledSentence);
        pollfd descriptor{fd, POLLOUT, 0};
        ::poll(&descriptor, 1, static_cast<int>(writePollInterval.count()));
    }
}

void emit(const foundation::JsonObject& record, std::chrono::milliseconds budget) {
    std::string line;
    try {
        line = foundation::serializeJson(record);
    } catch (const foundation::JsonError& error) {
        const std::string_view description = error.what();
        // An error without a description falls back to encodingFailedSentence.
        fail(description.empty() ? encodingFailedSentence : description);
    }
    line.push_back('\n');
    writeLine(STDOUT_FILENO, line, budget);
}

}  // namespace capture
