/*
 * Starts a program with its standard input, output and error connected to pipes, then lets the
 * test write input, read output and wait for the exit, each under a deadline. The test's pipe ends
 * are non-blocking, and every waiting method (writeSome, awaitInputTaken, writeChunks' pauses,
 * readLine, readAll, wait) loops over pump, a single ppoll round. Each round also drains standard
 * error, and standard output when wanted or when drainOutput_ is set, so the child is not stalled
 * on a full pipe while the test waits for something else. The exit is seen through a pidfd when
 * the kernel offers one, otherwise by asking waitpid every 5 ms; reap stores the status once. With
 * fillOutputPipe the output pipe starts full of zeros, counted in fillerLeft_ and dropped again
 * before they reach the buffered output.
 */
#include <harness/Process.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The test's own environment, which childEnvironment copies from when it builds the child's.
extern char** environ;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// Callers pass the error code they saved, because calls made in between (such as close) may change
// errno.
[[noreturn]] void failSystem(const std::string& what, int error) {
    throw std::runtime_error("harness: " + what + ": " + std::strerror(error));
}

// Closing -1 is skipped and the descriptor is set to -1 afterwards, so the destructor may call it
// again on descriptors that closeInput or reap already closed.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Keeps the pipe's descriptors off 0, 1 and 2 (when the test itself runs with one
// of those closed), so the child's dup2 onto them always clears close-on-exec.
int aboveStandardDescriptors(int fd) {
    if (fd > 2) return fd;
    // The copy takes the lowest free descriptor of 3 or more and gets close-on-exec; the original
    // is closed either way, with errno saved before close can change it.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int error = errno;
    ::close(fd);
    if (moved < 0) failSystem("fcntl", error);
    return moved;
}

void makePipe(int (&fds)[2]) {
    // Both ends start close-on-exec, so the child keeps only what the file actions dup2 onto 0, 1
    // and 2; a child that inherited the write end of its own input pipe would never see end of
    // file after closeInput.
    if (::pipe2(fds, O_CLOEXEC) != 0) failSystem("pipe2", errno);
    fds[0] = aboveStandardDescriptors(fds[0]);
    fds[1] = aboveStandardDescriptors(fds[1]);
}

void setNonBlocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) failSystem("fcntl", errno);
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) failSystem("fcntl", errno);
}

// Writes into the pipe until it is full; returns how many bytes that took.
std::size_t fillPipe(int fd) {
    // Non-blocking only while filling, so a full pipe shows as EAGAIN instead of a hang; the flag
    // is shared with the child's standard output, so it is cleared again before the spawn.
    setNonBlocking(fd, true);
    static const char zeros[4096] = {};
    std::size_t total = 0;
    for (;;) {
        ssize_t count = ::write(fd, zeros, sizeof zeros);
        if (count > 0) {
            total += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        // EAGAIN means no further 4096-byte write fits.
        if (count < 0 && errno == EAGAIN) break;
        failSystem("filling the output pipe", errno);
    }
    // A pipe takes whole pages first; a last partial page may still fit.
    for (;;) {
        // Single bytes until the first failure, so total ends as the exact number of bytes the
        // pipe took.
        ssize_t count = ::write(fd, zeros, 1);
        if (count == 1) {
            ++total;
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        break;
    }
    setNonBlocking(fd, false);
    return total;
}

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
    // The name is everything before the first '='; an entry without '=' is its own name.
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    // An inherited variable is dropped when options.environment sets it or
    // options.unsetEnvironment names it; e.g. an inherited PATH=/bin with {PATH, /x} in options
    // leaves only PATH=/x, appended at the end.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view name = nameOf(*entry);
        bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                    [&](const auto& pair) { return pair.first == name; });
        bool removed = std::find(options.unsetEnvironment.begin(), options.unsetEnvironment.end(), name) !=
                       options.unsetEnvironment.end();
        if (!replaced && !removed) result.emplace_back(*entry);
    }
    for (const auto& [name, value] : options.environment) result.push_back(name + "=" + value);
    return result;
}

