/*
 * Turns signal arrivals into handler calls through a pipe per source. The async handler
 * noteArrival writes byte 1 to the pipe that arrivalPipes registers for the signal. The source's
 * watcher jthread reads the bytes and runs the handler under the shared mutex. cancel() sets the
 * flag, ignores the signal, clears the registration if it is still this source's, and writes byte
 * 0 to wake the watcher so it exits. The watcher holds its own shared_ptr to Shared.
 */
#include <dispatch/DispatchSource.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace dispatch {

namespace {

// The pipe each resumed signal writes its arrivals to, by signal number: its write
// end plus one, 0 for none.
std::array<std::atomic<int>, 65> arrivalPipes{};

extern "C" void noteArrival(int signal) {
    const int savedErrno = errno;
    // Subtracting one maps the empty entry 0 to -1, meaning no pipe. errno is saved and restored
    // because write may change it inside the interrupted code.
    const int descriptor = arrivalPipes[static_cast<std::size_t>(signal)].load() - 1;
    if (descriptor >= 0) {
        const char arrived = 1;
        [[maybe_unused]] ssize_t written = ::write(descriptor, &arrived, 1);
    }
    errno = savedErrno;
}

void setDisposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts system calls the signal interrupts, and the empty mask blocks no extra
    // signals while the handler runs.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

struct DispatchSignalSource::Shared {
    std::function<void()> handler;
    std::mutex mutex;
    bool cancelled = false;
    int readEnd = -1;
    int writeEnd = -1;
};

DispatchSignalSource::DispatchSignalSource(int signal, std::function<void()> handler)
    : signal_(signal), shared_(std::make_shared<Shared>()) {
    // Numbers outside 1..64 would index past arrivalPipes, so they are refused before any pipe is
    // made.
    if (signal <= 0 || signal >= static_cast<int>(arrivalPipes.size())) throw std::invalid_argument("no such signal");
    shared_->handler = std::move(handler);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for a signal source");
    shared_->readEnd = ends[0];
    shared_->writeEnd = ends[1];
}

DispatchSignalSource::~DispatchSignalSource() {
    cancel();
    // The watcher is joined before the pipe ends close, so it never reads a closed descriptor.
    if (watcher_.joinable()) watcher_.join();
    ::close(shared_->readEnd);
    ::close(shared_->writeEnd);
}

void DispatchSignalSource::resume() {
    // The pipe is registered before the disposition is installed, so the first arrival already
    // finds it.
    arrivalPipes[static_cast<std::size_t>(signal_)].store(shared_->writeEnd + 1);
    watcher_ = std::jthread([shared = shared_] {
        for (;;) {
            char arrived = 0;
            ssize_t count = ::read(shared->readEnd, &arrived, 1);
            // A read interrupted by a signal is retried rather than ending the watcher.
            if (count < 0 && errno == EINTR) continue;
            // The handler runs under the lock, so cancel() waits for one that runs.
            std::lock_guard lock(shared->mutex);
            // End of file, an error, cancellation or the zero wake byte ends the watcher; only
            // byte 1 runs the handler.
            if (count <= 0 || shared->cancelled || arrived == 0) return;
            shared->handler();
        }
    });
    setDisposition(signal_, noteArrival);
}

void DispatchSignalSource::cancel() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->cancelled) return;
        shared_->cancelled = true;
    }
    // The signal is left ignored here, not restored to the disposition the process had before.
    setDisposition(signal_, SIG_IGN);
    int expected = shared_->writeEnd + 1;
    // The entry is cleared only if it still holds this source's pipe, so another source resumed
    // later for the same signal stays registered.
    arrivalPipes[static_cast<std::size_t>(signal_)].compare_exchange_strong(expected, 0);
    // Wakes the watcher, which sees the cancellation and ends.
    const char wake = 0;
    [[maybe_unused]] ssize_t written = ::write(shared_->writeEnd, &wake, 1);
}

}  // namespace dispatch
