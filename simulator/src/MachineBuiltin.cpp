#include <simulator/SimulatedMac.h>

namespace simulator {

// The deliverable's machine is the built-in default: it reads no environment
// variable and no file.
std::optional<std::filesystem::path> machineRoot() { return std::nullopt; }

}  // namespace simulator
