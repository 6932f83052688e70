// `tarnel-capture selftest` run the way the host runs it: the deliverable and its
// twin write the one selftest record and exit 0, without looking at the machine.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <harness/OneShot.h>
#include <harness/OneShotExpect.h>
#include <harness/TempMachine.h>

namespace {

using namespace std::chrono_literals;

// Runs the program with standard input closed to its exit.
harness::OneShotRun runClosed(const std::filesystem::path& program, std::vector<std::string> arguments,
                              const harness::Environment& environment = {}) {
    return harness::runOnce(program, {.arguments = std::move(arguments), .environment = environment}, {}, 30s);
}

constexpr const char* selftestLine = "{\"ok\":true,\"type\":\"selftest\"}\n";

TEST(SelfTestProcess, DeliverableWritesTheSelftestRecord) {
    const harness::OneShotRun run = runClosed(std::filesystem::path(TARNEL_BIN_DIR) / "tarnel-capture", {"selftest"});
    harness::expectCleanExit(run);
    EXPECT_EQ(run.output, selftestLine);
}

TEST(SelfTestProcess, TwinOnTheDefaultMachineWritesTheSelftestRecord) {
    harness::TempMachine machine;
    const harness::OneShotRun run = runClosed(harness::twin("tarnel-capture"), {"selftest"}, machine.environment());
    harness::expectCleanExit(run);
    EXPECT_EQ(run.output, selftestLine);
}

// State files that no framework can read: each makes a command that looks at that
// part of the machine fail, yet the self test, which creates no device or tap and
// asks for no window or application, passes.
TEST(SelfTestProcess, ReadsNoDeviceWindowOrApplicationState) {
    const struct {
        const char* framework;
        std::vector<std::string> command;  // a command that reads the framework's state
    } unreadable[] = {
        {"coreaudio", {"record", "--all-system"}},
        {"appkit", {"list"}},
        {"coregraphics", {"display-status"}},
    };
    harness::TempMachine machine;
    for (const auto& u : unreadable) {
        harness::TempMachine only;
        only.write(u.framework, "{not json");
        const harness::OneShotRun control = runClosed(harness::twin("tarnel-capture"), u.command, only.environment());
        EXPECT_EQ(control.status, harness::ExitStatus::exited(1)) << u.framework << ": " << control.output;
        EXPECT_EQ(control.errorOutput, "") << u.framework;
        machine.write(u.framework, "{not json");
    }
    const harness::OneShotRun run = runClosed(harness::twin("tarnel-capture"), {"selftest"}, machine.environment());
    harness::expectCleanExit(run);
    EXPECT_EQ(run.output, selftestLine);
}

}  // namespace
