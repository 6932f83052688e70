// tarnel-capture's twin receiving SIGINT or SIGTERM while it is still setting a
// recording up: the recording is cancelled before the device starts, with what
// was created torn down again.
//
// To deliver the signal at a known point of the set-up, the application list of
// the simulated Mac is a named pipe at first: the twin's first read of it (the
// selected application's instances, once the signal handlers are in place) waits
// until the test has sent the signal and written the list.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using namespace recordtest;
using foundation::JsonObject;

constexpr const char* meet = "com.example.meet";

// Whether process `pid` has `path` open.
bool hasOpen(pid_t pid, const std::filesystem::path& path) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == path) return true;
    }
    return false;
}

struct EarlySignal {
    const char* name;
    int signal;
};
void PrintTo(const EarlySignal& c, std::ostream* out) { *out << c.name; }

class RecordSignalTest : public testing::TestWithParam<EarlySignal> {};

TEST_P(RecordSignalTest, BeforeTheDeviceStartsCancels) {
    harness::TempMachine machine;
    StandIn app;
    machine.write("coreaudio", coreAudio({tone(app.pid(), 0.5)}));
    const std::filesystem::path list = machine.root() / "appkit.json";
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    // Held open for writing, so the twin's open does not wait and its read does.
    const int writer = ::open(list.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    auto process = startTwin(machine, {"record", "--bundle-id", meet});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!hasOpen(process->pid(), list) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(hasOpen(process->pid(), list)) << "the twin did not read the application list";
    process->signal(GetParam().signal);

    // Later reads find an ordinary file; the read under way gets the same list.
    const std::string applicationList = applications({{meet, app.pid()}});
    machine.write("appkit", applicationList);
    ASSERT_EQ(::write(writer, applicationList.data(), applicationList.size()),
              static_cast<ssize_t>(applicationList.size()));
    ::close(writer);

    RecordStream stream;
    stream.readToEnd(*process);
    EXPECT_EQ(stream.error().value_or("(no error record)"), "Recording was cancelled.");
    EXPECT_EQ(stream.records().size(), 1u) << "records before the error";
    EXPECT_EQ(process->wait(10s), harness::ExitStatus::exited(1));
    EXPECT_EQ(process->errorOutput(), "");
    const std::vector<JsonObject> log = callLog(machine);
    EXPECT_EQ(successfulCalls(log, "AudioDeviceCreateIOProcID"), 1u) << "cancelled after the last set-up step";
    EXPECT_EQ(successfulCalls(log, "AudioDeviceStart"), 0u);
    expectCoreAudioReleased(log);
}

INSTANTIATE_TEST_SUITE_P(Recording, RecordSignalTest,
                         testing::Values(EarlySignal{"Sigint", SIGINT}, EarlySignal{"Sigterm", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
