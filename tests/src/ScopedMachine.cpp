/*
 * Points the process's SIMULATED_MACOS_ROOT at the inherited temporary directory while the object
 * lives, keeping any earlier value in previousRoot_ so the destructor restores it or unsets the
 * variable.
 */
#include <harness/ScopedMachine.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <stdlib.h>

namespace harness {

ScopedMachine::ScopedMachine() {
    if (const char* previous = ::getenv(machineRootVariable)) previousRoot_ = previous;
    if (::setenv(machineRootVariable, root().c_str(), 1) != 0) {
        throw std::runtime_error("ScopedMachine: setenv: " + std::string(std::strerror(errno)));
    }
}

ScopedMachine::~ScopedMachine() {
    if (previousRoot_) {
        ::setenv(machineRootVariable, previousRoot_->c_str(), 1);
    } else {
        ::unsetenv(machineRootVariable);
    }
}

}  // namespace harness
