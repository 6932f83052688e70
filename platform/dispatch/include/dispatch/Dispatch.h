#pragma once
// Dispatch: deadlines, counting semaphores and global-queue work.
//
// Timed waits and delayed work run on the simulated machine's clock: an interval
// given here lasts simulator::realDuration(interval) of real time, so a machine whose
// timeScale is above 1 runs its timers faster than the program believes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace dispatch {

// A moment on the monotonic clock.
class DispatchTime {
public:
    static DispatchTime now();
    // Never: a wait with this deadline does not time out.
    static DispatchTime distantFuture();

    // The moment `interval` of the machine's time after this one.
    DispatchTime operator+(std::chrono::duration<double> interval) const;

    std::chrono::steady_clock::time_point realTime() const { return realTime_; }
    bool isDistantFuture() const { return distantFuture_; }

private:
    DispatchTime(std::chrono::steady_clock::time_point realTime, bool distantFuture)
        : realTime_(realTime), distantFuture_(distantFuture) {}
    std::chrono::steady_clock::time_point realTime_;
    bool distantFuture_;
};

enum class DispatchTimeoutResult { success, timedOut };

// A counting semaphore. Share it (std::shared_ptr) with work that may outlive the
// waiter: a completion can still signal after the waiter gave up.
class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value);
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    // Increments the count, waking one waiter. True when a waiter was woken.
    bool signal();
    // Decrements the count, waiting while it is zero.
    void wait();
    // Like wait(), but gives up at `deadline`.
    DispatchTimeoutResult wait(DispatchTime deadline);

private:
    std::mutex mutex_;
    std::condition_variable available_;
    long value_;
    long waiters_ = 0;
};

// A concurrent queue whose work runs on threads of its own.
class DispatchQueue {
public:
    // The global concurrent queue.
    static DispatchQueue& global();

    // Runs `work` soon on another thread.
    void async(std::function<void()> work);
    // Runs `work` on another thread once `deadline` has passed.
    void asyncAfter(DispatchTime deadline, std::function<void()> work);

private:
    DispatchQueue() = default;
};

}  // namespace dispatch
