// Semaphores and global-queue work on the simulated machine's clock.

#include <dispatch/Dispatch.h>

#include <harness/ScopedMachine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace dispatch {
namespace {

using namespace std::chrono_literals;

// Points this process at a temporary machine for the length of one test.
class DispatchOnMachine : public ::testing::Test {
protected:
    // std::to_string prints 1000 as "1000.000000", which is still a valid JSON number for the
    // machine's settings.
    void setTimeScale(double scale) {
        machine.write("machine", "{\"timeScale\":" + std::to_string(scale) + "}");
    }
    // gtest builds a new fixture for each test, so every test starts on a new machine and none
    // inherits another's time scale.
    harness::ScopedMachine machine;
};

TEST_F(DispatchOnMachine, SignalBeforeWaitIsNotLost) {
    DispatchSemaphore semaphore(0);
    // No thread is blocked yet, so signal returns false, but the count still rises to 1 for the
    // next wait to take.
    EXPECT_FALSE(semaphore.signal()) << "nobody was waiting";
    EXPECT_EQ(semaphore.wait(DispatchTime::now() + 0s), DispatchTimeoutResult::success);
    // A deadline of now + 0s makes wait a poll: the count is back at zero, so it reports timedOut.
    EXPECT_EQ(semaphore.wait(DispatchTime::now() + 0s), DispatchTimeoutResult::timedOut);
}

TEST_F(DispatchOnMachine, InitialValueCountsDown) {
    // Initial value 2: two waits succeed (2 to 1 to 0), and the third finds zero.
    DispatchSemaphore semaphore(2);
    EXPECT_EQ(semaphore.wait(DispatchTime::now() + 0s), DispatchTimeoutResult::success);
    EXPECT_EQ(semaphore.wait(DispatchTime::now() + 0s), DispatchTimeoutResult::success);
    EXPECT_EQ(semaphore.wait(DispatchTime::now() + 0s), DispatchTimeoutResult::timedOut);
}

TEST_F(DispatchOnMachine, AsyncWorkWakesAWaiter) {
    // Shared ownership keeps the semaphore and the flag alive inside the queued block even after
    // the test body has returned.
    auto semaphore = std::make_shared<DispatchSemaphore>(0);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    DispatchQueue::global().async([semaphore, ran] {
        ran->store(true);
        semaphore->signal();
    });
    EXPECT_EQ(semaphore->wait(DispatchTime::now() + 60s), DispatchTimeoutResult::success);
    EXPECT_TRUE(ran->load());
}

// A machine 1000 times faster than the program believes: a 90 s wait that nobody
// signals times out in 90 ms of real time.
TEST_F(DispatchOnMachine, TimedWaitRunsOnTheMachinesClock) {
    setTimeScale(1000);
    DispatchSemaphore semaphore(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(semaphore.wait(DispatchTime::now() + 90s), DispatchTimeoutResult::timedOut);
    // 90 s at scale 1000 is 90 ms of real time; the lower bound shows the wait did not end early,
    // and the upper bound catches a wait on the real clock.
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 90ms);
    EXPECT_LT(waited, 60s) << "the wait ignored the machine's time scale";
}

TEST_F(DispatchOnMachine, DelayedWorkRunsAfterItsDeadline) {
    setTimeScale(1000);
    auto semaphore = std::make_shared<DispatchSemaphore>(0);
    auto start = std::chrono::steady_clock::now();
    // At scale 1000 the 500 s deadline arrives after about 500 ms of real time.
    DispatchQueue::global().asyncAfter(DispatchTime::now() + 500s, [semaphore] { semaphore->signal(); });
    EXPECT_EQ(semaphore->wait(DispatchTime::now() + 10s), DispatchTimeoutResult::timedOut)
        << "work due after 500 s ran within 10 s";
    // 60000 s of machine time is about 60 s of real time, far beyond the 500 s the work needs.
    EXPECT_EQ(semaphore->wait(DispatchTime::now() + 60000s), DispatchTimeoutResult::success);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(DispatchOnMachine, DistantFutureNeverTimesOut) {
    auto semaphore = std::make_shared<DispatchSemaphore>(0);
    DispatchQueue::global().asyncAfter(DispatchTime::now() + 0.05s, [semaphore] { semaphore->signal(); });
    EXPECT_EQ(semaphore->wait(DispatchTime::distantFuture()), DispatchTimeoutResult::success);
    // A deadline 1e300 seconds ahead is expected to count as the distant future rather than as
    // some finite time.
    EXPECT_TRUE((DispatchTime::now() + std::chrono::duration<double>(1e300)).isDistantFuture());
}

}  // namespace
}  // namespace dispatch
