/*
 * DispatchTime holds a steady_clock point plus a distant-future flag; added intervals pass through
 * simulator::realDuration, so deadlines are in real time. DispatchSemaphore keeps its count and
 * waiter count under one mutex and condition variable. DispatchQueue runs each work item on a new
 * detached thread, and delayed work sleeps on that thread until its deadline.
 */
#include <dispatch/Dispatch.h>

#include <simulator/SimulatedTime.h>

#include <thread>
#include <utility>

namespace dispatch {

DispatchTime DispatchTime::now() {
    return DispatchTime(std::chrono::steady_clock::now(), false);
}

DispatchTime DispatchTime::distantFuture() {
    return DispatchTime(std::chrono::steady_clock::time_point::max(), true);
}

DispatchTime DispatchTime::operator+(std::chrono::duration<double> interval) const {
    // Distant future absorbs any addition. An interval that reaches the room left before the
    // clock's maximum also yields distant future instead of overflowing.
    if (distantFuture_) return *this;
    std::chrono::nanoseconds real = simulator::realDuration(interval);
    auto room = std::chrono::steady_clock::time_point::max() - realTime_;
    if (real >= room) return distantFuture();
    return DispatchTime(realTime_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(real), false);
}

DispatchSemaphore::DispatchSemaphore(long value) : value_(value) {}

bool DispatchSemaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    // Reports whether any waiter was counted; notify_one runs either way.
    bool woke = waiters_ > 0;
    available_.notify_one();
    return woke;
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(mutex_);
    // The waiter count brackets the wait so signal() can report a wake; the predicate guards
    // against spurious wakeups.
    ++waiters_;
    available_.wait(lock, [this] { return value_ > 0; });
    --waiters_;
    --value_;
}

DispatchTimeoutResult DispatchSemaphore::wait(DispatchTime deadline) {
    // Distant future maps to the untimed wait, since its time point is the clock's maximum.
    if (deadline.isDistantFuture()) {
        wait();
        return DispatchTimeoutResult::success;
    }
    std::unique_lock lock(mutex_);
    ++waiters_;
    bool signalled = available_.wait_until(lock, deadline.realTime(), [this] { return value_ > 0; });
    --waiters_;
    // A timed-out wait leaves the count untouched, so a later signal stays counted for the next
    // waiter.
    if (!signalled) return DispatchTimeoutResult::timedOut;
    --value_;
    return DispatchTimeoutResult::success;
}

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue queue;
    return queue;
}

void DispatchQueue::async(std::function<void()> work) {
    // Nothing orders separate async calls against each other.
    std::thread(std::move(work)).detach();
}

void DispatchQueue::asyncAfter(DispatchTime deadline, std::function<void()> work) {
    std::thread([deadline, work = std::move(work)] {
        // Work with a distant-future deadline never runs; its thread ends at once.
        if (deadline.isDistantFuture()) return;
        std::this_thread::sleep_until(deadline.realTime());
        work();
    }).detach();
}

}  // namespace dispatch
