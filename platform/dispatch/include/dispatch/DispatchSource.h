#pragma once
// Dispatch sources for signals: a signal's arrival runs a handler on the global
// queue instead of the signal's default action.
//
// While a source is resumed, its signal is caught by a handler that only notes the
// arrival (async-signal-safe); the source's own thread then runs the event handler,
// once per arrival, one at a time. Cancelling the source leaves the signal ignored:
// nothing the process inherited comes back.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace dispatch {

class DispatchSignalSource {
public:
    // A suspended source for `signal` whose arrivals run `handler`.
    DispatchSignalSource(int signal, std::function<void()> handler);
    DispatchSignalSource(const DispatchSignalSource&) = delete;
    DispatchSignalSource& operator=(const DispatchSignalSource&) = delete;
    // Cancels the source.
    ~DispatchSignalSource();

    // From now on the signal runs the handler. At most one source per signal is
    // resumed at a time.
    void resume();
    // No handler runs after this returns: it waits for one that is running (which
    // may end the process). The signal stays ignored.
    void cancel();

private:
    struct Shared;

    int signal_;
    std::shared_ptr<Shared> shared_;
    std::jthread watcher_;
};

}  // namespace dispatch
