/*
 * Keeps a flat list of observations, each a name, an object address and a block, and delivers a
 * post to those matching both. Posting walks a snapshot of the list but checks each observer
 * against the live list again, so observers added during a post wait for the next one and
 * observers removed during it are skipped.
 */
#include <appkit/NSNotificationCenter.h>

#include <algorithm>

#include <appkit/NSOperationQueue.h>

NSNotificationObserver::NSNotificationObserver(std::string name, const void* object,
                                               std::function<void(const NSNotification&)> block)
    : name_(std::move(name)), object_(object), block_(std::move(block)) {}

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
    static auto* center = new NSNotificationCenter;  // never destroyed, like the application
    return *center;
}

std::shared_ptr<NSNotificationObserver> NSNotificationCenter::addObserverForName(
    std::string_view name, const void* object, NSOperationQueue* queue,
    std::function<void(const NSNotification&)> block) {
    if (queue != nullptr) {
        // With a queue the block runs there, not on the posting thread.
        block = [queue, block = std::move(block)](const NSNotification& notification) {
            // The wrapper captures copies of the block and the notification, so the queued call
            // does not depend on the post still running.
            queue->addOperationWithBlock([block, notification] { block(notification); });
        };
    }
    auto observer = std::make_shared<NSNotificationObserver>(std::string(name), object, std::move(block));
    observers_.push_back(observer);
    return observer;
}

void NSNotificationCenter::removeObserver(const std::shared_ptr<NSNotificationObserver>& observer) {
    // Removal compares the token pointer, so only that observation goes; a token that is not
    // registered changes nothing.
    std::erase(observers_, observer);
}

void NSNotificationCenter::postNotificationName(std::string_view name, const void* object) {
    const NSNotification notification{std::string(name), object};
    const auto registered = observers_;
    for (const auto& observer : registered) {
        // The object is matched by address only; a null object matches only posts made with a null
        // object.
        if (observer->name_ != name || observer->object_ != object) continue;
        if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) continue;
        observer->block_(notification);
    }
}

std::size_t NSNotificationCenter::observerCount(std::string_view name, const void* object) const {
    return static_cast<std::size_t>(std::count_if(observers_.begin(), observers_.end(), [&](const auto& observer) {
        return observer->name_ == name && observer->object_ == object;
    }));
}
