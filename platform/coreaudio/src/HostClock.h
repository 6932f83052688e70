#pragma once
// The simulated host clock's relation to the real monotonic clock: on a machine
// whose timeScale is s, host time runs s times faster than CLOCK_MONOTONIC from the
// clock's first reading in the process (so an I/O thread paced by it delivers its
// cycles s times faster, and a program's recording of several minutes lasts
// seconds). The rate is fixed for the life of the process, as a clock's must be.

#include <chrono>
#include <cstdint>

namespace coreaudio {

// The real monotonic time at which the host clock reads `hostTime` (rounded up, so
// that a wait until it never ends before the host time it waited for).
std::chrono::steady_clock::time_point steadyTimeOfHostTime(std::uint64_t hostTime);

}  // namespace coreaudio
