// Stream sessions and their failure coordination (see StreamSession.h).

#include <speech/StreamSession.h>

#include <utility>

#include <dispatch/Dispatch.h>
#include <speech/SegmentLine.h>

namespace speech {

// --- the process

ProcessControl programProcessControl() {
    // Exit and exitNow both go through the shared output object, and after hands work to the
    // global dispatch queue once the delay has passed.
    ProcessControl control;
    control.out = &output;
    control.exit = [](int status) { output.exit(status); };
    control.exitNow = [](int status) { output.exitNow(status); };
    control.after = [](std::chrono::duration<double> delay, std::function<void()> work) {
        dispatch::DispatchQueue::global().asyncAfter(dispatch::DispatchTime::now() + delay, std::move(work));
    };
    return control;
}

void armExitWatchdog(const ProcessControl& control, int status) {
    // The task copies exitNow and the status rather than the control, so it does not depend on the
    // caller's control afterwards. Once exitWatchdogDelay has passed, it ends the process whether
    // or not the normal exit has completed.
    control.after(exitWatchdogDelay, [exitNow = control.exitNow, status] { exitNow(status); });
}

foundation::JsonObject sourceErrorLine(Source source) {
    return foundation::JsonObject{
        {"type", "source-error"}, {"source", wireValue(source)}, {"code", recognitionFailedCode}};
}

// --- StreamCancellation

void StreamCancellation::expect() {
    // The flag is only ever set, never cleared; readResults and triage read it to drop output and
    // failure reports that follow an expected end.
    std::lock_guard lock(mutex_);
    expected_ = true;
}

bool StreamCancellation::expected() const {
    std::lock_guard lock(mutex_);
    return expected_;
}

// --- StreamCompletion

void StreamCompletion::wait() {
    // The Waiter lives on this stack. releaseLocked notifies it while holding mutex_, so this call
    // cannot wake, return and destroy it before the notify is done. The predicate absorbs spurious
    // wake-ups.
    std::unique_lock lock(mutex_);
    if (isOpen()) return;
    Waiter waiter;
    waiters_.push_back(&waiter);
    waiter.resumed.wait(lock, [&] { return waiter.done; });
}

// Each of the session's two tasks calls this once as it ends; waiters are freed only if the
// completion is then open.
void StreamCompletion::finishOneTask() {
    std::lock_guard lock(mutex_);
    --remaining_;
    releaseLocked();
}

void StreamCompletion::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    releaseLocked();
}

void StreamCompletion::decrementRemaining() {
    std::lock_guard lock(mutex_);
    --remaining_;
}

void StreamCompletion::setCancelled() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

void StreamCompletion::releaseIfFinished() {
    std::lock_guard lock(mutex_);
    releaseLocked();
}

// Requires mutex_ to be held. Taking the whole list out notifies each waiter once, and a wait that
// starts later registers in a fresh list.
void StreamCompletion::releaseLocked() {
    if (!isOpen()) return;
    for (Waiter* waiter : std::exchange(waiters_, {})) {
        waiter->done = true;
        waiter->resumed.notify_one();
    }
}

int StreamCompletion::remaining() const {
    std::lock_guard lock(mutex_);
    return remaining_;
}

bool StreamCompletion::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::size_t StreamCompletion::waiterCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

// --- StreamSession

namespace {

// The analyzer's view of a session's channel.
class ChannelInput final : public speechframework::AnalyzerInputSequence {
public:
    explicit ChannelInput(ChannelSequence<speechframework::AnalyzerInput>::Iterator iterator)
        : iterator_(std::move(iterator)) {}
    std::optional<speechframework::AnalyzerInput> next() override { return iterator_.next(); }

private:
    ChannelSequence<speechframework::AnalyzerInput>::Iterator iterator_;
};

}  // namespace

std::shared_ptr<StreamSession> StreamSession::create(Source source, const speechframework::SpeechTranscriber& transcriber,
                                                     const speechframework::AudioFormatDescription& format,
                                                     std::shared_ptr<SessionFailures> failures) {
    // Both tasks capture the shared_ptr, so the session is owned by one from the start.
    // prepareToAnalyze runs on the caller's thread before either task starts.
    std::shared_ptr<StreamSession> session(new StreamSession(source, transcriber, format, std::move(failures)));
    session->analyzer_.prepareToAnalyze(format);
    // Both tasks start only once the analyzer is ready; each keeps the session alive
    // until it returns.
    session->analysis_ = std::jthread([session] { session->analyze(); });
    session->results_ = std::jthread([session](std::stop_token stop) { session->readResults(stop); });
    return session;
}

// By the time analyzer_ and out_ are built, the parameter failures has been moved into the member,
// so they read this->failures. It must not be null.
StreamSession::StreamSession(Source source, const speechframework::SpeechTranscriber& transcriber,
                             const speechframework::AudioFormatDescription& format,
                             std::shared_ptr<SessionFailures> failures)
    : source(source),
      format(format),
      failures(std::move(failures)),
      transcriber_(transcriber),
      analyzer_(transcriber_,
                speechframework::SpeechAnalyzerOptions{speechframework::SpeechAnalyzerOptions::Priority::userInitiated,
                                                       speechframework::SpeechAnalyzerOptions::ModelRetention::whileInUse},
                this->failures->control().engineFactory),
      out_(*this->failures->control().out) {}

