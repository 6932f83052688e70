#pragma once
// The simulated Mac: where its state lives and how a simulated framework reads and writes it.
//
// A deliverable's simulated Mac is the built-in default machine: no directory, no
// files; every simulated framework answers from its own defaults. A twin's simulated
// Mac is the directory named by SIMULATED_MACOS_ROOT, holding one JSON file per
// framework (<root>/<framework>.json). A missing file means that framework's defaults.
// A framework or log name is a plain file name: one with "/" (or "." or "..") throws
// std::invalid_argument. Typed reading of a state file: simulator/StateObject.h.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <foundation/Json.h>

namespace simulator {

// The machine's directory, or nullopt for the built-in default machine. Provided by
// exactly one of the two objects tarnel-machine-builtin and tarnel-machine-environment.
std::optional<std::filesystem::path> machineRoot();

// Reads <root>/<framework>.json at the moment of the call (the world may change while
// a program runs). nullopt on the built-in machine or when the file does not exist.
// A file that cannot be read or is not valid JSON throws std::runtime_error naming it.
std::optional<foundation::JsonValue> readState(std::string_view framework);

// Replaces <root>/<framework>.json atomically (write to a temporary file, rename).
// Does nothing on the built-in machine.
void writeState(std::string_view framework, const foundation::JsonValue& state);

// Appends one JSON line to <root>/<name>.log (for tests to see what was asked).
// Does nothing on the built-in machine.
void appendLog(std::string_view name, const foundation::JsonValue& entry);

// The machine-wide settings of machine.json (see docs/simulated-mac.md), read at
// each call. A value of the wrong type or out of range throws std::runtime_error
// naming the key.
struct Machine {
    int osMajor = 26;
    int osMinor = 0;
    int osPatch = 0;
    std::string osBuild = "25A354";
    std::string architecture = "arm64";
    // Simulated timers (a permission prompt's wait, for example) run this many
    // times faster than the program believes; 1 is real time.
    double timeScale = 1.0;
};
Machine machine();

}  // namespace simulator
