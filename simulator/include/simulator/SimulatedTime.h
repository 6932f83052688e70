#pragma once
// Simulated time: the machine's timers run machine().timeScale times faster than
// the program believes, so a test need not wait out a 90 s permission prompt.

#include <chrono>

namespace simulator {

// The real time that `simulated` lasts on this machine (never negative; clamped
// to what std::chrono::nanoseconds holds).
std::chrono::nanoseconds realDuration(std::chrono::duration<double> simulated);

// Sleeps for `simulated` simulated time.
void sleepFor(std::chrono::duration<double> simulated);

}  // namespace simulator