StreamSession::~StreamSession() {
    // The last owner may be one of the session's own tasks as it returns; that task
    // cannot join itself, and touches nothing of the session after this.
    for (std::jthread* task : {&analysis_, &results_}) {
        if (task->get_id() == std::this_thread::get_id()) task->detach();
    }
}

// Feeds the channel's inputs to the analyzer until the channel ends, then finishes or cancels the
// analyzer. finishOneTask runs after every outcome, a caught exception included.
void StreamSession::analyze() {
    try {
        ChannelInput input(ChannelSequence<speechframework::AnalyzerInput>(channel).makeAsyncIterator());
        std::optional<CMTime> through = analyzer_.analyzeSequence(input);
        if (!through) {
            // No audio came: the session ends quietly.
            cancellation.expect();
            analyzer_.cancelAndFinishNow();
        } else {
            analyzer_.finalizeAndFinish(*through);
        }
    } catch (...) {
        triage(std::current_exception());
    }
    completion.finishOneTask();
}

void StreamSession::readResults(std::stop_token stop) {
    try {
        std::int64_t segmentNumber = 0;
        // The segment number moves on only after a final result, so interim results share the
        // number of the final they lead to. Interim, interim, final are written as 0, 0, 0, and
        // the next result as 1.
        while (std::optional<speechframework::TranscriptionResult> result = transcriber_.results().next(stop)) {
            if (cancellation.expected()) break;
            out_.emitSegment(source, segmentLine(source, segmentNumber, *result));
            if (result->isFinal) ++segmentNumber;
        }
    } catch (...) {
        triage(std::current_exception());
    }
    completion.finishOneTask();
}

// A SpeechFailure goes to report, which ends every session and the process; any other exception
// fails this source alone.
void StreamSession::triage(std::exception_ptr failure) {
    if (cancellation.expected()) return;
    try {
        std::rethrow_exception(failure);
    } catch (const SpeechFailure&) {
        failures->report(failure);
    } catch (...) {
        failures->reportRecognitionFailure(source);
    }
}

// The flag is set first so both tasks see it. Then the source's output is closed, waiters are
// freed and the channel is finished with a CancellationError. Only after that are the tasks asked
// to stop and the analyzer cancelled.
void StreamSession::cancel() {
    cancellation.expect();
    // A results task that already passed its check must not write after this.
    out_.closeSource(source);
    completion.cancel();
    channel->finish(std::make_exception_ptr(CancellationError{}));
    analysis_.request_stop();
    results_.request_stop();
    analyzer_.cancelAndFinishNow();
}

// --- SessionFailures

SessionFailures::SessionFailures(ProcessControl control) : control_(std::move(control)) {}

// The tasks are moved out under the lock, then joined by the local vector's destructor once the
// lock is released.
SessionFailures::~SessionFailures() {
    std::vector<std::jthread> cancellations;
    {
        std::lock_guard lock(mutex_);
        cancellations = std::move(cancellations_);
    }
    for (std::jthread& task : cancellations) {
        // The last owner may go away on one of these tasks itself, which cannot join itself.
        if (task.get_id() == std::this_thread::get_id()) task.detach();
    }
}

// The store and the failed-source check share one lock with reportRecognitionFailure, so when a
// failure races this registration, exactly one of the two calls cancels the session. A later
// session for the same source replaces the earlier entry.
void SessionFailures::registerSession(const std::shared_ptr<StreamSession>& session) {
    bool alreadyFailed = false;
    {
        std::lock_guard lock(mutex_);
        sessions_[session->source] = session;
        alreadyFailed = failedSources_.contains(session->source);
    }
    if (alreadyFailed) startCancellation(session);
}

void SessionFailures::reportRecognitionFailure(Source source) {
    std::shared_ptr<StreamSession> session;
    {
        std::lock_guard lock(mutex_);
        if (failed_) return;
        // A source fails once: a second report for it, or any report after a process-wide failure,
        // does nothing.
        if (!failedSources_.insert(source).second) return;
        if (auto found = sessions_.find(source); found != sessions_.end()) session = found->second.lock();
    }
    // The error line and the cancellation run outside the lock, and the cancellation gets its own
    // thread, so the reporting task does not wait on its own session.
    control_.out->closeSource(source, sourceErrorLine(source));
    if (session) startCancellation(std::move(session));
}

void SessionFailures::report(std::exception_ptr failure) {
    std::vector<std::shared_ptr<StreamSession>> sessions;
    {
        std::lock_guard lock(mutex_);
        if (failed_) return;
        failed_ = true;
        for (const auto& [source, weak] : sessions_) {
            if (std::shared_ptr<StreamSession> session = weak.lock()) sessions.push_back(std::move(session));
        }
    }
    // Armed before the record: a reader that stopped reading must not keep the
    // process alive by blocking the write.
    armExitWatchdog(control_, 1);
    control_.out->error(failureSentence(failure));
    // The sessions are cancelled one after another on this thread before exit is called with
    // status 1.
    for (const std::shared_ptr<StreamSession>& session : sessions) session->cancel();
    control_.exit(1);
}

bool SessionFailures::hasFailed(Source source) const {
    std::lock_guard lock(mutex_);
    return failedSources_.contains(source);
}

bool SessionFailures::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

// The thread starts before the lock is taken and is kept in cancellations_ for the destructor. The
// lambda keeps the session alive until cancel returns.
void SessionFailures::startCancellation(std::shared_ptr<StreamSession> session) {
    std::jthread task([session = std::move(session)] { session->cancel(); });
    std::lock_guard lock(mutex_);
    cancellations_.push_back(std::move(task));
}

}  // namespace speech
