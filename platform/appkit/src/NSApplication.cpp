#include <appkit/NSApplication.h>

#include <algorithm>

#include <sys/syscall.h>
#include <unistd.h>

#include <appkit/NSOperationQueue.h>
#include <appkit/NSThread.h>

NSApplication& NSApplication::sharedApplication() {
    // Never destroyed: windows and views held by other statics may outlive any
    // order of destruction at exit and still talk to the application.
    static auto* application = new NSApplication;
    return *application;
}

NSApplication& NSApp() { return NSApplication::sharedApplication(); }

std::vector<std::shared_ptr<NSWindow>> NSApplication::windows() const {
    std::vector<std::shared_ptr<NSWindow>> live;
    live.reserve(windows_.size());
    for (NSWindow* window : windows_) {
        // A window being freed is still listed until its destructor has run.
        if (auto shared = window->weakSelf_.lock()) live.push_back(std::move(shared));
    }
    return live;
}

NSInteger NSApplication::addWindow(NSWindow& window) {
    windows_.push_back(&window);
    return ++lastWindowNumber_;
}

void NSApplication::removeWindow(NSWindow& window) {
    std::erase(windows_, &window);
    if (keyWindow_ == &window) keyWindow_ = nullptr;
}

bool NSThread::isMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

NSOperationQueue& NSOperationQueue::mainQueue() {
    static auto* queue = new NSOperationQueue;  // never destroyed, like the application
    return *queue;
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(block));
}

std::size_t NSOperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return operations_.size();
}

std::size_t NSOperationQueue::runPendingOperations() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(mutex_);
            if (operations_.empty()) return ran;
            block = std::move(operations_.front());
            operations_.pop_front();
        }
        block();
        ++ran;
    }
}
