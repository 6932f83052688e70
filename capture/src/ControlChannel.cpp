#include <capture/ControlChannel.h>

#include <array>
#include <cerrno>

#include <capture/Failure.h>

namespace capture {

bool readStop(std::string& pending, int fd) {
    std::array<char, controlReadBytes> bytes;
    const ssize_t count = ::read(fd, bytes.data(), bytes.size());
    if (count == 0) return true;
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
        fail(controlFailedSentence);
    }
    return acceptControlBytes(pending, std::string_view(bytes.data(), static_cast<std::size_t>(count)));
}

bool acceptControlBytes(std::string& pending, std::string_view bytes) {
    pending.append(bytes);
    // The length is checked before the search for a line end, so an overlong line
    // fails even when its line feed arrived in the same read.
    if (pending.size() > maxPendingControlBytes) fail(invalidControlMessageSentence);
    const std::size_t lineFeed = pending.find('\n');
    if (lineFeed == std::string::npos) return false;
    std::string_view line(pending.data(), lineFeed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "stop") return true;
    fail(unknownControlMessageSentence);
}

}  // namespace capture