// The pointers point into `strings`, which must neither change nor go away while argv or envp is
// in use; the closing nullptr is the terminator exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// The time left until `deadline` (at most a minute, never negative), for ppoll.
std::chrono::nanoseconds remaining(Clock::time_point deadline) {
    // The one-minute cap keeps the timespec small; a longer deadline is reached over several pump
    // rounds, since pump keeps returning true while time is left.
    return std::clamp<std::chrono::nanoseconds>(deadline - Clock::now(), std::chrono::nanoseconds::zero(),
                                                std::chrono::minutes(1));
}

// One read of a non-blocking pipe: appends what came to `into`, less the first
// `skip` bytes (which it counts down), or sets `ended` at end of file.
void readAvailable(int fd, const char* what, std::string& into, bool& ended, std::size_t& skip) {
    char buffer[65536];
    // The descriptor is non-blocking, so an empty pipe gives EAGAIN; that and EINTR leave
    // everything unchanged for the next poll.
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        failSystem(what, errno);
    }
    if (count == 0) {
        ended = true;
        return;
    }
    // E.g. with 100000 filler bytes left, a read of 65536 drops them all and leaves skip 34464; a
    // following read of 40000 drops 34464 and appends the last 5536.
    std::size_t skipped = std::min(skip, static_cast<std::size_t>(count));
    skip -= skipped;
    into.append(buffer + skipped, static_cast<std::size_t>(count) - skipped);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
    // A normal exit prints its code; otherwise the signal number and the system's name for it.
    if (status.normal()) return out << "exit status " << status.code;
    return out << "signal " << status.signal << " (" << ::strsignal(status.signal) << ")";
}

Process::Process(const std::filesystem::path& program, ProcessOptions options) {
    // The test process must survive writing to a pipe whose reader has gone; the
    // child gets default dispositions back below.
    static std::once_flag ignoreBrokenPipe;
    // call_once sets this once per test process, even when Processes are made on several threads;
    // a write to a pipe without a reader then fails with EPIPE, which writeSome records in
    // inputBroken_.
    std::call_once(ignoreBrokenPipe, [] { std::signal(SIGPIPE, SIG_IGN); });

    int input[2];
    int output[2];
    int error[2];
    makePipe(input);
    makePipe(output);
    makePipe(error);
    // The test keeps the write end of standard input and the read ends of output and error; the
    // child's ends are closed once the spawn is done.
    inputFd_ = input[1];
    outputFd_ = output[0];
    errorFd_ = error[0];

    // The capacity is set before fillPipe runs, so the filler count matches the new size.
    if (options.outputPipeCapacity && ::fcntl(output[1], F_SETPIPE_SZ, *options.outputPipeCapacity) < 0) {
        int code = errno;
        for (int fd : {input[0], output[1], error[1]}) ::close(fd);
        failSystem("setting the output pipe's capacity", code);
    }
    // That many zero bytes now sit in the pipe ahead of anything the child writes, and
    // readAvailable drops exactly that many.
    if (options.fillOutputPipe) fillerLeft_ = fillPipe(output[1]);

    std::vector<std::string> argumentStrings;
    // argv[0] is the program as given, followed by options.arguments.
    argumentStrings.push_back(program.string());
    argumentStrings.insert(argumentStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environmentStrings = childEnvironment(options);
    std::vector<char*> argv = pointers(argumentStrings);
    std::vector<char*> envp = pointers(environmentStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts with no descriptor 0 at all, instead of a pipe.
    if (options.inputClosedAtStart) {
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);

    // Like the host's child processes: every signal at its default, none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    // SIGKILL and SIGSTOP cannot be given a disposition, so they are left out of the set reset to
    // default.
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A name without '/' is looked up through PATH by posix_spawnp; "./tool" or an absolute path
    // is used as it stands.
    bool searchPath = program.string().find('/') == std::string::npos;
    int spawned = searchPath
                      ? ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data())
                      : ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    ::close(output[1]);
    ::close(error[1]);
    // A kept read end lets awaitInputTaken and unreadInputBytes count, through FIONREAD, the bytes
    // the child has not read yet.
    if (options.keepInputReadEnd && !options.inputClosedAtStart) {
        inputReadFd_ = input[0];
    } else {
        ::close(input[0]);
    }
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned); pid_
    // -1 marks that there is no child.
    if (spawned != 0) {
        pid_ = -1;
        closeFd(inputFd_);
        closeFd(inputReadFd_);
        closeFd(outputFd_);
        closeFd(errorFd_);
        throw std::runtime_error("harness: cannot start " + program.string() + ": " + std::strerror(spawned));
    }

    // Only the test's own ends: the kept read end of standard input shares its
    // open file with the child and stays as the child set it.
    if (options.inputClosedAtStart) {
        // Nothing can be written then; writeInput throws a logic_error.
        closeFd(inputFd_);
    } else {
        // Non-blocking ends let writeSome and the readers stop at a deadline instead of hanging in
        // write or read.
        setNonBlocking(inputFd_, true);
    }
    setNonBlocking(outputFd_, true);
    setNonBlocking(errorFd_, true);
#ifdef SYS_pidfd_open
    // A pidfd becomes readable when the child exits, so pump can wait for the exit in the same
    // ppoll as the pipes; where it fails pidFd_ stays negative and pump falls back to short
    // timeouts.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd_ >= 0) ::fcntl(pidFd_, F_SETFD, FD_CLOEXEC);
#endif
}

