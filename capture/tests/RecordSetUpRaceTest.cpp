// tarnel-capture's twin meeting a change while it is still setting a recording
// up: SIGINT or SIGTERM cancels the recording before the device starts, and an
// application whose instances change between the reads of its instance list is
// refused before any Core Audio object is made.
//
// To act at a known point of the set-up, the application list of the simulated
// Mac is a named pipe: each read the twin makes of it waits until the test
// answers it, so the test can send a signal meanwhile or answer successive reads
// differently.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using namespace recordtest;
using foundation::JsonObject;

constexpr const char* meet = "com.example.meet";

// Whether process `pid` has the file `file` open (compared by device and inode,
// so it is found even once another file has taken its name).
bool hasOpen(pid_t pid, const struct stat& file) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        struct stat open {};
        if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// Waits until `done` holds, for at most ten seconds; true when it held.
template <typename Done>
bool waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// appkit.json of `machine` as a named pipe, read by the process the test starts.
class ApplicationListPipe {
public:
    explicit ApplicationListPipe(const harness::TempMachine& machine)
        : machine_(machine), path_(machine.root() / "appkit.json") {
        if (::mkfifo(path_.c_str(), 0600) != 0 || ::stat(path_.c_str(), &pipe_) != 0) ADD_FAILURE() << "mkfifo failed";
    }
    ApplicationListPipe(const ApplicationListPipe&) = delete;
    ApplicationListPipe& operator=(const ApplicationListPipe&) = delete;
    ~ApplicationListPipe() {
        if (holder_ >= 0) ::close(holder_);
    }

    // Whether `pid` has the pipe open.
    bool openedBy(pid_t pid) const { return hasOpen(pid, pipe_); }

    // Keeps the pipe open for writing, so that the reader's open does not wait and
    // its read does (a read interrupted by a signal is taken up again).
    void hold() { holder_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC); }

    // Answers the read of `pid` under way or about to begin with `text`, and waits
    // until the reader has closed the pipe again; true when it did.
    bool answer(pid_t pid, const std::string& text) {
        int writer = holder_;
        holder_ = -1;
        if (writer < 0 && !waitFor([&] {
                writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return writer >= 0 || errno != ENXIO;  // ENXIO: no reader yet
            }))
            return false;
        if (writer < 0) return false;
        // The reader counts as one from the start of its open, but the list is
        // written only once its open is complete: then this read, and no later
        // one, receives it whole.
        const bool opened = waitFor([&] { return openedBy(pid); });
        const bool written =
            opened && ::write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(writer);
        return written && waitFor([&] { return !openedBy(pid); });
    }

    // Every later read finds an ordinary file holding `text`.
    void settle(const std::string& text) { machine_.write("appkit", text); }

private:
    const harness::TempMachine& machine_;
    std::filesystem::path path_;
    struct stat pipe_ {};
    int holder_ = -1;
};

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
    ApplicationListPipe list(machine);
    list.hold();

    auto process = startTwin(machine, {"record", "--bundle-id", meet});
    ASSERT_TRUE(waitFor([&] { return list.openedBy(process->pid()); }))
        << "the twin did not read the application list";
    process->signal(GetParam().signal);
    // The read under way and every later one get the same list.
    const std::string running = applications({{meet, app.pid()}});
    list.settle(running);
    ASSERT_TRUE(list.answer(process->pid(), running));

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

// The application's instance list is read three times before the tap is made:
// at the start, then twice around the look-up of the one instance's identity.
enum class Instances { original, secondInstance, successor };

struct SelectionRace {
    const char* name;
    std::vector<Instances> reads;  // what each of the three reads finds
};
void PrintTo(const SelectionRace& c, std::ostream* out) { *out << c.name; }

class RecordSelectionRaceTest : public testing::TestWithParam<SelectionRace> {};

TEST_P(RecordSelectionRaceTest, ChangedInstancesAreRefusedBeforeTheTap) {
    harness::TempMachine machine;
    StandIn app;
    StandIn other;
    machine.write("coreaudio", coreAudio({tone(app.pid(), 0.5), tone(other.pid(), 0.5)}));
    ApplicationListPipe list(machine);
    const auto listOf = [&](Instances instances) {
        switch (instances) {
        case Instances::original:
            return applications({{meet, app.pid()}});
        case Instances::secondInstance:
            return applications({{meet, app.pid()}, {meet, other.pid()}});
        case Instances::successor:
            break;
        }
        return applications({{meet, other.pid()}});
    };

    auto process = startTwin(machine, {"record", "--bundle-id", meet});
    for (const Instances read : GetParam().reads) ASSERT_TRUE(list.answer(process->pid(), listOf(read)));
    list.settle(listOf(GetParam().reads.back()));

    RecordStream stream;
    stream.readToEnd(*process);
    EXPECT_EQ(stream.error().value_or("(no error record)"),
              "The selected application changed while preparing capture. Select it again.");
    EXPECT_EQ(process->wait(10s), harness::ExitStatus::exited(1));
    EXPECT_EQ(process->errorOutput(), "");
    EXPECT_EQ(successfulCalls(callLog(machine), "AudioHardwareCreateProcessTap"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Recording, RecordSelectionRaceTest,
    testing::Values(
        SelectionRace{"SecondInstanceAppears", {Instances::original, Instances::original, Instances::secondInstance}},
        SelectionRace{"ApplicationRestarts", {Instances::original, Instances::original, Instances::successor}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
