#pragma once
// Runs a program the way the host does, for process tests.
//
// The child gets pipes on standard input, output and error, the test's environment
// plus chosen additions, default signal dispositions and an empty signal mask. The
// test writes standard input in chunks (with pauses), reads standard output line by
// line against deadlines, sends signals, waits for the exit status, checks that
// standard error stayed empty and counts what the program left unread on standard
// input. A Process still running when destroyed is killed (SIGKILL) and reaped.
//
// One thread drives a Process. While the harness waits (to write, or for the exit)
// it keeps draining standard output into its buffer so a chatty child cannot
// deadlock the test, unless the test stopped reading (stopReadingOutput).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace harness {

using namespace std::chrono_literals;
using Timeout = std::chrono::milliseconds;

// Environment variables as name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct ProcessOptions {
    std::vector<std::string> arguments{};       // argv[1...]
    Environment environment{};                  // added to the test's own (replacing a same-named one)
    std::vector<std::string> unsetEnvironment{};  // removed from the test's own
    // The capacity of the standard output pipe in bytes (rounded up by the kernel
    // to a page at least); nullopt keeps the system default (64 KiB).
    std::optional<int> outputPipeCapacity{};
    // Fill the standard output pipe before the program starts, so its first write
    // blocks (or fails with EAGAIN when it made the descriptor non-blocking) until
    // the test reads. The filler never appears in what the harness returns.
    bool fillOutputPipe = false;
    // Keep a read end of the standard input pipe so unreadInputBytes() can count
    // what the program left behind. With it, writing after the program has gone
    // never fails with EPIPE; set false to see the host's EPIPE instead.
    bool keepInputReadEnd = true;
    // Start the program with no standard input at all (a shell's `0<&-`): descriptor
    // 0 is closed in the child and the test has nothing to write.
    bool inputClosedAtStart = false;
};

// How a process ended: an exit status or a signal.
struct ExitStatus {
    int code = 0;    // valid when signal == 0
    int signal = 0;  // the terminating signal, 0 after a normal exit

    static ExitStatus exited(int code) { return {code, 0}; }
    static ExitStatus killedBy(int signal) { return {0, signal}; }
    bool normal() const { return signal == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

class Process {
public:
    // Starts `program` (a path; a bare name is looked up in PATH). Throws
    // std::runtime_error when it cannot be started.
    explicit Process(const std::filesystem::path& program, ProcessOptions options = {});
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }

    // --- standard input
    // Writes all of `bytes`, waiting at most `timeout` for room in the pipe. False
    // when the deadline passed or the program closed its end (EPIPE); inputBytesWritten()
    // then tells how far it got.
    bool writeInput(std::string_view bytes, Timeout timeout = 10s);
    // Writes each chunk with its own write calls, sleeping `pause` between chunks.
    // With keepInputReadEnd, the next chunk waits until the program has read all
    // of the previous ones (or has exited), so that no read of the program's spans
    // two chunks however slowly it runs; the pause starts after that. False when a
    // write or that wait outlasts `timeout`, or on EPIPE.
    bool writeChunks(const std::vector<std::string>& chunks, Timeout pause = 0ms, Timeout timeout = 10s);
    // Writes `bytes` in chunks of `chunkSize` bytes, as writeChunks does.
    bool writeInChunks(std::string_view bytes, std::size_t chunkSize, Timeout pause = 0ms, Timeout timeout = 10s);
    void closeInput();
    bool inputOpen() const { return inputFd_ >= 0; }
    std::size_t inputBytesWritten() const { return inputWritten_; }
    // Bytes written to standard input that the program never read. Only after the
    // program has exited (wait() returned a status) and with keepInputReadEnd.
    std::size_t unreadInputBytes();

    // --- standard output
    // The next line without its line feed, or nullopt when no whole line came
    // before the deadline (outputEnded() false: a timeout) or the output ended
    // (outputEnded() true; an unterminated tail stays for readAll()).
    std::optional<std::string> readLine(Timeout timeout = 10s);
    // Everything up to the end of the output, or nullopt when the output did not
    // end before the deadline (what came stays buffered for the next read).
    std::optional<std::string> readAll(Timeout timeout = 10s);
    // What standard output holds now and has not been returned, without waiting
    // for more: the rest of a program whose output did not end.
    std::string takeOutput();
    // True once the program's standard output reached end of file and every
    // buffered byte up to its last line feed has been returned.
    bool outputEnded() const { return outputEof_ && buffered_.find('\n') == std::string::npos; }
    // The consumer stops reading: standard output is no longer drained while the
    // harness waits, so the pipe fills and the program's writes block (or fail
    // with EAGAIN). readLine and readAll still read when called.
    void stopReadingOutput() { drainOutput_ = false; }
    void resumeReadingOutput() { drainOutput_ = true; }
    // The consumer goes away: the read end of standard output is closed, and the
    // program's next write fails with EPIPE (or SIGPIPE kills it).
    void closeOutput();

    // --- standard error
    // Everything the program wrote to standard error so far.
    const std::string& errorOutput();

    // --- signals and exit
    void signal(int signal);
    // The exit status, or nullopt when the program is still running at the deadline.
    std::optional<ExitStatus> wait(Timeout timeout = 10s);
    bool running();

private:
    // Polls the descriptors of interest once, until `deadline`; reads what is there.
    // Returns false when the deadline passed with nothing ready.
    bool pump(std::chrono::steady_clock::time_point deadline, bool wantInput, bool wantOutput, bool wantExit);
    // Waits until the program has read everything written to its standard input,
    // or has exited; false when `deadline` passes first.
    bool awaitInputTaken(std::chrono::steady_clock::time_point deadline);
    std::size_t inputPending() const;  // bytes in the standard input pipe (kept read end)
    bool hasExited() const;            // without reaping
    void readOutputOnce();
    void readErrorOnce();
    bool reap(bool block);
    bool writeSome(std::string_view& bytes, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int inputFd_ = -1;
    int inputReadFd_ = -1;  // the kept read end of standard input
    int outputFd_ = -1;
    int errorFd_ = -1;
    bool outputEof_ = false;
    bool errorEof_ = false;
    bool drainOutput_ = true;
    bool inputBroken_ = false;
    std::size_t fillerLeft_ = 0;  // filler bytes still to skip on standard output
    std::size_t inputWritten_ = 0;
    std::string buffered_;  // standard output read but not yet returned
    std::string error_;
    std::optional<ExitStatus> status_;
};

}  // namespace harness
