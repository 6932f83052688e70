// Stream sessions and their failure coordination, with recognisers scripted in the
// test: the completion latch, quiet ends, cancellation of a recogniser that never
// finishes, one source-error line per source, and the fatal report.

#include <speech/StreamSession.h>

#include <speech/AudioPacket.h>
#include <speech/ProtocolOutput.h>

#include <avfaudio/AVAudioFormat.h>
#include <avfaudio/AVAudioPCMBuffer.h>
#include <foundation/Json.h>
#include <harness/ScopedMachine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SpeechTestSupport.h"

namespace speech {
namespace {

using speechframework::RecognitionResultSink;
using speechframework::SpeechFrameworkError;
using speechframework::TranscriptionResult;
using speechframework::TranscriptionRun;

// A gate a scripted recogniser waits at until the test opens it.
class Gate {
public:
    // Setting the flag under the lock and notifying every waiter wakes both kinds of sleeper on
    // the one condition variable: recogniser threads blocked in pass and the test blocked in
    // awaitReached.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // The recogniser thread calls this. It marks the gate as reached before it blocks, so the test
    // can tell the thread is stuck inside the call and not merely late. It returns at once if the
    // gate is already open.
    void pass() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // The flag is never cleared, so this returns at once for any caller after the first pass.
    void awaitReached() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return reached_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool reached_ = false;
};

// What one source's recogniser does, and what it was asked.
struct Script {
    // The engine calls these callbacks on whatever thread drives the recogniser. Any left empty
    // are skipped, so a script with none of them accepts every buffer silently.
    std::function<void(RecognitionResultSink&, int buffer)> onAnalyze;
    std::function<void(RecognitionResultSink&)> onFinalize;
    std::function<void()> onCancel;

    // The engine threads update these flags and counters while the test thread reads them, so they
    // are atomic. The start times and the finalize time are kept under the mutex instead.
    std::atomic<int> buffers{0};
    std::atomic<bool> finalized{false};
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<double> startSeconds;
    // Stays -1 unless finalize is called, so a recogniser that is never finalized is easy to spot.
    double finalizedThrough = -1;
};

// Records each call into the shared Script and then runs that call's callback with the session's
// sink, so the script can deliver results or failures as if a real recogniser had produced them.
class ScriptedEngine final : public speechframework::RecognitionEngine {
public:
    ScriptedEngine(Script& script, RecognitionResultSink& sink) : script_(script), sink_(sink) {}
    void analyze(std::span<const float>, CMTime startTime) override {
        {
            std::lock_guard lock(script_.mutex);
            script_.startSeconds.push_back(CMTimeGetSeconds(startTime));
        }
        // The post-increment gives a zero-based index: the first buffer is 0 and the second is 1.
        int buffer = script_.buffers++;
        if (script_.onAnalyze) script_.onAnalyze(sink_, buffer);
    }
    void finalize(CMTime through) override {
        {
            std::lock_guard lock(script_.mutex);
            script_.finalizedThrough = CMTimeGetSeconds(through);
        }
        script_.finalized = true;
        if (script_.onFinalize) script_.onFinalize(sink_);
    }
    void cancel() override {
        script_.cancelled = true;
        if (script_.onCancel) script_.onCancel();
    }

private:
    Script& script_;
    RecognitionResultSink& sink_;
};

// Turns milliseconds into a CMTime range of start and duration: startMs 200 and endMs 300 give a
// start of 0.2 s and a duration of 0.1 s. The whole text goes in one run whose flag is true, and
// the same range is used for the run and the result.
TranscriptionResult result(std::string text, std::int64_t startMs, std::int64_t endMs, bool isFinal) {
    CMTimeRange range = CMTimeRangeMake(CMTimeMake(startMs, 1000), CMTimeMake(endMs - startMs, 1000));
    return TranscriptionResult{{TranscriptionRun{std::move(text), true, range}}, range, isFinal};
}

// A single fixed error, so every failing script in these tests throws or reports the same thing.
SpeechFrameworkError recognitionError() { return SpeechFrameworkError("Speech", 7, "Recognition failed."); }

// What the process would have done: exits and armed watchdogs.
struct Recorder {
    // Collects what the session code asked the process to do, so each test can check exits and
    // watchdogs without the test process exiting.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> exits;
    std::vector<int> watchdogExits;
    struct Armed {
        std::chrono::duration<double> delay;
        std::size_t outputBytes;  // written when the watchdog was armed
        std::function<void()> work;
    };
    std::vector<Armed> armed;

    // Blocks until at least one exit has been recorded. It is needed when the exit is triggered on
    // a session thread and not inside the test's own call.
    void awaitExit() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !exits.empty(); });
    }
};

