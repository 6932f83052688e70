// The output writer: line form, sorted keys, the line cap, output failures and the
// error latch.

#include <speech/ProtocolOutput.h>

#include <speech/AudioPacket.h>

#include <foundation/Json.h>

#include <gtest/gtest.h>

#include "SpeechTestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace speech {
namespace {

using testing::OutputFile;

using foundation::JsonArray;
using foundation::JsonObject;

// An object whose serialised text is exactly `bytes` long: {"p":"...","type":"x"}.
JsonObject objectOfLength(std::size_t bytes) {
    // The length of the wrapper with an empty "p": 19 bytes. So objectOfLength(100) holds 81 'p's,
    // and `bytes` must be at least 19. Keys are in sorted order, as the output writes them.
    const std::size_t frame = std::string(R"({"p":"","type":"x"})").size();
    return JsonObject{{"type", "x"}, {"p", std::string(bytes - frame, 'p')}};
}

// Keys are sorted inside nested objects and inside objects in arrays too. '/' is escaped as "\/",
// é is written as raw UTF-8, 1.5 keeps its fraction and integers have no decimal point.
TEST(ProtocolOutput, WritesCompactLinesWithSortedKeysAtEveryDepth) {
    OutputFile file;
    ProtocolOutput out(file.descriptor());
    out.emit(JsonObject{{"type", "segment"},
                        {"text", "a/b é"},
                        {"id", 3},
                        {"textRuns", JsonArray{JsonObject{{"textStart", 0}, {"endMs", 1.5}, {"b", JsonObject{{"z", 1}, {"a", 2}}}}}}});
    out.emit(JsonObject{{"type", "ready"}});
    EXPECT_EQ(file.text(),
              "{\"id\":3,\"text\":\"a\\/b é\",\"textRuns\":[{\"b\":{\"a\":2,\"z\":1},\"endMs\":1.5,\"textStart\":0}],"
              "\"type\":\"segment\"}\n{\"type\":\"ready\"}\n");
}

// The cap counts the JSON text only: a text of exactly the cap is written, followed by its '\n',
// so the file holds cap + 1 bytes.
TEST(ProtocolOutput, LineOfExactlyTheCapIsWritten) {
    OutputFile file;
    ProtocolOutput out(file.descriptor());
    out.emit(objectOfLength(maximumOutputLineBytes));
    EXPECT_EQ(file.text().size(), maximumOutputLineBytes + 1);
    EXPECT_EQ(file.text().back(), '\n');
}

using ProtocolOutputDeathTest = ::testing::Test;

TEST_F(ProtocolOutputDeathTest, OutputFailuresEndTheProcessWithStatusOneWritingNothing) {
    // Forked, so the child writes (or does not) into this test's own file.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* name;
        JsonObject object;
    };
    // One case is one byte past the cap, the other is text that is not valid UTF-8. Both must be
    // refused before any byte of the line reaches the file.
    const Case cases[] = {
        {"OneByteOverTheCap", objectOfLength(maximumOutputLineBytes + 1)},
        {"TextThatIsNotUtf8", JsonObject{{"type", "segment"}, {"text", std::string("\xff\xfe")}}},
    };
    for (const Case& c : cases) {
        OutputFile file;
        ProtocolOutput out(file.descriptor());
        // The empty pattern leaves stderr unchecked; only the exit status 1 counts.
        EXPECT_EXIT(out.emit(c.object), ::testing::ExitedWithCode(1), "") << c.name;
        EXPECT_EQ(file.text().size(), 0u) << c.name << ": bytes written";
    }
}