Process::~Process() {
    // A child not reaped yet is killed and then waited for with a blocking waitpid, so no running
    // or zombie child outlives the object.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    closeFd(pidFd_);
    closeFd(inputFd_);
    closeFd(inputReadFd_);
    closeFd(outputFd_);
    closeFd(errorFd_);
}

bool Process::reap(bool block) {
    if (status_) return true;
    int raw = 0;
    pid_t result;
    do {
        // EINTR is retried; with WNOHANG a result of 0 means the child has not exited yet.
        result = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) failSystem("waitpid", errno);
    if (result == 0) return false;
    // A stopped child is not reported, because WUNTRACED is not passed.
    if (WIFSIGNALED(raw)) {
        status_ = ExitStatus::killedBy(WTERMSIG(raw));
    } else {
        status_ = ExitStatus::exited(WEXITSTATUS(raw));
    }
    // Once reaped, the pidfd is closed so pump stops polling it.
    closeFd(pidFd_);
    return true;
}

void Process::readOutputOnce() {
    readAvailable(outputFd_, "reading standard output", buffered_, outputEof_, fillerLeft_);
}

void Process::readErrorOnce() {
    // Standard error never had filler in it, so its skip count is a local zero.
    std::size_t noFiller = 0;
    readAvailable(errorFd_, "reading standard error", error_, errorEof_, noFiller);
}

