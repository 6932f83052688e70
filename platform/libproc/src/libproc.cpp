/*
 * Builds the BSD record of one process from Linux /proc text files. proc_pidinfo checks the
 * flavor, the buffer and the pid, then fillBsdInfo reads /proc/<pid>/stat and /proc/<pid>/status
 * through readProcFile. It splits them with field and statusLine and converts each value with
 * parseNumber. The record is copied out only when every step succeeds. Start times are anchored to
 * the boot time that bootTimeSeconds reads once from /proc/stat and keeps for the life of the
 * program.
 */
#include <libproc/libproc.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads a small /proc file whole; nullopt when it cannot be opened or read.
std::optional<std::string> readProcFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[4096];
    // Reads until end of file rather than trusting a size, which /proc files do not report; a read
    // interrupted by a signal (EINTR) is repeated.
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& out) {
    // Succeeds only when the whole text is a number that fits: "12" passes, while "12a", an empty
    // view and "-1" for an unsigned type all fail.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

// The whitespace-separated field `index` (0 = the first) of `text`.
std::string_view field(std::string_view text, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t i = 0;; ++i) {
        // An index past the last field yields an empty view, which parseNumber then rejects.
        pos = text.find_first_not_of(" \t\n", pos);
        if (pos == std::string_view::npos) return {};
        std::size_t end = text.find_first_of(" \t\n", pos);
        if (end == std::string_view::npos) end = text.size();
        if (i == index) return text.substr(pos, end - pos);
        pos = end;
    }
}

// The value after "<name>:" on its own line of a /proc status-style file.
std::string_view statusLine(std::string_view text, std::string_view name) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // The name must be followed directly by ':', so "Uid" matches "Uid:\t1000..." but not a
        // longer name that starts with it; the value keeps its leading tab, which field skips.
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
            return line.substr(name.size() + 1);
        }
        pos = end + 1;
    }
    return {};
}

// Boot time in seconds since 1970, read once so that every start time this process
// computes uses the same base (a later step of the wall clock does not move it).
std::uint64_t bootTimeSeconds() {
    // Initialized once, even under concurrent first calls; a failed read is kept as 0 as well, and
    // fillBsdInfo then refuses every process.
    static const std::uint64_t bootTime = [] {
        auto text = readProcFile("/proc/stat");
        if (!text) return std::uint64_t{0};
        std::size_t pos = 0;
        while (pos < text->size()) {
            std::size_t end = text->find('\n', pos);
            if (end == std::string::npos) end = text->size();
            std::string_view line(text->data() + pos, end - pos);
            if (line.substr(0, 6) == "btime ") {
                std::uint64_t value = 0;
                if (parseNumber(field(line, 1), value)) return value;
                return std::uint64_t{0};
            }
            pos = end + 1;
        }
        return std::uint64_t{0};
    }();
    return bootTime;
}

std::uint32_t statusOf(char state) {
    // Other letters, such as 'S', 'D' or 'I', count as sleeping; the dead states 'X' and 'x'
    // report SZOMB like 'Z'.
    switch (state) {
    case 'R': return SRUN;
    case 'T':
    case 't': return SSTOP;
    case 'Z':
    case 'X':
    case 'x': return SZOMB;
    default: return SSLEEP;
    }
}

