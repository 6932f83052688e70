/*
 * Carries out the simulated Mac's file operations under the directory that machineRoot() returns.
 * readState parses <root>/<framework>.json, writeState replaces that file through a temporary one,
 * appendLog adds one JSON line to <root>/<name>.log, and machine() checks machine.json into a
 * Machine. Each public call asks machineRoot() first and reads or writes nothing when it returns
 * nullopt. Every name passes through fileIn before use. System and JSON errors become
 * std::runtime_error messages holding the file's path, and no state is cached between calls.
 */
#include <simulator/SimulatedMac.h>

#include <simulator/StateObject.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <foundation/FileHandle.h>

namespace simulator {

namespace {

using foundation::JsonValue;

// Builds '<what> <path>: <system message>', e.g. 'cannot open /m/eventkit.json: Permission
// denied'; the error number is a parameter so a caller can save errno before other calls change
// it, as abandon does.
[[noreturn]] void failSystem(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

// A framework name becomes a file name in the machine's directory; it may not
// leave that directory.
std::filesystem::path fileIn(const std::filesystem::path& root, std::string_view name, std::string_view suffix) {
    // A NUL is refused because the path reaches open() through c_str(), where it would end the
    // name early and name another file.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("simulated Mac: invalid state name '" + std::string(name) + "'");
    }
    // The suffix is appended, not set as an extension: 'machine' with '.json' gives
    // <root>/machine.json, and '.speech' with '.json.XXXXXX' gives <root>/.speech.json.XXXXXX.
    std::string file(name);
    file += suffix;
    return root / file;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the result (a deferred write error shows up here).
    int close() {
        // fd_ becomes -1 whatever close returns, so the destructor does not close a number that
        // may already belong to another file.
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The whole file, or nullopt when it does not exist.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a missing file means the framework's defaults; any other failure, such as a
        // permission error, throws.
        if (errno == ENOENT) return std::nullopt;
        failSystem("cannot open", path, errno);
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        // A directory at the path opens read-only but fails here with EISDIR, so it reports
        // 'cannot read <path>'.
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            failSystem("cannot read", path, errno);
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

// `value` as one line of compact JSON for the file at `path`; a value the writer
// refuses throws std::runtime_error naming the file.
std::string jsonLine(const std::filesystem::path& path, const JsonValue& value, foundation::JsonWriteOptions options) {
    std::string line;
    try {
        line = foundation::serializeJson(value, options);
    } catch (const foundation::JsonError& error) {
        throw std::runtime_error(path.string() + ": cannot serialize: " + error.what());
    }
    line.push_back('\n');
    return line;
}

// "26.1" or "26.1.2": each part a plain decimal number of at most four digits.
bool parseVersion(std::string_view text, Machine& machine) {
    int parts[3] = {0, 0, 0};
    std::size_t count = 0;
    const char* position = text.data();
    const char* end = text.data() + text.size();
    while (true) {
        if (count == 3 || position == end || *position < '0' || *position > '9') return false;
        auto [next, error] = std::from_chars(position, end, parts[count]);
        // Four digits refuse '26.99999' and keep every part well inside int.
        if (error != std::errc{} || next - position > 4) return false;
        ++count;
        position = next;
        if (position == end) break;
        if (*position != '.') return false;
        ++position;
    }
    // Major and minor are both required and major 0 is refused, so '26' and '0.9' fail; '26.1'
    // yields 26, 1, 0.
    if (count < 2 || parts[0] < 1) return false;
    machine.osMajor = parts[0];
    machine.osMinor = parts[1];
    machine.osPatch = parts[2];
    return true;
}

bool isBuildText(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alphanumeric) return false;
    }
    return true;
}

}  // namespace

std::optional<JsonValue> readState(std::string_view framework) {
    std::optional<std::filesystem::path> root = machineRoot();
    if (!root) return std::nullopt;
    std::filesystem::path path = fileIn(*root, framework, ".json");
    std::optional<std::string> text = readFile(path);
    if (!text) return std::nullopt;
    try {
        return foundation::parseJson(*text);
    } catch (const foundation::JsonError& error) {
        throw std::runtime_error(path.string() + ": invalid JSON: " + error.what());
    }
}

void writeState(std::string_view framework, const JsonValue& state) {
    std::optional<std::filesystem::path> root = machineRoot();
    if (!root) return;
    std::filesystem::path path = fileIn(*root, framework, ".json");
    // Serialising before any file is created means a refused value throws while the old file and
    // the directory stay untouched.
    const std::string text = jsonLine(path, state, {});

    // A reader in another process sees the old file or the new one, never a mix:
    // the new text goes to a temporary file beside it, reaches the disk, and is
    // renamed over the old one.
    std::string temporary = fileIn(*root, "." + std::string(framework), ".json.XXXXXX").string();
    // mkostemp replaces XXXXXX in place with a unique suffix and creates the file exclusively;
    // being in the same directory lets rename replace the target atomically.
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) failSystem("cannot create a temporary file for", path, errno);
    // errno is saved first because unlink may overwrite it; removing the temporary leaves no stray
    // file after any later failure.
    auto abandon = [&](const char* what) {
        int error = errno;
        ::unlink(temporary.c_str());
        failSystem(what, path, error);
    };
    // mkostemp creates the file with mode 0600; 0644 matches the mode appendLog gives its logs.
    if (::fchmod(fd.get(), 0644) != 0) abandon("cannot set the mode of");
    if (!foundation::writeFully(fd.get(), text)) abandon("cannot write");
    // The data reaches the disk before the rename, so after a crash the name does not point at an
    // unwritten file.
    if (::fsync(fd.get()) != 0) abandon("cannot flush");
    if (fd.close() != 0) abandon("cannot write");
    if (::rename(temporary.c_str(), path.c_str()) != 0) abandon("cannot replace");