class Sessions : public ::testing::Test {
protected:
    // Wires every process effect to the recorder. Output goes to the temporary file, exit and
    // exitNow go to separate lists, after only records a delayed task so the test can run it by
    // hand, and engineFactory hands out scripts in the order start queued them.
    Sessions() {
        ProcessControl control;
        control.out = &out;
        // Notifies after each push so awaitExit can wake.
        control.exit = [recorder = recorder](int status) {
            std::lock_guard lock(recorder->mutex);
            recorder->exits.push_back(status);
            recorder->changed.notify_all();
        };
        // The armed watchdogs the recorder keeps hold this: it must not keep the recorder.
        control.exitNow = [weak = std::weak_ptr<Recorder>(recorder)](int status) {
            std::shared_ptr<Recorder> recorder = weak.lock();
            std::lock_guard lock(recorder->mutex);
            recorder->watchdogExits.push_back(status);
        };
        // The file is read before the recorder lock is taken. The stored size shows how much
        // output existed when the watchdog was armed.
        control.after = [recorder = recorder, file = &file](std::chrono::duration<double> delay,
                                                            std::function<void()> work) {
            std::size_t bytes = file->text().size();
            std::lock_guard lock(recorder->mutex);
            recorder->armed.push_back({delay, bytes, std::move(work)});
        };
        // The counter indexes the scripts start queued. at throws if more engines are requested
        // than sessions were started.
        control.engineFactory = [this](const speechframework::RecognitionEngineContext& context) {
            // Analyzers are made in the order of the sources, one per session.
            std::lock_guard lock(enginesMutex);
            Script& script = *scripts.at(nextScript++);
            return std::make_unique<ScriptedEngine>(script, *context.sink);
        };
        // ProcessControl is moved in, so every callback must be set before this line.
        failures = std::make_shared<SessionFailures>(std::move(control));
    }

    // The onCancel callbacks are cleared first because some capture a test's local Gate by
    // reference, and that Gate no longer exists here. Then every session is cancelled and
    // released, the shared failures are dropped, and the loop spins until each session's own tasks
    // have let go of it.
    ~Sessions() override {
        // Every session ends before the test does: cancelled unless already ended.
        for (auto& [_, script] : scriptOf) script->onCancel = nullptr;
        std::vector<std::weak_ptr<StreamSession>> ended;
        for (auto& [source, session] : sessions) {
            session->cancel();
            ended.push_back(session);
        }
        sessions.clear();
        failures.reset();
        // Its tasks hold a session until they return.
        for (const auto& session : ended) {
            while (!session.expired()) std::this_thread::yield();
        }
    }

    // Creates a script for a source on first use and returns the same one afterwards. The
    // unique_ptr keeps its address fixed, so references handed out earlier stay valid.
    Script& script(Source source) {
        auto& script = scriptOf[source];
        if (!script) script = std::make_unique<Script>();
        return *script;
    }

    // The script is queued before create so engineFactory finds it when the session makes its
    // recogniser. Passing registered as false leaves the session unknown to the failures object.
    // Starting a second session for a source replaces the first in the map.
    std::shared_ptr<StreamSession> start(Source source, bool registered = true) {
        Script& s = script(source);
        {
            std::lock_guard lock(enginesMutex);
            scripts.push_back(&s);
        }
        speechframework::SpeechTranscriber transcriber(speechframework::Locale{"en_US"},
                                                       speechframework::SpeechTranscriber::Preset::timeIndexedProgressiveTranscription);
        std::shared_ptr<StreamSession> session = StreamSession::create(source, transcriber, format, failures);
        sessions[source] = session;
        if (registered) failures->registerSession(session);
        return session;
    }

