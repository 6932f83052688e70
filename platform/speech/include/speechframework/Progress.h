#pragma once
// A task's progress as Foundation reports it: completed and total unit counts that
// the task updates while others read them from any thread.

#include <atomic>
#include <cstdint>

namespace speechframework {

class Progress {
public:
    Progress() = default;
    Progress(std::int64_t completed, std::int64_t total) : completed_(completed), total_(total) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Each count is read on its own, as the platform's properties are: a reader racing
    // an update may see the new completed count with the old total.
    std::int64_t completedUnitCount() const { return completed_.load(std::memory_order_acquire); }
    std::int64_t totalUnitCount() const { return total_.load(std::memory_order_acquire); }

    void setCompletedUnitCount(std::int64_t count) { completed_.store(count, std::memory_order_release); }
    void setTotalUnitCount(std::int64_t count) { total_.store(count, std::memory_order_release); }

private:
    std::atomic<std::int64_t> completed_{0};
    std::atomic<std::int64_t> total_{0};
};

}  // namespace speechframework
