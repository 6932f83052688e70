/*
 * Tests runOnce and runOnceInChunks by running small /bin/sh scripts and comparing every field of
 * the returned OneShotRun with a table of expected values. Further tests cover a program killed at
 * its deadline and input delivered one chunk per read. expectCleanExit is checked against
 * hand-built OneShotRun values, each either passing or producing a nonfatal failure whose message
 * contains a given text. That check copies each run into the namespace-level `subject` first,
 * because the failure-expecting macro cannot see a local.
 */
#include <harness/OneShot.h>
#include <harness/OneShotExpect.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace {

using harness::ExitStatus;
using harness::OneShotRun;
using harness::ProcessOptions;
using harness::runOnce;
using namespace std::chrono_literals;

// The script gets no positional arguments, because nothing follows it after `-c`.
ProcessOptions shell(std::string script) { return {.arguments = {"-c", std::move(script)}}; }

struct RunCase {
    const char* name;
    const char* script;
    std::string input;
    ExitStatus status;
    std::string output;
    std::string errorOutput;
    // Expected only with the default ProcessOptions, which keep the read end of standard input so
    // the count can be made.
    std::size_t unreadInputBytes;
};

// Makes GoogleTest print a failing case by its name instead of by the bytes of the struct.
void PrintTo(const RunCase& test, std::ostream* out) { *out << test.name; }

class OneShot : public ::testing::TestWithParam<RunCase> {};

TEST_P(OneShot, RunsTheProgramToItsExit) {
    const RunCase& test = GetParam();
    const OneShotRun run = runOnce("/bin/sh", shell(test.script), test.input);
    EXPECT_EQ(run.status, test.status);
    EXPECT_EQ(run.output, test.output);
    EXPECT_EQ(run.errorOutput, test.errorOutput);
    EXPECT_EQ(run.unreadInputBytes, test.unreadInputBytes);
    // Every case here ends on its own before the 10 s default deadline, so its output always
    // reaches its end.
    EXPECT_TRUE(run.outputEnded);
}

// For example, in InputLeftUnread dd reads one 3-byte block of "abcdefgh", leaving 8 - 3 = 5 bytes
// unread. InputLargerThanThePipe writes 1 MiB, well past the 64 KiB default pipe, so runOnce must
// go on writing while the program reads. In Signal, `$$` is the shell itself, so the run ends by
// SIGTERM and keeps the line printed before it.
const RunCase runCases[] = {
    {"EchoesItsInput", "cat", "one\ntwo\n", ExitStatus::exited(0), "one\ntwo\n", "", 0},
    {"StandardInputIsClosed", "cat; echo closed", "", ExitStatus::exited(0), "closed\n", "", 0},
    {"OutputWithoutAFinalLineFeed", "printf 'a\\nb'", "", ExitStatus::exited(0), "a\nb", "", 0},
    {"InputLeftUnread", "dd bs=3 count=1 status=none", "abcdefgh", ExitStatus::exited(0), "abc", "", 5},
    {"InputNeverRead", "exit 0", std::string(1000, 'x'), ExitStatus::exited(0), "", "", 1000},
    {"InputLargerThanThePipe", "cat >/dev/null; echo read", std::string(1 << 20, 'x'), ExitStatus::exited(0),
     "read\n", "", 0},
    {"StandardErrorAndExitCode", "echo out; echo oops >&2; exit 3", "", ExitStatus::exited(3), "out\n", "oops\n", 0},
    {"Signal", "echo before; kill -TERM $$", "", ExitStatus::killedBy(SIGTERM), "before\n", "", 0},
};

// Each case's name becomes the test name, so the names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Runs, OneShot, ::testing::ValuesIn(runCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// A program still running at the deadline is killed; what it wrote is kept. (The
// deadline leaves a loaded machine ample time for the first line.)
TEST(OneShotDeadline, KillsAProgramThatDoesNotEnd) {
    const auto started = std::chrono::steady_clock::now();
    // With `exec`, sleep replaces the shell, so the SIGKILL sent at the 2 s deadline reaches the
    // program that holds standard output.
    const OneShotRun run = runOnce("/bin/sh", shell("echo early; exec sleep 30"), {}, 2s);
    // Anything well under 30 s shows that the run was cut short at the deadline rather than ending
    // with sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "not the program's 30 s";
    EXPECT_EQ(run.status, ExitStatus::killedBy(SIGKILL));
    EXPECT_FALSE(run.outputEnded);
    EXPECT_EQ(run.output, "early\n");
}

TEST(OneShotChunks, EachPieceIsReadOnItsOwn) {
    // Each pass starts one dd that makes a single read of at most 64 KiB and prints the byte
    // count. A read of 0 bytes, at end of input, ends the loop.
    const char* reader = R"(while :; do n=$(dd bs=65536 count=1 status=none | wc -c); [ "$n" -eq 0 ] && break; echo "$n"; done)";
    const OneShotRun run = harness::runOnceInChunks("/bin/sh", shell(reader), "0123456789", 4);
    harness::expectCleanExit(run);
    // The 10 bytes in pieces of 4 arrive as reads of 4, 4 and 2 bytes.
    EXPECT_EQ(run.output, "4\n4\n2\n");
}

// expectCleanExit fails a run for each way it can go wrong, and passes a clean one.
OneShotRun subject;  // global: the failure-expecting macros cannot see a local

struct ExpectCase {
    const char* name;
    OneShotRun run;
    const char* failure;  // a part of the failure message; nullptr: no failure
};

void PrintTo(const ExpectCase& test, std::ostream* out) { *out << test.name; }

class CleanExit : public ::testing::TestWithParam<ExpectCase> {};

TEST_P(CleanExit, Judges) {
    subject = GetParam().run;
    if (GetParam().failure == nullptr) {
        harness::expectCleanExit(subject);
    } else {
        // Passes only if expectCleanExit reports exactly one nonfatal failure whose message
        // contains `failure`.
        EXPECT_NONFATAL_FAILURE(harness::expectCleanExit(subject), GetParam().failure);
    }
}

// Fields follow OneShotRun's order: status, output, errorOutput, unreadInputBytes, outputEnded.
// CleanWithInputLeftUnread shows that input left unread does not fail a run. "signal 9" and "exit
// status 1" are the printed forms of ExitStatus.
const ExpectCase expectCases[] = {
    {"Clean", {ExitStatus::exited(0), "reply\n", "", 0, true}, nullptr},
    {"CleanWithInputLeftUnread", {ExitStatus::exited(0), "reply\n", "", 7, true}, nullptr},
    {"ExitStatusOne", {ExitStatus::exited(1), "reply\n", "", 0, true}, "exit status 1"},
    {"Killed", {ExitStatus::killedBy(SIGKILL), "", "", 0, true}, "signal 9"},
    {"OutputDidNotEnd", {ExitStatus::exited(0), "partial", "", 0, false}, "standard output did not end"},
    {"StandardErrorWritten", {ExitStatus::exited(0), "reply\n", "warning\n", 0, true}, "warning"},
};

INSTANTIATE_TEST_SUITE_P(Runs, CleanExit, ::testing::ValuesIn(expectCases),
                         [](const ::testing::TestParamInfo<ExpectCase>& info) { return info.param.name; });

}  // namespace
