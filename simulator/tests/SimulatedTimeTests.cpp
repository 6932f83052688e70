/*
 * Checks that simulator::realDuration converts a simulated duration to real time using the
 * timeScale in the machine file the fixture writes, and that sleepFor waits only the scaled time.
 */
#include <simulator/SimulatedTime.h>

#include <harness/ScopedMachine.h>

#include <gtest/gtest.h>


namespace {

using namespace std::chrono_literals;

class SimulatedTimeTest : public testing::Test {
protected:
    harness::ScopedMachine machine;
};

TEST_F(SimulatedTimeTest, RealDurationFollowsTheTimeScale) {
    struct Case {
        const char* machineJson;  // nullptr: no machine.json
        std::chrono::duration<double> simulated;
        std::chrono::nanoseconds real;
    };
    // Expected conversions: 90 s at scale 1000 is 90 ms, 1500 ms at 0.5 is 3 s, 1 ns at 3 rounds
    // down to 0, a negative duration gives 0, and scale 1e-300 saturates at the nanoseconds
    // maximum.
    const Case cases[] = {
        {nullptr, 90s, 90s},
        {R"({"timeScale":1000})", 90s, 90ms},
        {R"({"timeScale":0.5})", 1500ms, 3s},
        {R"({"timeScale":3})", 1ns, 0ns},
        {R"({"timeScale":1000})", -5s, 0ns},
        {R"({"timeScale":1e-300})", 1s, std::chrono::nanoseconds::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machineJson ? c.machineJson : "default machine");
        if (c.machineJson) {
            machine.write("machine", c.machineJson);
        } else {
            // With no machine file, durations pass through unchanged, as the first row expects.
            machine.remove("machine");
        }
        EXPECT_EQ(simulator::realDuration(c.simulated), c.real);
    }
}

TEST_F(SimulatedTimeTest, SleepForRunsFaster) {
    machine.write("machine", R"({"timeScale":10000})");
    auto start = std::chrono::steady_clock::now();
    simulator::sleepFor(100s);  // 10 ms of real time
    // The bound is loose: it fails only if the sleep took nearly the full unscaled 100 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50s);
}

}  // namespace
