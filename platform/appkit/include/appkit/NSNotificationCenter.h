#pragma once
// AppKit's notification centre: blocks observing a named notification of one object.
// Observers run on the posting thread (no queue). Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view NSWindowWillCloseNotification = "NSWindowWillCloseNotification";

struct NSNotification {
    std::string name;
    const void* object;  // the posting object (a window for the window notifications)
};

// The token an observation is removed with.
class NSNotificationObserver {
public:
    NSNotificationObserver(std::string name, const void* object,
                           std::function<void(const NSNotification&)> block);

private:
    friend class NSNotificationCenter;
    std::string name_;
    const void* object_;
    std::function<void(const NSNotification&)> block_;
};

class NSOperationQueue;

class NSNotificationCenter {
public:
    static NSNotificationCenter& defaultCenter();

    // addObserverForName:object:queue:usingBlock: with no queue (the only form here):
    // `block` runs for every notification `name` posted by `object`.
    std::shared_ptr<NSNotificationObserver> addObserverForName(
        std::string_view name, const void* object, NSOperationQueue* queue,
        std::function<void(const NSNotification&)> block);
    void removeObserver(const std::shared_ptr<NSNotificationObserver>& observer);

    // Runs the matching observers registered now, in the order they were added; one
    // removed by an earlier observer of the same post does not run.
    void postNotificationName(std::string_view name, const void* object);

    // How many observations of `name` for `object` are registered (for host fixtures
    // and tests: AppKit itself does not tell).
    std::size_t observerCount(std::string_view name, const void* object) const;

private:
    NSNotificationCenter() = default;
    std::vector<std::shared_ptr<NSNotificationObserver>> observers_;
};