bool fillBsdInfo(int pid, proc_bsdinfo& info) {
    const std::string base = "/proc/" + std::to_string(pid);
    auto stat = readProcFile(base + "/stat");
    auto status = readProcFile(base + "/status");
    if (!stat || !status) return false;

    // "<pid> (<comm>) <state> <ppid> ...": the command may itself hold ")" and spaces.
    std::size_t open = stat->find('(');
    // The last ")" ends the command, since the command may hold ")" but the later fields cannot:
    // for "7 (a) b) S 1" comm is "a) b".
    std::size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    std::string_view comm(stat->data() + open + 1, close - open - 1);
    std::string_view rest(stat->data() + close + 1, stat->size() - close - 1);
    // rest: field 0 = state (stat field 3), so stat field k is rest field k - 3.
    std::string_view state = field(rest, 0);
    std::int32_t ppid = 0, pgrp = 0, ttyNr = 0, tpgid = 0, nice = 0;
    std::uint64_t startTicks = 0;
    // Rest indices 1, 2, 4, 5, 16 and 19 are ppid, pgrp, tty_nr, tpgid, nice and starttime, which
    // counts clock ticks since boot.
    if (state.size() != 1 || !parseNumber(field(rest, 1), ppid) || !parseNumber(field(rest, 2), pgrp) ||
        !parseNumber(field(rest, 4), ttyNr) || !parseNumber(field(rest, 5), tpgid) ||
        !parseNumber(field(rest, 16), nice) || !parseNumber(field(rest, 19), startTicks)) {
        return false;
    }

    // A thread of another process has a /proc entry too, but is not a process.
    std::int32_t tgid = 0;
    // Tgid equals pid only for a process's main thread, so the identifier of any other thread is
    // refused here.
    if (!parseNumber(field(statusLine(*status, "Tgid"), 0), tgid) || tgid != pid) return false;
    std::uint32_t uids[3] = {}, gids[3] = {};
    std::string_view uidLine = statusLine(*status, "Uid");
    std::string_view gidLine = statusLine(*status, "Gid");
    // Uid and Gid list the real, effective, saved and filesystem ids in that order; the first
    // three are required.
    for (std::size_t i = 0; i < 3; ++i) {
        if (!parseNumber(field(uidLine, i), uids[i]) || !parseNumber(field(gidLine, i), gids[i])) return false;
    }

    const std::uint64_t bootTime = bootTimeSeconds();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (bootTime == 0 || ticksPerSecond <= 0) return false;
    const auto hz = static_cast<std::uint64_t>(ticksPerSecond);

    // Zeroing first leaves unset fields at 0 and makes the bounded name copies below end in '\0'.
    std::memset(&info, 0, sizeof info);
    const char stateCode = state[0];
    info.pbi_status = statusOf(stateCode);
    if (info.pbi_status == SZOMB) info.pbi_flags |= PROC_FLAG_INEXIT;
    info.pbi_pid = static_cast<std::uint32_t>(pid);
    info.pbi_ppid = static_cast<std::uint32_t>(ppid);
    info.pbi_ruid = uids[0];
    info.pbi_uid = uids[1];
    info.pbi_svuid = uids[2];
    info.pbi_rgid = gids[0];
    info.pbi_gid = gids[1];
    info.pbi_svgid = gids[2];
    std::size_t commLength = std::min<std::size_t>(comm.size(), MAXCOMLEN - 1);
    std::memcpy(info.pbi_comm, comm.data(), commLength);
    std::memcpy(info.pbi_name, comm.data(), std::min<std::size_t>(comm.size(), 2 * MAXCOMLEN - 1));
    info.pbi_pgid = static_cast<std::uint32_t>(pgrp);
    info.e_tdev = static_cast<std::uint32_t>(ttyNr);
    info.e_tpgid = static_cast<std::uint32_t>(tpgid);
    info.pbi_nice = nice;
    // Whole ticks, split exactly: the same tick count always gives the same time.
    info.pbi_start_tvsec = bootTime + startTicks / hz;
    // Example: hz 100 and startTicks 12345 give boot time + 123 s and 45 * 1000000 / 100 = 450000
    // µs; the remainder is below hz, so the result stays under 1000000.
    info.pbi_start_tvusec = (startTicks % hz) * 1'000'000 / hz;
    return true;
}

}  // namespace

int proc_pidinfo(int pid, int flavor, std::uint64_t, void* buffer, int buffersize) {
    // The flavor, then the buffer, then the pid are checked, so each error code wins over the
    // later ones; the arg parameter is ignored.
    if (flavor != PROC_PIDTBSDINFO) {
        errno = EINVAL;
        return 0;
    }
    if (buffer == nullptr || buffersize < PROC_PIDTBSDINFO_SIZE) {
        errno = ENOMEM;
        return 0;
    }
    if (pid <= 0) {
        errno = ESRCH;
        return 0;
    }
    // The record is built in a local and copied only on success, so a failed call leaves the
    // caller's buffer untouched.
    proc_bsdinfo info;
    if (!fillBsdInfo(pid, info)) {
        errno = ESRCH;
        return 0;
    }
    std::memcpy(buffer, &info, sizeof info);
    return PROC_PIDTBSDINFO_SIZE;
}
