/*
 * Keeps property listener registrations and delivers posted changes to them on a single dispatcher
 * thread. post queues a notification and starts the thread on first use. run pops notifications in
 * order and calls each matching listener with mutex_ released. remove and removeAll wait out any
 * call in progress to an entry they removed, using calling_ and changed_ as the handshake, so once
 * they return that listener is not called again.
 */
#include "ListenerDispatcher.h"

#include <algorithm>

#include <pthread.h>

namespace coreaudio {
namespace {

bool sameAddress(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b) {
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

bool matches(const AudioObjectPropertyAddress& registered, const AudioObjectPropertyAddress& changed) {
    return (registered.mSelector == changed.mSelector || registered.mSelector == kAudioObjectPropertySelectorWildcard) &&
           (registered.mScope == changed.mScope || registered.mScope == kAudioObjectPropertyScopeWildcard) &&
           (registered.mElement == changed.mElement || registered.mElement == kAudioObjectPropertyElementWildcard);
}

}  // namespace

void ListenerDispatcher::add(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             AudioObjectPropertyListenerProc proc, void* clientData) {
    std::lock_guard lock(mutex_);
    // Registering the same object, address, proc and client data a second time keeps the single
    // existing entry.
    for (const Entry& entry : entries_) {
        if (entry.object == object && sameAddress(entry.address, address) && entry.proc == proc &&
            entry.clientData == clientData) {
            return;
        }
    }
    entries_.push_back(Entry{nextId_++, object, address, proc, clientData});
}

void ListenerDispatcher::waitUntilNotCalling(std::unique_lock<std::mutex>& lock, std::uint64_t id) {
    // On the dispatcher thread, when a listener removes itself or another listener, waiting would
    // deadlock, because calling_ clears only after the listener returns.
    if (std::this_thread::get_id() == threadId_) return;
    // The wait compares ids, so a new entry with the same proc is not mistaken for the entry being
    // called.
    changed_.wait(lock, [&] { return calling_ != id; });
}

bool ListenerDispatcher::remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                AudioObjectPropertyListenerProc proc, void* clientData) {
    std::unique_lock lock(mutex_);
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.object == object && sameAddress(entry.address, address) && entry.proc == proc &&
               entry.clientData == clientData;
    });
    if (found == entries_.end()) return false;
    const std::uint64_t id = found->id;
    entries_.erase(found);
    // Erased before the wait, so run's lookup by id can no longer find the entry once the current
    // call ends.
    waitUntilNotCalling(lock, id);
    return true;
}

void ListenerDispatcher::removeAll(AudioObjectID object) {
    std::unique_lock lock(mutex_);
    std::vector<std::uint64_t> removed;
    std::erase_if(entries_, [&](const Entry& entry) {
        if (entry.object != object) return false;
        removed.push_back(entry.id);
        return true;
    });
    for (std::uint64_t id : removed) waitUntilNotCalling(lock, id);
}

void ListenerDispatcher::post(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    std::lock_guard lock(mutex_);
    queue_.push_back(Notification{object, address});
    // The thread is started lazily, by the first notification ever posted.
    if (!started_) {
        started_ = true;
        // The dispatcher lives as long as the process (the HAL is never destroyed),
        // so its thread is detached rather than joined.
        std::thread thread([this] { run(); });
        threadId_ = thread.get_id();
        thread.detach();
    }
    changed_.notify_all();
}

void ListenerDispatcher::run() {
    pthread_setname_np(pthread_self(), "coreaudio.lstn");
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty(); });
        const Notification notification = queue_.front();
        queue_.pop_front();
        // Targets are collected as ids first because the lock is released for each call, and
        // entries_ may change in the meantime.
        std::vector<std::uint64_t> targets;
        for (const Entry& entry : entries_) {
            // Wildcards count only on the registered side: a wildcard registration hears every
            // value, but a posted wildcard matches only registrations that hold the wildcard
            // themselves.
            if (entry.object == notification.object && matches(entry.address, notification.address)) {
                targets.push_back(entry.id);
            }
        }
        for (std::uint64_t id : targets) {
            auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
            if (found == entries_.end()) continue;  // removed meanwhile
            // Copied before unlocking, because another thread's erase would invalidate the
            // iterator during the call.
            const Entry entry = *found;
            calling_ = id;
            lock.unlock();
            // Each call reports exactly one changed address.
            entry.proc(notification.object, 1, &notification.address, entry.clientData);
            lock.lock();
            calling_ = 0;
            changed_.notify_all();
        }
    }
}

}  // namespace coreaudio
