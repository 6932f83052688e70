#pragma once
// The transcription session of one source, its two latches, and the failure record
// shared by both sessions of a run.
//
// A session owns its analyzer, the bounded channel that feeds it and two tasks: the
// analysis task (the channel into the analyzer, then finalising) and the results task
// (the transcriber's results into segment lines). What a failure inside a task means
// for the whole program is decided by SessionFailures:
// - while the program itself stops the session, failures are ignored;
// - a recogniser failure stops that source only, with one source-error line;
// - a failure with the program's own sentence (SpeechFailure) is fatal: one error
//   record, every session cancelled, exit status 1 within the exit watchdog's delay.
//
// StreamCancellation, StreamCompletion and SessionFailures are monitors: each
// operation runs under the object's own mutex, and none waits on another object
// while holding it. Tasks are std::jthread; their stop tokens are their cancellation.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <speech/AudioPacket.h>
#include <speech/BoundedChannel.h>
#include <speech/ProtocolOutput.h>
#include <speechframework/Analysis.h>
#include <speechframework/Speech.h>

namespace speech {

using AnalyzerInputChannel = BoundedChannel<speechframework::AnalyzerInput>;

// How long after a fatal failure (or a signal) the process ends at the latest, even
// when a recogniser never finishes cancelling.
inline constexpr std::chrono::duration<double> exitWatchdogDelay{2.0};

inline constexpr std::string_view recognitionFailedCode = "recognition-failed";

// What a cancelled task is told: the program stopped it.
struct CancellationError : std::exception {
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// How the program ends itself and runs delayed work. The program's ends the process;
// a test records instead, and then these calls return.
struct ProcessControl {
    ProtocolOutput* out = &output;
    // Ends the process with the status (1 once an error record was requested),
    // holding the writer's lock.
    std::function<void(int status)> exit;
    // A watchdog's end: at once, without waiting for the writer.
    std::function<void(int status)> exitNow;
    // Runs `work` on a global queue after `delay` of the machine's time.
    std::function<void(std::chrono::duration<double> delay, std::function<void()> work)> after;
    // Makes each analyzer's recogniser; empty: the machine's.
    speechframework::SpeechAnalyzer::EngineFactory engineFactory;
};

// The program's own: the process's exit through `output`, dispatch's global queue,
// the machine's recognisers.
ProcessControl programProcessControl();

// Arms the exit watchdog: the process ends with `status` (1 after an error record)
// exitWatchdogDelay from now, whatever else still runs.
void armExitWatchdog(const ProcessControl& control, int status);

class StreamCancellation {
public:
    // The program itself is stopping the session: from now on its tasks' failures are
    // ignored and the results task stops before its next result.
    void expect();
    bool expected() const;

private:
    mutable std::mutex mutex_;
    bool expected_ = false;
};

// The latch of a session's two tasks: open when both finished, or when the session
// was cancelled; once open it stays open.
class StreamCompletion {
public:
    StreamCompletion() = default;
    StreamCompletion(const StreamCompletion&) = delete;
    StreamCompletion& operator=(const StreamCompletion&) = delete;

    // Returns once the latch is open.
    void wait();
    // One task of the session finished: remaining minus one, then releaseIfFinished.
    void finishOneTask();
    // The session was cancelled: waiters resume without waiting for its tasks.
    void cancel();

    // The steps themselves, for the self test's fixtures.
    void decrementRemaining();
    void setCancelled();
    void releaseIfFinished();

    int remaining() const;
    bool cancelled() const;
    std::size_t waiterCount() const;

private:
    struct Waiter {
        std::condition_variable resumed;
        bool done = false;
    };
    bool isOpen() const { return remaining_ == 0 || cancelled_; }
    void releaseLocked();

    mutable std::mutex mutex_;
    int remaining_ = 2;
    bool cancelled_ = false;
    std::vector<Waiter*> waiters_;  // in arrival order; each lives on its parked caller's stack
};

class SessionFailures;

class StreamSession {
public:
    // Creates the session of `source`: its channel and latches, the analyzer (prepared
    // for `format`), then the analysis and the results task. Throws the analyzer's
    // preparation failure; then no task has started and nothing is registered.
    static std::shared_ptr<StreamSession> create(Source source, const speechframework::SpeechTranscriber& transcriber,
                                                 const speechframework::AudioFormatDescription& format,
                                                 std::shared_ptr<SessionFailures> failures);

    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;
    // Each task keeps its session alive until it returns, so a session ends after
    // both tasks.
    ~StreamSession();

    // The program stops the session: failures from now on are ignored and its
    // segments are no longer written; every waiter on `completion` resumes at once;
    // the channel is finished with a cancellation; the tasks are asked to stop; then
    // it waits for the analyzer's immediate cancel-and-finish.
    void cancel();

    const Source source;
    const speechframework::AudioFormatDescription format;
    const std::shared_ptr<AnalyzerInputChannel> channel = std::make_shared<AnalyzerInputChannel>();
    StreamCancellation cancellation;
    StreamCompletion completion;
    const std::shared_ptr<SessionFailures> failures;

private:
    StreamSession(Source source, const speechframework::SpeechTranscriber& transcriber,
                  const speechframework::AudioFormatDescription& format, std::shared_ptr<SessionFailures> failures);

    void analyze();
    void readResults(std::stop_token stop);
    // What a failure of one of the session's tasks means: nothing when the stop was
    // expected; fatal for a SpeechFailure; otherwise this source's recognition failed.
    void triage(std::exception_ptr failure);

    speechframework::SpeechTranscriber transcriber_;
    speechframework::SpeechAnalyzer analyzer_;
    ProtocolOutput& out_;
    std::jthread analysis_;
    std::jthread results_;
};

class SessionFailures : public std::enable_shared_from_this<SessionFailures> {
public:
    explicit SessionFailures(ProcessControl control);
    SessionFailures(const SessionFailures&) = delete;
    SessionFailures& operator=(const SessionFailures&) = delete;
    // Waits for the cancellations it started.
    ~SessionFailures();

    // Keeps the session under its source; cancels it at once (without waiting) when
    // that source's recogniser already failed.
    void registerSession(const std::shared_ptr<StreamSession>& session);
    // The recogniser of `source` failed: its source-error line, once per source and
    // run, and its session cancelled without waiting. Nothing after a fatal report.
    void reportRecognitionFailure(Source source);
    // A fatal failure: the first writes the error record (after arming the exit
    // watchdog), cancels every registered session and ends the process with status 1.
    void report(std::exception_ptr failure);

    // Whether the recogniser of `source` failed: its audio is dropped.
    bool hasFailed(Source source) const;
    bool failed() const;

    const ProcessControl& control() const { return control_; }

private:
    void startCancellation(std::shared_ptr<StreamSession> session);

    const ProcessControl control_;
    mutable std::mutex mutex_;
    std::map<Source, std::weak_ptr<StreamSession>> sessions_;
    std::set<Source> failedSources_;
    bool failed_ = false;
    std::vector<std::jthread> cancellations_;
};

// The source-error line of `source`.
foundation::JsonObject sourceErrorLine(Source source);

}  // namespace speech
