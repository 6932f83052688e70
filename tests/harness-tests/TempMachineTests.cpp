/*
 * Checks TempMachine: a temporary directory whose state files can be written, overwritten, read
 * back and removed, and which is deleted together with its files when the object is destroyed. Log
 * files are read back as lines. environment() lets a child process locate the root.
 */
#include <harness/Process.h>
#include <harness/TempMachine.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using harness::ExitStatus;
using harness::Process;
using harness::TempMachine;

TEST(TempMachine, WritesReadsAndRemovesStateFiles) {
    std::filesystem::path root;
    {
        TempMachine machine;
        root = machine.root();
        ASSERT_TRUE(std::filesystem::is_directory(root));
        EXPECT_EQ(machine.read("eventkit"), std::nullopt);
        machine.write("eventkit", R"({"access":"authorized"})");
        // The second write replaces the first, so only the "denied" content is read back.
        machine.write("eventkit", R"({"access":"denied"})");
        EXPECT_EQ(machine.read("eventkit"), R"({"access":"denied"})");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), std::filesystem::directory_iterator()), 1)
            << "no temporary file left beside it";
        machine.remove("eventkit");
        EXPECT_EQ(machine.read("eventkit"), std::nullopt);
        // Leaves a file behind on purpose, so destruction must remove a directory that is not
        // empty.
        machine.write("speech", "{}");
    }
    EXPECT_FALSE(std::filesystem::exists(root)) << "removed with its files";
}

TEST(TempMachine, ReadsLogLines) {
    TempMachine machine;
    EXPECT_TRUE(machine.log("security").empty());
    // The last line has no line feed, yet the expected result still returns it as a line of its
    // own.
    std::ofstream(machine.root() / "security.log") << "{\"a\":1}\n{\"b\":2}\n{\"torn";
    EXPECT_THAT(machine.log("security"), testing::ElementsAre(R"({"a":1})", R"({"b":2})", R"({"torn)"));
}

TEST(TempMachine, EnvironmentPointsAProgramAtTheMachine) {
    TempMachine machine;
    machine.write("machine", R"({"timeScale":10})");
    // Here the root reaches the child only through the explicitly passed environment, not through
    // the test process's own variables.
    Process process("/bin/sh", {.arguments = {"-c", R"(cat "$SIMULATED_MACOS_ROOT/machine.json")"},
                                .environment = machine.environment()});
    EXPECT_EQ(process.readAll(), R"({"timeScale":10})");
    EXPECT_EQ(process.wait(), ExitStatus::exited(0));
}

}  // namespace