    // Syncing the directory makes the rename itself durable; a missing root fails earlier, at
    // mkostemp.
    FileDescriptor directory(::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || ::fsync(directory.get()) != 0) failSystem("cannot flush the directory of", path, errno);
}

void appendLog(std::string_view name, const JsonValue& entry) {
    std::optional<std::filesystem::path> root = machineRoot();
    if (!root) return;
    std::filesystem::path path = fileIn(*root, name, ".log");
    const std::string line = jsonLine(path, entry, {.sortedKeys = false, .allowFragments = true});

    // One write on an O_APPEND descriptor: lines of concurrent processes do not interleave.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) failSystem("cannot open", path, errno);
    ssize_t count;
    do {
        count = ::write(fd.get(), line.data(), line.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) failSystem("cannot append to", path, errno);
    // A partial write is reported, not retried: a second write could land after another process's
    // line and split this one.
    if (static_cast<std::size_t>(count) != line.size()) {
        throw std::runtime_error("cannot append to " + path.string() + ": short write");
    }
    if (fd.close() != 0) failSystem("cannot append to", path, errno);
}

// Starts from the defaults and replaces only keys that are present and not null, so '{}' or a
// missing machine.json gives the built-in machine.
Machine machine() {
    Machine machine;
    std::optional<JsonValue> state = readState("machine");
    if (!state) return machine;
    StateObject root("machine", *state);
    root.allowOnlyKeys({"osVersion", "osBuild", "architecture", "timeScale"});
    if (auto version = root.optionalString("osVersion")) {
        if (!parseVersion(*version, machine)) root.fail("osVersion", "must be \"major.minor\" or \"major.minor.patch\"");
    }
    if (auto build = root.optionalString("osBuild")) {
        if (!isBuildText(*build)) root.fail("osBuild", "must be letters and digits");
        machine.osBuild = *build;
    }
    if (auto architecture = root.optionalString("architecture")) {
        if (*architecture != "arm64" && *architecture != "x86_64") {
            root.fail("architecture", "must be \"arm64\" or \"x86_64\"");
        }
        machine.architecture = *architecture;
    }
    if (auto timeScale = root.optionalNumber("timeScale")) {
        // The negated comparison also refuses NaN; 0.25 makes every wait four times longer in real
        // time.
        if (!(*timeScale > 0) || !std::isfinite(*timeScale)) root.fail("timeScale", "must be a number above 0");
        machine.timeScale = *timeScale;
    }
    return machine;
}

}  // namespace simulator