// Returns false only when nothing became ready and the deadline has passed; EINTR counts as a
// round with progress.
bool Process::pump(Clock::time_point deadline, bool wantInput, bool wantOutput, bool wantExit) {
    // At most four entries: input, output, error and the pidfd.
    pollfd fds[4];
    nfds_t count = 0;
    int outputIndex = -1;
    int errorIndex = -1;
    int exitIndex = -1;
    if (wantInput && inputFd_ >= 0) {
        fds[count++] = {inputFd_, POLLOUT, 0};
    }
    if ((wantOutput || drainOutput_) && outputFd_ >= 0 && !outputEof_) {
        outputIndex = static_cast<int>(count);
        fds[count++] = {outputFd_, POLLIN, 0};
    }
    if (errorFd_ >= 0 && !errorEof_) {
        errorIndex = static_cast<int>(count);
        fds[count++] = {errorFd_, POLLIN, 0};
    }
    // A reaped child is not polled for again.
    bool pollExit = wantExit && !status_;
    if (pollExit && pidFd_ >= 0) {
        exitIndex = static_cast<int>(count);
        fds[count++] = {pidFd_, POLLIN, 0};
    }
    std::chrono::nanoseconds timeout = remaining(deadline);
    // Without a process descriptor the exit is noticed by asking now and then.
    if (pollExit && pidFd_ < 0) timeout = std::min<std::chrono::nanoseconds>(timeout, 5ms);
    // E.g. 1.5 s left gives tv_sec 1 and tv_nsec 500000000.
    const timespec wait{static_cast<time_t>(timeout.count() / 1'000'000'000),
                        static_cast<long>(timeout.count() % 1'000'000'000)};

    // A null signal mask makes this a poll with a nanosecond timeout; with count 0 it only sleeps.
    int ready = ::ppoll(fds, count, &wait, nullptr);
    if (ready < 0) {
        if (errno == EINTR) return true;
        failSystem("poll", errno);
    }
    // Any event, POLLHUP included, leads to a read; at end of file that read returns 0 and sets
    // the eof flag, which takes the descriptor out of later rounds.
    if (outputIndex >= 0 && fds[outputIndex].revents != 0) readOutputOnce();
    if (errorIndex >= 0 && fds[errorIndex].revents != 0) readErrorOnce();
    // Without a pidfd the child is asked after every round, whether or not anything else was
    // ready.
    if (pollExit && (pidFd_ < 0 || (exitIndex >= 0 && fds[exitIndex].revents != 0))) reap(false);
    return ready > 0 || Clock::now() < deadline;
}

// The view is shrunk in place, so after false it holds what was not written; inputWritten_ adds up
// every byte that went into the pipe.
bool Process::writeSome(std::string_view& bytes, Clock::time_point deadline) {
    bool expired = false;
    while (!bytes.empty()) {
        ssize_t count = ::write(inputFd_, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
            inputWritten_ += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        // The child has closed its end of standard input; the flag makes every later writeInput
        // return false at once.
        if (count < 0 && errno == EPIPE) {
            inputBroken_ = true;
            return false;
        }
        if (count < 0 && errno != EAGAIN) failSystem("writing standard input", errno);
        // One more try after the deadline has passed, so a pipe that emptied during the last round
        // is still written to.
        if (expired) return false;
        expired = Clock::now() >= deadline;
        // Waits for room in the pipe, reading standard error (and standard output when
        // drainOutput_ is set) meanwhile.
        pump(deadline, true, false, false);
    }
    return true;
}

bool Process::writeInput(std::string_view bytes, Timeout timeout) {
    // Writing to a closed input is a mistake in the test, so it throws instead of returning false.
    if (inputFd_ < 0) throw std::logic_error("harness: standard input is closed");
    if (inputBroken_) return false;
    return writeSome(bytes, Clock::now() + timeout);
}

// Each chunk after the first waits until the child has read the previous one (only when the read
// end was kept), then for `pause`; each wait and each write gets the whole timeout of its own.
bool Process::writeChunks(const std::vector<std::string>& chunks, Timeout pause, Timeout timeout) {
    bool first = true;
    for (const auto& chunk : chunks) {
        if (!first) {
            if (!awaitInputTaken(Clock::now() + timeout)) return false;
            // Sleep, but keep draining the program's output meanwhile.
            auto until = Clock::now() + pause;
            while (Clock::now() < until) pump(until, false, false, false);
        }
        first = false;
        if (!writeInput(chunk, timeout)) return false;
    }
    return true;
}

bool Process::writeInChunks(std::string_view bytes, std::size_t chunkSize, Timeout pause, Timeout timeout) {
    if (chunkSize == 0) throw std::invalid_argument("harness: chunk size 0");
    std::vector<std::string> chunks;
    // E.g. 10 bytes with chunk size 4 become "abcd", "efgh" and "ij"; empty input gives no chunks
    // and returns true.
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunkSize) {
        chunks.emplace_back(bytes.substr(offset, chunkSize));
    }
    return writeChunks(chunks, pause, timeout);
}

// The sleep doubles 20, 40, ... 640 µs and then stays at 1 ms; an exited child ends the wait,
// since it will read nothing more.
bool Process::awaitInputTaken(Clock::time_point deadline) {
    if (inputReadFd_ < 0) return true;  // nothing to look at: write on
    // There is no event for an emptied pipe: look again after a short sleep that
    // grows to a millisecond, draining the program's output meanwhile.
    std::chrono::microseconds sleep(20);
    bool expired = false;
    while (inputPending() != 0 && !hasExited()) {
        if (expired) return false;
        expired = Clock::now() >= deadline;
        pump(std::min(deadline, Clock::now() + sleep), false, false, false);
        sleep = std::min<std::chrono::microseconds>(sleep * 2, 1ms);
    }
    return true;
}

// The child shares this read end, so the bytes still in the pipe are the ones it has not read.
std::size_t Process::inputPending() const {
    int available = 0;
    if (::ioctl(inputReadFd_, FIONREAD, &available) != 0) failSystem("FIONREAD", errno);
    return static_cast<std::size_t>(available);
}

bool Process::hasExited() const {
    if (status_) return true;
    siginfo_t info{};
    // WNOWAIT leaves the child waitable for reap; with WNOHANG a running child gives si_pid 0.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid != 0;
}

void Process::closeInput() { closeFd(inputFd_); }

// Only after the exit, so the count can no longer change.
std::size_t Process::unreadInputBytes() {
    if (!status_) throw std::logic_error("harness: unread input is known only after the program has exited");
    if (inputReadFd_ < 0) throw std::logic_error("harness: the read end of standard input was not kept");
    return inputPending();
}

// Returns the text before the next line feed and keeps the rest buffered, e.g. "ab\ncd" gives "ab"
// and leaves "cd"; after end of file a last line without a line feed is not returned here but by
// readAll or takeOutput.
std::optional<std::string> Process::readLine(Timeout timeout) {
    auto deadline = Clock::now() + timeout;
    bool expired = false;
    for (;;) {
        if (auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (outputEof_ || outputFd_ < 0 || expired) return std::nullopt;
        expired = Clock::now() >= deadline;
        pump(deadline, false, true, false);
    }
}

// Everything comes back only at end of file; on a timeout the partial text stays in buffered_,
// where takeOutput finds it.
std::optional<std::string> Process::readAll(Timeout timeout) {
    auto deadline = Clock::now() + timeout;
    bool expired = false;
    for (;;) {
        if (outputEof_ || outputFd_ < 0) {
            // A moved-from string is valid but unspecified, so clear makes buffered_ surely empty.
            std::string all = std::move(buffered_);
            buffered_.clear();
            return all;
        }
        if (expired) return std::nullopt;
        expired = Clock::now() >= deadline;
        pump(deadline, false, true, false);
    }
}

// Reads only what is there now; a read that only used up filler still counts as progress, hence
// fillerLeft_ is compared too.
std::string Process::takeOutput() {
    while (outputFd_ >= 0 && !outputEof_) {
        const std::size_t bufferedBefore = buffered_.size();
        const std::size_t fillerBefore = fillerLeft_;
        readOutputOnce();
        // Nothing more for now (or end of file).
        if (buffered_.size() == bufferedBefore && fillerLeft_ == fillerBefore) break;
    }
    return std::exchange(buffered_, {});
}

// The child's later writes to standard output then raise SIGPIPE, whose default action it was
// given at the spawn.
void Process::closeOutput() {
    closeFd(outputFd_);
    outputEof_ = true;
}

// Takes only what is there now, without waiting; wait calls it after reaping, so error text
// written before the exit is collected.
const std::string& Process::errorOutput() {
    while (errorFd_ >= 0 && !errorEof_) {
        std::size_t before = error_.size();
        readErrorOnce();
        if (error_.size() == before) break;  // nothing more for now (or end of file)
    }
    return error_;
}

// After reaping, the pid may already belong to another process, so signalling is refused.
void Process::signal(int signal) {
    if (status_) throw std::logic_error("harness: the program has already been reaped");
    if (::kill(pid_, signal) != 0) failSystem("kill", errno);
}

// Each round waits on the pidfd or for 5 ms, and reap is tried before and after each.
std::optional<ExitStatus> Process::wait(Timeout timeout) {
    auto deadline = Clock::now() + timeout;
    bool expired = false;
    while (!reap(false)) {
        if (expired) return std::nullopt;
        expired = Clock::now() >= deadline;
        pump(deadline, false, false, true);
    }
    errorOutput();
    return status_;
}

// A child found exited is reaped here, so its status is kept.
bool Process::running() { return !reap(false); }

}  // namespace harness
