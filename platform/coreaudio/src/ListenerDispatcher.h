#pragma once
// The HAL's listener thread: property-change notifications are queued and each is
// delivered, on this one thread, to the listeners registered for it at that moment.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <coreaudio/AudioHardware.h>

namespace coreaudio {

class ListenerDispatcher {
public:
    // Registers a listener; a second registration of the same one is ignored.
    void add(AudioObjectID object, const AudioObjectPropertyAddress& address, AudioObjectPropertyListenerProc proc,
             void* clientData);
    // Unregisters a listener and waits until a call of it under way has returned
    // (unless called from that very call). False when it was not registered.
    bool remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
                AudioObjectPropertyListenerProc proc, void* clientData);
    // Drops every listener of a destroyed object, waiting as remove does.
    void removeAll(AudioObjectID object);
    // Queues a change of one property of one object.
    void post(AudioObjectID object, const AudioObjectPropertyAddress& address);

private:
    struct Entry {
        std::uint64_t id = 0;
        AudioObjectID object = 0;
        AudioObjectPropertyAddress address{};
        AudioObjectPropertyListenerProc proc = nullptr;
        void* clientData = nullptr;
    };
    struct Notification {
        AudioObjectID object = 0;
        AudioObjectPropertyAddress address{};
    };

    void run();
    void waitUntilNotCalling(std::unique_lock<std::mutex>& lock, std::uint64_t id);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Notification> queue_;
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
    std::uint64_t calling_ = 0;
    bool started_ = false;
    std::thread::id threadId_;
};

}  // namespace coreaudio
