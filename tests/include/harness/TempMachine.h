#pragma once
// A temporary simulated Mac for one test: a directory of state files that a twin
// (or the test's own process) is pointed at, removed with everything in it at the end.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <harness/Process.h>

namespace harness {

// The variable that points a twin (or the test's own process) at a simulated Mac.
inline constexpr const char* machineRootVariable = "SIMULATED_MACOS_ROOT";

class TempMachine {
public:
    TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;
    ~TempMachine();

    const std::filesystem::path& root() const { return root_; }

    // Replaces <root>/<framework>.json with `jsonText` atomically, so a program
    // that reads it meanwhile sees the old text or the new, never a mix.
    void write(std::string_view framework, std::string_view jsonText) const;
    // The text of <root>/<framework>.json, or nullopt when there is none.
    std::optional<std::string> read(std::string_view framework) const;
    void remove(std::string_view framework) const;
    // The lines of <root>/<name>.log without their line feeds; empty when absent.
    std::vector<std::string> log(std::string_view name) const;

    // SIMULATED_MACOS_ROOT for a twin started by the harness.
    Environment environment() const;

private:
    std::filesystem::path root_;
};

// The simulator twin of a program, when the test was given the twins' directory.
#ifdef TARNEL_SIMULATOR_BIN_DIR
inline std::filesystem::path twin(std::string_view program) {
    return std::filesystem::path(TARNEL_SIMULATOR_BIN_DIR) / program;
}
#endif

}  // namespace harness
