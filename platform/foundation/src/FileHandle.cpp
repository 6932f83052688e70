/*
 * Helpers for blocking file descriptors. readUpToCount and writeFully loop over partial transfers
 * and retry calls interrupted by signals, while occupyClosedStandardDescriptors points any closed
 * standard descriptor at /dev/null. The functions share no state.
 */
#include <foundation/FileHandle.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace foundation {

// Stops early at end of file, so asking for 100 bytes of a 30-byte file yields 30; errors other
// than EINTR throw std::system_error.
std::string readUpToCount(int descriptor, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::read(descriptor, bytes.data() + filled, count - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

// Returns false on an error or a zero-byte write; any bytes written before that stay written.
bool writeFully(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (count == 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

void occupyClosedStandardDescriptors() noexcept {
    // In order, so that each open takes the lowest free number: the closed one.
    for (const auto& [descriptor, failingDirection] : {std::pair{STDIN_FILENO, O_WRONLY},
                                                       std::pair{STDOUT_FILENO, O_RDONLY},
                                                       std::pair{STDERR_FILENO, O_RDONLY}}) {
        // Only a descriptor reported closed, with EBADF, is replaced; open ones and other errors
        // are left alone.
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // Each is opened in the direction opposite to its usual use: stdin write-only, stdout and
        // stderr read-only, so accidental use of them fails.
        const int opened = ::open("/dev/null", failingDirection);
        if (opened >= 0 && opened != descriptor) {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

}  // namespace foundation