    // 100 ms of silence in the analyzer's format at `startMs`.
    static speechframework::AnalyzerInput input(std::int64_t startMs) {
        // Float32, 16 kHz, mono, non-interleaved. 1600 frames at 16000 per second is 100 ms.
        auto audioFormat = avfaudio::AVAudioFormat::make(avfaudio::AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
        auto buffer = avfaudio::AVAudioPCMBuffer::make(*audioFormat, 1600);
        buffer->setFrameLength(1600);
        // The timestamp is in units of 1/16000 s: startMs 200 gives 3200/16000, which is 0.2 s.
        return speechframework::AnalyzerInput{buffer, CMTimeMake(startMs * 16, 16000)};
    }

    // Splits the file at line feeds. Text after the last line feed is left out, so a half-written
    // line never appears.
    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::string text = file.text();
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    // Keys are sorted so the expected text matches the written record byte for byte.
    static std::string sourceError(Source source) {
        return foundation::serializeJson(sourceErrorLine(source), {.sortedKeys = true});
    }

    harness::ScopedMachine machine;
    testing::OutputFile file;
    // Declared after file, so the descriptor exists when this is built and is still open when this
    // is destroyed.
    ProtocolOutput out{file.descriptor()};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    speechframework::AudioFormatDescription format;
    std::shared_ptr<SessionFailures> failures;
    std::map<Source, std::unique_ptr<Script>> scriptOf;
    std::mutex enginesMutex;
    // Points into scriptOf's heap objects, which stay put for the fixture's lifetime.
    std::vector<Script*> scripts;
    std::size_t nextScript = 0;
    std::map<Source, std::shared_ptr<StreamSession>> sessions;
};

// The first finishOneTask must leave the waiter blocked, shown by a 50 ms timeout while the waiter
// is still counted. The second one releases it, and later waits return without blocking.
TEST(StreamCompletionLatch, OpensOnlyAfterBothTasksAndStaysOpen) {
    StreamCompletion completion;
    std::future<void> waiter = std::async(std::launch::async, [&] { completion.wait(); });
    while (completion.waiterCount() == 0) std::this_thread::yield();
    completion.finishOneTask();
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(completion.waiterCount(), 1u);
    completion.finishOneTask();
    waiter.get();
    EXPECT_EQ(completion.remaining(), 0);
    completion.wait();  // returns at once
}

// cancel releases both waiters while the two tasks are still counted as remaining. Finishing the
// tasks afterwards is still allowed, and wait then returns at once.
TEST(StreamCompletionLatch, CancelResumesEveryWaiterWithoutTheTasks) {
    StreamCompletion completion;
    std::future<void> first = std::async(std::launch::async, [&] { completion.wait(); });
    std::future<void> second = std::async(std::launch::async, [&] { completion.wait(); });
    while (completion.waiterCount() < 2) std::this_thread::yield();
    completion.cancel();
    first.get();
    second.get();
    EXPECT_EQ(completion.remaining(), 2);
    EXPECT_TRUE(completion.cancelled());
    completion.finishOneTask();
    completion.finishOneTask();
    completion.wait();
}

// Buffer 0 gives a partial "hel", buffer 1 a final "hello", and finalize a final "there". The
// partial and the first final share id microphone-0, and the number goes up only after a final, so
// "there" becomes microphone-1.
TEST_F(Sessions, ResultsBecomeSegmentLinesNumberedByFinalResults) {
    Script& mic = script(Source::microphone);
    mic.onAnalyze = [](RecognitionResultSink& sink, int buffer) {
        if (buffer == 0) sink.deliver(result("hel", 0, 50, false));
        if (buffer == 1) sink.deliver(result("hello", 0, 150, true));
    };
    mic.onFinalize = [](RecognitionResultSink& sink) { sink.deliver(result("there", 200, 300, true)); };
    std::shared_ptr<StreamSession> session = start(Source::microphone);
    session->channel->send(input(0));
    session->channel->send(input(100));
    session->channel->send(input(200));
    session->channel->finish();
    session->completion.wait();

    std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 3u);
    const char* ids[] = {"microphone-0", "microphone-0", "microphone-1"};
    for (std::size_t i = 0; i < written.size(); ++i) {
        foundation::JsonValue line = foundation::parseJson(written[i]);
        EXPECT_EQ(line.find("type")->asString(), "segment");
        EXPECT_EQ(line.find("id")->asString(), ids[i]);
    }
    EXPECT_EQ(mic.buffers, 3);
    // The last buffer starts at 200 ms and lasts 100 ms, so finalize runs through 0.3 s.
    EXPECT_DOUBLE_EQ(mic.finalizedThrough, 0.3);
    EXPECT_FALSE(mic.cancelled);
    EXPECT_TRUE(recorder->exits.empty());
}

// With no audio the recogniser is cancelled, not finalized. The cancellation is marked as
// expected, so nothing is written and nothing exits.
TEST_F(Sessions, AChannelFinishedBeforeAnyAudioEndsQuietly) {
    std::shared_ptr<StreamSession> session = start(Source::systemAudio);
    session->channel->finish();
    session->completion.wait();
    EXPECT_EQ(session->completion.remaining(), 0);
    EXPECT_TRUE(session->cancellation.expected());
    EXPECT_TRUE(script(Source::systemAudio).cancelled);
    EXPECT_FALSE(script(Source::systemAudio).finalized);
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(recorder->exits.empty());
}