// "threadsafe" runs the whole block in a fresh child process. There, SIGPIPE is ignored, so the
// write to a pipe with no reader fails with an error instead of killing the child. The exit status
// 1 therefore comes from ProtocolOutput's own handling. _Exit(2) and _Exit(0) mark a failed pipe()
// and an emit that returned; both fail the expectation.
TEST_F(ProtocolOutputDeathTest, FailedWriteEndsTheProcessWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_IGN);
            int ends[2];
            if (::pipe(ends) != 0) std::_Exit(2);
            ::close(ends[0]);  // the host is gone
            ProtocolOutput out(ends[1]);
            out.emit(JsonObject{{"type", "ready"}});
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

// Only the ready line and the first error record reach the file. The second error, the late
// segment, the empty object, the object without a type and stopped all write nothing.
TEST(ProtocolOutput, AfterTheFirstErrorRecordOnlyErrorRecordsPass) {
    OutputFile file;
    ProtocolOutput out(file.descriptor());
    out.emit(JsonObject{{"type", "ready"}});
    out.error("First failure.");
    out.emit(JsonObject{{"type", "segment"}, {"text", "late"}});
    out.error("Second failure.");
    out.emit(JsonObject{});
    out.emit(JsonObject{{"message", "no type"}});
    out.emit(JsonObject{{"type", "stopped"}});
    EXPECT_EQ(file.text(), "{\"type\":\"ready\"}\n{\"message\":\"First failure.\",\"type\":\"error\"}\n");
}

// Four writers each write 200 lines of over 3000 bytes. Every line must parse on its own, which
// would fail if bytes of two lines mixed, and there must be 4 × 200 = 800 lines in all.
TEST(ProtocolOutput, LinesFromManyThreadsNeverInterleave) {
    OutputFile file;
    ProtocolOutput out(file.descriptor());
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([&out, writer] {
            for (int line = 0; line < 200; ++line) {
                out.emit(JsonObject{{"type", "segment"}, {"id", writer * 1000 + line}, {"text", std::string(3000, 'w')}});
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    std::string text = file.text();
    std::size_t lines = 0;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
        EXPECT_NO_THROW(foundation::parseJson(std::string_view(text).substr(start, end - start)));
    }
    EXPECT_EQ(lines, 800u);
}

// closeSource writes its closing line when one is given and then drops that source's later
// segments. System audio is closed without a line. Other sources and non-segment lines still pass.
TEST(ProtocolOutput, AClosedSourceWritesNoFurtherSegmentsAfterItsClosingLine) {
    OutputFile file;
    ProtocolOutput out(file.descriptor());
    out.emitSegment(Source::microphone, JsonObject{{"type", "segment"}, {"id", "microphone-0"}});
    out.closeSource(Source::microphone, JsonObject{{"type", "source-error"}});
    out.emitSegment(Source::microphone, JsonObject{{"type", "segment"}, {"id", "microphone-1"}});
    out.emitSegment(Source::systemAudio, JsonObject{{"type", "segment"}, {"id", "system-audio-0"}});
    out.closeSource(Source::systemAudio);
    out.emitSegment(Source::systemAudio, JsonObject{{"type", "segment"}, {"id", "system-audio-1"}});
    out.emit(JsonObject{{"type", "stopped"}});
    EXPECT_EQ(file.text(),
              "{\"id\":\"microphone-0\",\"type\":\"segment\"}\n{\"type\":\"source-error\"}\n"
              "{\"id\":\"system-audio-0\",\"type\":\"segment\"}\n{\"type\":\"stopped\"}\n");
}

// holdingLock chooses whether the end goes through exit() before exitNow(), or straight to
// exitNow() as in the Watchdog cases. Whenever error() came first, the expected status is 1,
// whatever status was asked for; otherwise the asked status, 0 or 130, is kept.
TEST_F(ProtocolOutputDeathTest, OnceAnErrorRecordWasRequestedEveryExitHasStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        bool errorFirst;
        bool holdingLock;
        int status;
        int expected;
    };
    const Case cases[] = {
        {"CleanFinish", false, true, 0, 0},
        {"SignalWithoutError", false, true, 130, 130},
        {"FinishAfterError", true, true, 0, 1},
        {"SignalAfterError", true, true, 130, 1},
        {"WatchdogAfterError", true, false, 130, 1},
        {"WatchdogWithoutError", false, false, 130, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                OutputFile file;
                ProtocolOutput out(file.descriptor());
                if (c.errorFirst) out.error("Failed.");
                if (c.holdingLock) out.exit(c.status);
                out.exitNow(c.status);
            },
            ::testing::ExitedWithCode(c.expected), "");
    }
}

