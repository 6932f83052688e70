/*
 * Turns simulated durations into real ones by dividing by machine().timeScale, with machine.json
 * read anew at each call.
 */
#include <simulator/SimulatedTime.h>

#include <simulator/SimulatedMac.h>

#include <thread>

namespace simulator {

std::chrono::nanoseconds realDuration(std::chrono::duration<double> simulated) {
    double seconds = simulated.count() / machine().timeScale;
    // Zero, negative and NaN give zero; 90 s at timeScale 1000 gives 90 ms.
    if (!(seconds > 0)) return std::chrono::nanoseconds::zero();
    double nanoseconds = seconds * 1e9;
    // About 292 years: anything longer is a wait that never ends.
    if (nanoseconds >= 9.2e18) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(nanoseconds));
}

void sleepFor(std::chrono::duration<double> simulated) {
    std::this_thread::sleep_for(realDuration(simulated));
}

}  // namespace simulator
