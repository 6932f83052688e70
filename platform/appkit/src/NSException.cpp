/*
 * Defines the exception the simulated AppKit raises and keeps a process-wide list of injected
 * exceptions that setters check before changing anything. injectException registers an entry,
 * raiseIfInjected counts calls per operation and throws once an entry's count passes its `after`
 * threshold, and each entry is dropped after `after + times` matching calls.
 */
#include <appkit/NSException.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <appkit/AppKitSimulation.h>

NSException::NSException(std::optional<std::string> name, std::string reason)
    : name_(std::move(name)), reason_(std::move(reason)) {}

// Out of line, so the exception's type information lives once, in this library.
NSException::~NSException() = default;

const char* NSException::what() const noexcept { return reason_.c_str(); }

namespace appkit::simulation {
namespace {

struct Pending {
    InjectedException exception;
    unsigned calls = 0;
};

struct Injections {
    std::mutex mutex;
    std::vector<Pending> pending;
};

Injections& injections() {
    static auto* instance = new Injections;  // never destroyed, like the application
    return *instance;
}

}  // namespace

void injectException(InjectedException exception) {
    auto& all = injections();
    std::lock_guard lock(all.mutex);
    // An entry with times 0 could never raise, so it is not stored.
    if (exception.times == 0) return;
    all.pending.push_back(Pending{std::move(exception)});
}

void clearInjectedExceptions() {
    auto& all = injections();
    std::lock_guard lock(all.mutex);
    all.pending.clear();
}

std::size_t pendingInjectedExceptions() {
    auto& all = injections();
    std::lock_guard lock(all.mutex);
    return all.pending.size();
}

void raiseIfInjected(std::string_view operation) {
    auto& all = injections();
    std::optional<NSException> raised;
    {
        std::lock_guard lock(all.mutex);
        for (auto& entry : all.pending) {
            if (entry.exception.operation != operation) continue;
            // Every matching entry counts the call, even after another has raised; only the first
            // due entry supplies the exception. Example: after 2, times 1 raises on the third
            // call, and that call also drops the entry.
            ++entry.calls;
            if (!raised && entry.calls > entry.exception.after) {
                raised.emplace(entry.exception.name, std::string(operation) + " raised an injected exception");
            }
        }
        std::erase_if(all.pending, [](const Pending& entry) {
            return entry.calls >= entry.exception.after + entry.exception.times;
        });
    }
    if (raised) throw *raised;
}

}  // namespace appkit::simulation
