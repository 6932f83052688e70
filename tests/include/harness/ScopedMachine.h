#pragma once
// A temporary simulated Mac that the test's own process is pointed at: for its
// lifetime SIMULATED_MACOS_ROOT names its directory, so the simulated frameworks
// linked into the test (and every program the test starts without an environment
// of its own) read their state from it. On destruction the variable gets back
// the value it had before, or is removed again, also when the test left its scope
// through a failed assertion or an exception.
//
// One ScopedMachine per test, as a local or a fixture member; a nested one points
// the process at itself until it ends, and the outer one is seen again.

#include <optional>
#include <string>

#include <harness/TempMachine.h>

namespace harness {

class ScopedMachine : public TempMachine {
public:
    ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;
    ~ScopedMachine();

private:
    std::optional<std::string> previousRoot_;
};

}  // namespace harness
