/*
 * Gives each TempMachine its own new directory under the system temporary directory, holds
 * per-framework JSON state files and log files there, and deletes the whole tree on destruction.
 * Writes go through a temporary file in the same directory and a rename, so a reader finds the old
 * file or the new one.
 */
#include <harness/TempMachine.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>
#include <unistd.h>

namespace harness {

namespace {

std::filesystem::path stateFile(const std::filesystem::path& root, std::string_view framework) {
    return root / (std::string(framework) + ".json");
}

std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TempMachine::TempMachine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnel-machine-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the directory, so pattern then holds its real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("TempMachine: mkdtemp: " + std::string(std::strerror(errno)));
    }
    root_ = pattern;
}

TempMachine::~TempMachine() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ignored);
}

void TempMachine::write(std::string_view framework, std::string_view jsonText) const {
    std::filesystem::path target = stateFile(root_, framework);
    // The temporary file lies in the same directory, so the rename stays within one file system.
    std::string temporary = (root_ / (".harness-" + std::string(framework) + ".XXXXXX")).string();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw std::runtime_error("TempMachine: mkstemp: " + std::string(std::strerror(errno)));
    std::string_view rest = jsonText;
    while (!rest.empty()) {
        ssize_t count = ::write(fd, rest.data(), rest.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::runtime_error("TempMachine: write: " + std::string(std::strerror(error)));
        }
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
    ::close(fd);
    // rename replaces an existing target in one step.
    std::filesystem::rename(temporary, target);
}

std::optional<std::string> TempMachine::read(std::string_view framework) const {
    return readText(stateFile(root_, framework));
}

// An absent file is not an error here; remove just returns false.
void TempMachine::remove(std::string_view framework) const { std::filesystem::remove(stateFile(root_, framework)); }

std::vector<std::string> TempMachine::log(std::string_view name) const {
    std::vector<std::string> lines;
    std::optional<std::string> text = readText(root_ / (std::string(name) + ".log"));
    if (!text) return lines;
    // An unterminated last line is kept too, so a torn entry shows in the test.
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        lines.push_back(text->substr(start, end - start));
        // E.g. "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a".
        start = end + 1;
    }
    return lines;
}

Environment TempMachine::environment() const { return {{machineRootVariable, root_.string()}}; }

}  // namespace harness
