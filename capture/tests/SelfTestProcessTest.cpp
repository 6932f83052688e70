// `tarnel-capture selftest` run the way the host runs it: the deliverable and its
// twin write the one selftest record and exit 0, without looking at the machine.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <harness/Process.h>
#include <harness/TempMachine.h>

namespace {

using namespace std::chrono_literals;

struct Outcome {
    std::string output;
    harness::ExitStatus status;
};

// Runs the program with standard input closed and returns everything it wrote.
Outcome runClosed(const std::filesystem::path& program, std::vector<std::string> arguments,
              const harness::Environment& environment = {}) {
    harness::ProcessOptions options;
    options.arguments = std::move(arguments);
    options.environment = environment;
    harness::Process process(program, std::move(options));
    process.closeInput();
    Outcome run;
    const auto status = process.wait(30s);
    EXPECT_TRUE(status.has_value()) << "the program did not end";
    if (status) run.status = *status;
    run.output = process.readAll(5s).value_or("(output did not end)");
    EXPECT_EQ(process.errorOutput(), "");
    return run;
}

constexpr const char* selftestLine = "{\"ok\":true,\"type\":\"selftest\"}\n";

TEST(SelfTestProcess, DeliverableWritesTheSelftestRecord) {
    const Outcome run = runClosed(std::filesystem::path(TARNEL_BIN_DIR) / "tarnel-capture", {"selftest"});
    EXPECT_EQ(run.output, selftestLine);
    EXPECT_EQ(run.status, harness::ExitStatus::exited(0));
}

TEST(SelfTestProcess, TwinOnTheDefaultMachineWritesTheSelftestRecord) {
    harness::TempMachine machine;
    const Outcome run = runClosed(harness::twin("tarnel-capture"), {"selftest"}, machine.environment());
    EXPECT_EQ(run.output, selftestLine);
    EXPECT_EQ(run.status, harness::ExitStatus::exited(0));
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
        const Outcome control = runClosed(harness::twin("tarnel-capture"), u.command, only.environment());
        EXPECT_EQ(control.status, harness::ExitStatus::exited(1)) << u.framework << ": " << control.output;
        machine.write(u.framework, "{not json");
    }
    const Outcome run = runClosed(harness::twin("tarnel-capture"), {"selftest"}, machine.environment());
    EXPECT_EQ(run.output, selftestLine);
    EXPECT_EQ(run.status, harness::ExitStatus::exited(0));
}

}  // namespace