// The recogniser blocks inside cancel. The waiter must still be released at once, while the
// cancelling call stays pending until the gate opens, which the zero wait shows.
TEST_F(Sessions, CancelResumesWaitersAtOnceWhenTheRecogniserNeverFinishesCancelling) {
    Gate stuck;
    Script& mic = script(Source::microphone);
    mic.onCancel = [&] { stuck.pass(); };
    std::shared_ptr<StreamSession> session = start(Source::microphone);
    session->channel->send(input(0));
    std::future<void> waiter = std::async(std::launch::async, [&] { session->completion.wait(); });
    std::future<void> cancelling = std::async(std::launch::async, [&] { session->cancel(); });
    waiter.get();
    stuck.awaitReached();
    EXPECT_EQ(cancelling.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    stuck.open();
    cancelling.get();
    EXPECT_TRUE(lines().empty());  // the failures the cancellation caused were ignored
    EXPECT_TRUE(recorder->exits.empty());
}

// The microphone fails twice per buffer, through the sink and by throwing, yet writes only one
// source-error line. The system-audio session goes on to write its segment.
TEST_F(Sessions, EachFailedSourceWritesOneSourceErrorLineAndTheOtherGoesOn) {
    Script& mic = script(Source::microphone);
    // The analysis and the results of the microphone both fail.
    mic.onAnalyze = [](RecognitionResultSink& sink, int) {
        sink.fail(std::make_exception_ptr(recognitionError()));
        throw recognitionError();
    };
    Script& system = script(Source::systemAudio);
    system.onAnalyze = [](RecognitionResultSink& sink, int buffer) {
        if (buffer == 0) sink.deliver(result("still here", 0, 100, true));
    };
    std::shared_ptr<StreamSession> microphone = start(Source::microphone);
    std::shared_ptr<StreamSession> systemAudio = start(Source::systemAudio);
    microphone->channel->send(input(0));
    microphone->completion.wait();
    EXPECT_TRUE(failures->hasFailed(Source::microphone));
    EXPECT_FALSE(failures->hasFailed(Source::systemAudio));

    systemAudio->channel->send(input(0));
    systemAudio->channel->finish();
    systemAudio->completion.wait();
    std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], sourceError(Source::microphone));
    EXPECT_EQ(testing::typeOf(written[1]), "segment");

    // A repeat report for the microphone adds nothing. The first report for system audio adds its
    // one line.
    failures->reportRecognitionFailure(Source::microphone);
    failures->reportRecognitionFailure(Source::systemAudio);
    written = lines();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2], sourceError(Source::systemAudio));
    EXPECT_TRUE(recorder->exits.empty());
}

