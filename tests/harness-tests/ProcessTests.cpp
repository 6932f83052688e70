// The harness proves each of its features on small system programs.
#include <harness/Process.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <sys/types.h>

namespace {

using harness::ExitStatus;
using harness::Process;
using harness::ProcessOptions;
using namespace std::chrono_literals;
using testing::HasSubstr;

ProcessOptions shell(std::string script, std::vector<std::string> extra = {}) {
    ProcessOptions options;
    options.arguments = {"-c", std::move(script), "sh"};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    return options;
}

TEST(Process, PassesArgumentsAndEnvironment) {
    ::setenv("HARNESS_KEPT", "kept", 1);
    ::setenv("HARNESS_REPLACED", "old", 1);
    ::setenv("HARNESS_REMOVED", "present", 1);
    ProcessOptions options = shell(R"(printf '%s|' "$@"; echo; echo "$HARNESS_KEPT,$HARNESS_REPLACED,${HARNESS_REMOVED-unset}")",
                                   {"one", "two words", ""});
    options.environment = {{"HARNESS_REPLACED", "new"}};
    options.unsetEnvironment = {"HARNESS_REMOVED"};
    Process process("/bin/sh", options);
    EXPECT_EQ(process.readLine(), "one|two words||");
    EXPECT_EQ(process.readLine(), "kept,new,unset");
    EXPECT_EQ(process.wait(), ExitStatus::exited(0));
    EXPECT_EQ(process.errorOutput(), "");
}

// The host's children start with every signal at its default and none blocked,
// although the test process ignores SIGPIPE. (The C library's own signals 32 and
// 33 cannot be reset by anyone and are left out.)
TEST(Process, ChildStartsWithDefaultSignalDispositions) {
    ::sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    Process process("/bin/grep", {.arguments = {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}});
    auto maskOf = [&](const char* name) {
        auto line = process.readLine();
        EXPECT_THAT(line, testing::Optional(testing::StartsWith(std::string(name) + ":\t")));
        return line ? std::stoull(line->substr(std::strlen(name) + 2), nullptr, 16) : ~0ull;
    };
    const unsigned long long libraryOwn = (1ull << 31) | (1ull << 32);
    EXPECT_EQ(maskOf("SigBlk") & ~libraryOwn, 0u);
    EXPECT_EQ(maskOf("SigIgn") & ~libraryOwn, 0u);
    EXPECT_EQ(process.wait(), ExitStatus::exited(0));
    ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
}

TEST(Process, ReadsLinesWithDeadlinesWhileInputStaysOpen) {
    Process process("/bin/sh", shell(R"(while IFS= read -r line; do echo "got $line"; done; echo bye)"));
    ASSERT_TRUE(process.writeInput("one\n"));
    EXPECT_EQ(process.readLine(), "got one");
    EXPECT_EQ(process.readLine(100ms), std::nullopt) << "nothing more until the next line";
    EXPECT_FALSE(process.outputEnded()) << "a timeout, not the end";
    ASSERT_TRUE(process.writeInput("two\n"));
    EXPECT_EQ(process.readLine(), "got two");
    process.closeInput();
    EXPECT_EQ(process.readLine(), "bye");
    EXPECT_EQ(process.readLine(), std::nullopt);
    EXPECT_TRUE(process.outputEnded());
    EXPECT_EQ(process.wait(), ExitStatus::exited(0));
}

TEST(Process, UnterminatedTailIsLeftForReadAll) {
    Process process("/bin/sh", shell("printf 'a\\nb'"));
    EXPECT_EQ(process.readLine(), "a");
    EXPECT_EQ(process.readLine(), std::nullopt);
    EXPECT_TRUE(process.outputEnded());
    EXPECT_EQ(process.readAll(), "b");
    EXPECT_EQ(process.wait(), ExitStatus::exited(0));
}

TEST(Process, ReadAllTimesOutWhileTheProgramRuns) {
    Process process("/bin/cat");
    ASSERT_TRUE(process.writeInput("partial"));
    EXPECT_EQ(process.readAll(100ms), std::nullopt);
    process.closeInput();
    EXPECT_EQ(process.readAll(), "partial") << "what came before the timeout is kept";
}

// Chunks reach the program separately, each one read of the program's, also when
// it comes to read late or slowly: the reader below starts after a delay and
// needs a new dd (a fork and an exec) for every read, and reports each read's size.
TEST(Process, WritesChunksThatTheProgramReadsOneByOne) {
    const char* reader =
        R"(sleep "$1"; while :; do n=$(dd bs=65536 count=1 status=none | wc -c); [ "$n" -eq 0 ] && break; echo "$n"; done)";
    struct Case {
        const char* name;
        const char* readerDelay;  // seconds
        std::vector<std::string> chunks;
        std::size_t chunkSize;  // 0: write `chunks` as given; else their concatenation in pieces of this size
        harness::Timeout pause;
        const char* reads;
    };
    const Case cases[] = {
        {"chunks with pauses", "0", {"abc", "defgh", "ij"}, 0, 200ms, "3\n5\n2\n"},
        {"chunks without pause to a late reader", "0.3", {"abc", "defgh", "ij"}, 0, 0ms, "3\n5\n2\n"},
        {"pieces of a given size", "0", {"0123456789"}, 4, 200ms, "4\n4\n2\n"},
        {"pieces without pause to a late reader", "0.3", {"0123456789"}, 4, 0ms, "4\n4\n2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Process process("/bin/sh", shell(reader, {c.readerDelay}));
        const auto start = std::chrono::steady_clock::now();
        if (c.chunkSize == 0) {
            ASSERT_TRUE(process.writeChunks(c.chunks, c.pause));
        } else {
            ASSERT_TRUE(process.writeInChunks(c.chunks[0], c.chunkSize, c.pause));
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * c.pause) << "a pause between each two chunks";
        process.closeInput();
        EXPECT_EQ(process.readAll(), c.reads);
        EXPECT_EQ(process.wait(), ExitStatus::exited(0));
    }
}

// A program that stops reading and exits does not hold up the remaining chunks:
// they stay in the pipe, unread.
TEST(Process, ChunksAfterTheProgramHasGoneStayUnread) {
    Process process("/bin/sh", shell("dd bs=3 count=1 status=none >/dev/null"));
    ASSERT_TRUE(process.writeChunks({"abc", "defgh", "ij"}, 0ms, 5s));
    EXPECT_EQ(process.wait(), ExitStatus::exited(0));
    EXPECT_EQ(process.unreadInputBytes(), 7u);
}

// Without the kept read end the harness cannot see what the program has read:
// the chunks follow one another at once.
TEST(Process, ChunksWithoutKeptReadEndAreWrittenAtOnce) {
    ProcessOptions options = shell("sleep 0.3; cat");
    options.keepInputReadEnd = false;
    Process process("/bin/sh", options);
    ASSERT_TRUE(process.writeChunks({"abc", "defgh", "ij"}));
    process.closeInput();
    EXPECT_EQ(process.readAll(), "abcdefghij");
    EXPECT_EQ(process.wait(), ExitStatus::exited(0));
}

// Writing much more than a pipe holds to a program that echoes it does not
// deadlock: the harness drains standard output while it waits to write.
TEST(Process, LargeInputDoesNotDeadlockAgainstOutput) {
    std::string input;
    for (int i = 0; input.size() < 2'000'000; ++i) input += "line " + std::to_string(i) + "\n";
    Process process("/bin/cat");
    ASSERT_TRUE(process.writeInput(input));
    EXPECT_EQ(process.inputBytesWritten(), input.size());
    process.closeInput();
    EXPECT_EQ(process.readAll(), input);
    EXPECT_EQ(process.wait(), ExitStatus::exited(0));
}

TEST(Process, CountsUnreadInput) {
    struct Case {
        const char* script;
        std::string input;
        std::size_t unread;
        int exitCode;
    };
    const Case cases[] = {
        {"exit 3", std::string(1000, 'x'), 1000, 3},
        {"dd bs=10 count=1 status=none >/dev/null", std::string(100, 'x'), 90, 0},
        {"cat >/dev/null", std::string(100'000, 'x'), 0, 0},
        {"exit 0", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Process process("/bin/sh", shell(c.script));
        if (c.script == std::string("cat >/dev/null")) {
            ASSERT_TRUE(process.writeInput(c.input));
            process.closeInput();
        } else {
            // The program may finish before or after the bytes arrive: the kept read
            // end holds them either way.
            ASSERT_TRUE(process.writeInput(c.input));
        }
        EXPECT_EQ(process.wait(), ExitStatus::exited(c.exitCode));
        EXPECT_EQ(process.unreadInputBytes(), c.unread);
    }
}

TEST(Process, UnreadInputIsKnownOnlyAfterExit) {
    Process process("/bin/cat");
    EXPECT_THROW(process.unreadInputBytes(), std::logic_error);
}

// Without the kept read end the host sees EPIPE once the program has gone.
TEST(Process, WritingToAProgramThatHasGoneFailsWithoutKeptReadEnd) {
    Process process("/bin/sh", {.arguments = {"-c", "exit 0"}, .keepInputReadEnd = false});
    EXPECT_EQ(process.wait(), ExitStatus::exited(0));
    EXPECT_FALSE(process.writeInput("late\n"));
    EXPECT_EQ(process.inputBytesWritten(), 0u);
}

TEST(Process, WriteTimesOutWhenTheProgramDoesNotRead) {
    Process process("/bin/sleep", {.arguments = {"30"}});
    EXPECT_FALSE(process.writeInput(std::string(1 << 20, 'x'), 200ms));
    EXPECT_GT(process.inputBytesWritten(), 0u);
    EXPECT_LT(process.inputBytesWritten(), 1u << 20);
}

TEST(Process, ReportsSignalsAndExitCodes) {
    struct Case {
        const char* script;
        int signal;  // sent once the program has said it is ready; 0: none
        ExitStatus expected;
    };
    const Case cases[] = {
        {"echo ready; exec sleep 30", SIGTERM, ExitStatus::killedBy(SIGTERM)},
        {"echo ready; exec sleep 30", SIGINT, ExitStatus::killedBy(SIGINT)},
        {"trap 'exit 130' INT; echo ready; while :; do sleep 0.01; done", SIGINT, ExitStatus::exited(130)},
        {"echo ready; exit 42", 0, ExitStatus::exited(42)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Process process("/bin/sh", shell(c.script));
        ASSERT_EQ(process.readLine(), "ready");
        if (c.signal != 0) process.signal(c.signal);
        EXPECT_EQ(process.wait(), c.expected);
        EXPECT_FALSE(process.running());
    }
}

TEST(Process, WaitTimesOutAndTheDestructorKills) {
    pid_t pid;
    {
        Process process("/bin/sleep", {.arguments = {"30"}});
        pid = process.pid();
        EXPECT_EQ(process.wait(100ms), std::nullopt);
        EXPECT_TRUE(process.running());
    }
    EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped";
}

TEST(Process, CapturesStandardError) {
    Process quiet("/bin/sh", shell("echo out"));
    EXPECT_EQ(quiet.wait(), ExitStatus::exited(0));
    EXPECT_EQ(quiet.errorOutput(), "");

    Process noisy("/bin/sh", shell("echo out; echo 'first' >&2; echo 'second' >&2"));
    EXPECT_EQ(noisy.wait(), ExitStatus::exited(0));
    EXPECT_EQ(noisy.errorOutput(), "first\nsecond\n");
    EXPECT_EQ(noisy.readAll(), "out\n");
}

// A consumer that stops reading: a small pipe fills, the program blocks in write,
// and finishes once the consumer reads again.
TEST(Process, StoppedConsumerBlocksTheProgram) {
    ProcessOptions options = shell("head -c 200000 /dev/zero; echo done >&2");
    options.outputPipeCapacity = 4096;
    Process blocked("/bin/sh", options);
    blocked.stopReadingOutput();
    EXPECT_EQ(blocked.wait(300ms), std::nullopt) << "blocked on the full pipe";
    EXPECT_EQ(blocked.errorOutput(), "");
    auto all = blocked.readAll();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 200000u);
    EXPECT_EQ(blocked.wait(), ExitStatus::exited(0));
    EXPECT_EQ(blocked.errorOutput(), "done\n");
}

// A pipe filled before the program starts: a non-blocking writer sees EAGAIN at
// once; a blocking one waits, and the filler never shows in what the test reads.
TEST(Process, FilledOutputPipe) {
    {
        Process process("/bin/dd", {.arguments = {"if=/dev/zero", "bs=1", "count=1", "oflag=nonblock", "status=none"},
                                    .fillOutputPipe = true});
        process.stopReadingOutput();
        EXPECT_EQ(process.wait(), ExitStatus::exited(1));
        EXPECT_THAT(process.errorOutput(), HasSubstr("Resource temporarily unavailable"));
        EXPECT_EQ(process.readAll(), "");
    }
    {
        ProcessOptions options = shell("printf abc; echo written >&2");
        options.fillOutputPipe = true;
        options.outputPipeCapacity = 4096;
        Process process("/bin/sh", options);
        process.stopReadingOutput();
        EXPECT_EQ(process.wait(300ms), std::nullopt);
        EXPECT_EQ(process.errorOutput(), "");
        EXPECT_EQ(process.readAll(), "abc");
        EXPECT_EQ(process.wait(), ExitStatus::exited(0));
    }
}

// The consumer goes away: the program's next write meets a closed pipe.
TEST(Process, ClosedOutputGivesThePipeSignal) {
    Process process("/bin/sh", shell("echo ready >&2; read line; exec echo after"));
    // Wait for the program, then take its reader away.
    for (int i = 0; i < 500 && process.errorOutput().empty(); ++i) std::this_thread::sleep_for(10ms);
    process.closeOutput();
    ASSERT_TRUE(process.writeInput("go\n"));
    EXPECT_EQ(process.wait(), ExitStatus::killedBy(SIGPIPE));
}

TEST(Process, UnstartableProgramThrows) {
    EXPECT_THROW(Process("/nonexistent/program"), std::runtime_error);
}

TEST(Process, ExitStatusPrints) {
    std::ostringstream out;
    out << ExitStatus::exited(1) << "; " << ExitStatus::killedBy(SIGTERM);
    EXPECT_THAT(out.str(), testing::StartsWith("exit status 1; signal 15"));
}

}  // namespace
