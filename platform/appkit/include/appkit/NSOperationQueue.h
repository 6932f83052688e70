#pragma once
// The main queue: work for the main thread, queued from any thread and run by the
// main run loop on its next turn. The host runs the loop (a host fixture here, through
// runPendingOperations).

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

class NSOperationQueue {
public:
    static NSOperationQueue& mainQueue();

    // Queues `block` for the main thread; safe on any thread.
    void addOperationWithBlock(std::function<void()> block);
    std::size_t operationCount() const;

    // One turn of the main run loop (main thread only): runs the queued blocks in
    // order, also those queued while it runs, until none is left. Returns how many ran.
    std::size_t runPendingOperations();

private:
    NSOperationQueue() = default;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> operations_;
};