// With no session registered, the line is written at once. Registering the session afterwards
// cancels it as expected and writes nothing more.
TEST_F(Sessions, AFailureBeforeRegistrationWritesAtOnceAndRegistrationCancels) {
    failures->reportRecognitionFailure(Source::systemAudio);
    EXPECT_EQ(lines(), std::vector<std::string>{sourceError(Source::systemAudio)});
    std::shared_ptr<StreamSession> session = start(Source::systemAudio);
    session->completion.wait();
    EXPECT_TRUE(session->completion.cancelled());
    EXPECT_TRUE(session->cancellation.expected());
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(Sessions, AFatalReportWritesOneRecordCancelsEverySessionAndExitsWithOne) {
    std::shared_ptr<StreamSession> microphone = start(Source::microphone);
    std::shared_ptr<StreamSession> systemAudio = start(Source::systemAudio);
    // report has already recorded exit 1 and cancelled both sessions when it returns. The watchdog
    // was armed before the error record was written.
    failures->report(std::make_exception_ptr(SpeechFailure{"Own sentence."}));
    EXPECT_EQ(recorder->exits, std::vector<int>{1});
    ASSERT_EQ(recorder->armed.size(), 1u);
    EXPECT_EQ(recorder->armed[0].delay, exitWatchdogDelay);
    EXPECT_EQ(recorder->armed[0].outputBytes, 0u) << "the watchdog is armed before the record is written";
    EXPECT_TRUE(microphone->completion.cancelled());
    EXPECT_TRUE(systemAudio->completion.cancelled());
    EXPECT_TRUE(script(Source::microphone).cancelled);
    EXPECT_TRUE(script(Source::systemAudio).cancelled);

    // After the fatal report, both a source failure and a second fatal report are ignored. The
    // file keeps only the first record, and there is still a single exit.
    failures->reportRecognitionFailure(Source::systemAudio);
    failures->report(std::make_exception_ptr(std::runtime_error("Second.")));
    EXPECT_EQ(lines(), std::vector<std::string>{testing::errorLine("Own sentence.")});
    EXPECT_EQ(recorder->exits, std::vector<int>{1});
    // Running the armed task by hand stands for the delay running out; it must exit through
    // exitNow with status 1.
    recorder->armed[0].work();
    EXPECT_EQ(recorder->watchdogExits, std::vector<int>{1});
}

// Nothing has to be cancelled, so the record is written and exit is called during the report
// itself.
TEST_F(Sessions, AFatalReportWithNoSessionExitsAtOnce) {
    failures->report(std::make_exception_ptr(std::runtime_error("System description.")));
    EXPECT_EQ(recorder->exits, std::vector<int>{1});
    EXPECT_EQ(lines(), std::vector<std::string>{testing::errorLine("System description.")});
}

// report blocks while cancelling a stuck recogniser. The watchdog must already be armed by then,
// and running it must end the process even though cancellation has not finished.
TEST_F(Sessions, TheExitWatchdogEndsAFatalReportWhoseRecogniserNeverFinishesCancelling) {
    Gate stuck;
    script(Source::microphone).onCancel = [&] { stuck.pass(); };
    start(Source::microphone);
    std::future<void> reporting = std::async(std::launch::async, [&] {
        failures->report(std::make_exception_ptr(SpeechFailure{"Own sentence."}));
    });
    stuck.awaitReached();
    std::function<void()> watchdog;
    {
        // The report thread fills armed, so it is read under the lock.
        std::lock_guard lock(recorder->mutex);
        ASSERT_EQ(recorder->armed.size(), 1u);
        watchdog = recorder->armed[0].work;
    }
    watchdog();
    EXPECT_EQ(recorder->watchdogExits, std::vector<int>{1});
    stuck.open();
    reporting.get();
}

// Each case builds its own output, recorder and failures so earlier cases cannot affect it. The
// expected sentences are the program's own, written without a source-error line, and the exit
// status is 1.
TEST_F(Sessions, AResultWithTheProgramsOwnFailureIsFatal) {
    struct Case {
        const char* name;
        TranscriptionResult bad;
        std::string sentence;
    };
    const Case cases[] = {
        {"InvalidRange", TranscriptionResult{{TranscriptionRun{"x", false, kCMTimeRangeInvalid}}, kCMTimeRangeInvalid, true},
         "Apple returned an invalid transcription result range."},
        {"OverlongText", result(std::string(32769, 'a'), 0, 100, true), "Apple returned an invalid transcription result."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::OutputFile caseFile;
        ProtocolOutput caseOut(caseFile.descriptor());
        auto caseRecorder = std::make_shared<Recorder>();
        // Copies the fixture's control and replaces the output and exit, so the fixture's recorder
        // stays empty. The empty after means no watchdog work is ever kept.
        ProcessControl control = failures->control();
        control.out = &caseOut;
        control.exit = [caseRecorder](int status) {
            std::lock_guard lock(caseRecorder->mutex);
            caseRecorder->exits.push_back(status);
            caseRecorder->changed.notify_all();
        };
        control.after = [](std::chrono::duration<double>, std::function<void()>) {};
        Script caseScript;
        // c and caseScript are captured by reference. They stay alive because each pass waits for
        // its session to be gone before the loop moves on.
        caseScript.onAnalyze = [&](RecognitionResultSink& sink, int) { sink.deliver(c.bad); };
        control.engineFactory = [&](const speechframework::RecognitionEngineContext& context) {
            return std::make_unique<ScriptedEngine>(caseScript, *context.sink);
        };
        auto caseFailures = std::make_shared<SessionFailures>(control);
        speechframework::SpeechTranscriber transcriber(speechframework::Locale{"en_US"},
                                                       speechframework::SpeechTranscriber::Preset::timeIndexedProgressiveTranscription);
        auto session = StreamSession::create(Source::systemAudio, transcriber, format, caseFailures);
        caseFailures->registerSession(session);
        session->channel->send(input(0));
        // The failure comes from the session's own thread, so the test waits for the exit instead
        // of checking straight after send.
        caseRecorder->awaitExit();
        EXPECT_EQ(caseRecorder->exits, std::vector<int>{1});
        // Exactly one error record followed by a line feed must be written.
        EXPECT_EQ(caseFile.text(), testing::errorLine(c.sentence) + "\n");
        // This mirrors the fixture's teardown: cancel the session, drop every reference, and spin
        // until the session's tasks have released it.
        session->cancel();
        std::weak_ptr<StreamSession> ended = session;
        session.reset();
        caseFailures.reset();
        while (!ended.expired()) std::this_thread::yield();
    }
}

}  // namespace
}  // namespace speech