// Fills the pipe behind `descriptor` to capacity, so the next write blocks until the
// reader takes something; returns how many bytes that took.
std::size_t fillPipe(int descriptor) {
    // The descriptor is switched to non-blocking so that write() returns -1 once the pipe is full
    // instead of blocking. The old flags are restored afterwards, so ProtocolOutput's later writes
    // block.
    const int flags = ::fcntl(descriptor, F_GETFL);
    ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    std::size_t filled = 0;
    for (ssize_t count; (count = ::write(descriptor, block.data(), block.size())) > 0;) {
        filled += static_cast<std::size_t>(count);
    }
    ::fcntl(descriptor, F_SETFL, flags);
    return filled;
}

// One failure path's end in a child process: the reporting task is held inside the
// record's write by a full pipe nobody reads for a while, and the main thread runs
// the end as soon as it sees the record requested: its own, silent, second error
// and the process's end. Returns the output after the filler and the exit status.
std::pair<std::string, int> endWhileTheRecordIsBeingWritten(const std::string& sentence) {
    // The parent fills the pipe before fork(), so the child's first write of the record blocks
    // until the parent starts reading.
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    const std::size_t filler = fillPipe(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::close(ends[0]);
        ProtocolOutput out(ends[1]);
        // The reporting thread requests the error record and then blocks inside its write. The
        // main thread spins until errorRequested() turns true, so its own error() and exit(0) come
        // while the record is still being written.
        std::thread reporter([&out, &sentence] { out.error(sentence); });
        while (!out.errorRequested()) std::this_thread::yield();
        out.error("Second failure.");
        // Exit status 1 shows that exit() turned the requested 0 into 1 once an error record was
        // requested.
        out.exit(0);
    }
    ::close(ends[1]);
    // The 200 ms keep the pipe full long enough for the child's end to reach its wait. Reading
    // then goes on until end of file, which comes once the child has exited; the parent closed its
    // own write end so that end of file can come at all.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string received;
    char buffer[65536];
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The filler bytes are cut off so only the child's output remains; min() keeps substr in range
    // if less arrived. A child that did not exit normally gives -1.
    return {received.substr(std::min(filler, received.size())), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ProtocolOutput, AnEndThatSeesTheErrorRequestedWaitsForTheWholeRecord) {
    // The child's whole output must be exactly the first record, arriving complete even though it
    // is split across writes, with no line from the second error.
    const std::string sentence(100000, 's');  // longer than the pipe: written in pieces
    // The end and the reporting task race for the lock: a few rounds give the end
    // every chance to come between the record's request and its write.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const auto [output, status] = endWhileTheRecordIsBeingWritten(sentence);
        EXPECT_EQ(output, "{\"message\":\"" + sentence + "\",\"type\":\"error\"}\n");
        EXPECT_EQ(status, 1);
    }
}

// A SpeechFailure gives its own message and a std::exception gives its what(); anything else
// thrown, here an int, gives the fixed sentence.
TEST(FailureSentence, IsTheMessageOrTheSystemsDescription) {
    EXPECT_EQ(failureSentence(std::make_exception_ptr(SpeechFailure{"Own sentence."})), "Own sentence.");
    EXPECT_EQ(failureSentence(std::make_exception_ptr(std::runtime_error("System description."))), "System description.");
    EXPECT_EQ(failureSentence(std::make_exception_ptr(42)), "The operation couldn't be completed.");
}

}  // namespace
}  // namespace speech
