#include <simulator/SimulatedMac.h>

#include <cstdlib>

namespace simulator {

// The twin's machine is the directory named by SIMULATED_MACOS_ROOT, looked up at
// every call (a test may point its own process at a new machine); unset or empty
// means the built-in default machine.
std::optional<std::filesystem::path> machineRoot() {
    const char* root = std::getenv("SIMULATED_MACOS_ROOT");
    if (root == nullptr || *root == '\0') return std::nullopt;
    return std::filesystem::path(root);
}

}  // namespace simulator
