// The BSD process record read from /proc.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <libproc/libproc.h>

namespace {

// Fills the record with 0xAB bytes first, so a field the call did not write shows up as a wrong
// value; the returned size goes to *size when one is asked for.
proc_bsdinfo infoOf(pid_t pid, int* size = nullptr) {
    proc_bsdinfo info;
    std::memset(&info, 0xAB, sizeof info);
    const int returned = proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info);
    if (size != nullptr) *size = returned;
    return info;
}

std::int64_t startMicroseconds(const proc_bsdinfo& info) {
    // Seconds and microseconds become one count, so two start times compare exactly.
    return static_cast<std::int64_t>(info.pbi_start_tvsec) * 1'000'000 + static_cast<std::int64_t>(info.pbi_start_tvusec);
}

TEST(ProcPidInfoTest, DescribesThisProcess) {
    int size = 0;
    const proc_bsdinfo info = infoOf(::getpid(), &size);
    ASSERT_EQ(size, 136);
    EXPECT_EQ(info.pbi_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(info.pbi_ppid, static_cast<std::uint32_t>(::getppid()));
    EXPECT_EQ(info.pbi_uid, ::geteuid());
    EXPECT_EQ(info.pbi_ruid, ::getuid());
    EXPECT_EQ(info.pbi_gid, ::getegid());
    EXPECT_EQ(info.pbi_flags & PROC_FLAG_INEXIT, 0u);
    EXPECT_NE(info.pbi_status, SZOMB);
    EXPECT_LT(info.pbi_start_tvusec, 1'000'000u);
    // A command longer than 15 bytes is truncated, so the last byte of pbi_comm must still be the
    // terminator.
    EXPECT_EQ(info.pbi_comm[MAXCOMLEN - 1], '\0');
}

// The same process has the same start time at every call, to the microsecond.
TEST(ProcPidInfoTest, StartTimeIsStable) {
    const std::int64_t first = startMicroseconds(infoOf(::getpid()));
    // Fifty reads 1 ms apart must agree to the microsecond, which needs the boot time read once
    // and the ticks split exactly.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(startMicroseconds(infoOf(::getpid())), first);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A child starts no earlier than its parent and near the moment it was forked (the
// boot time that anchors start times is known to the second).
TEST(ProcPidInfoTest, ChildStartTimeFollowsItsFork) {
    const auto before = std::chrono::system_clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child waits in pause until the SIGKILL below, so it is alive while its record is read.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    int size = 0;
    const proc_bsdinfo info = infoOf(child, &size);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(size, 136);
    EXPECT_EQ(info.pbi_ppid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_GE(startMicroseconds(info), startMicroseconds(infoOf(::getpid())));
    const std::int64_t forkedAt =
        std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count();
    // The tolerance of 2e6 µs allows 2 seconds on either side of the wall-clock moment taken just
    // before the fork.
    EXPECT_NEAR(static_cast<double>(startMicroseconds(info)), static_cast<double>(forkedAt), 2e6);
}

TEST(ProcPidInfoTest, ZombieIsExiting) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(3);
    siginfo_t exited{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so it stays a zombie with a /proc
    // entry until the waitpid below.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &exited, WEXITED | WNOWAIT), 0);
    int size = 0;
    const proc_bsdinfo info = infoOf(child, &size);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(size, 136);
    EXPECT_NE(info.pbi_flags & PROC_FLAG_INEXIT, 0u);
    EXPECT_EQ(info.pbi_status, SZOMB);
}

TEST(ProcPidInfoTest, RefusesWhatIsNotAProcessRecord) {
    proc_bsdinfo info;
    struct Case {
        const char* name;
        int pid;
        int flavor;
        int bufferSize;
        int error;
    } cases[] = {
        {"NoSuchProcess", 0x3FFFFFFF, PROC_PIDTBSDINFO, 136, ESRCH},
        {"PidZero", 0, PROC_PIDTBSDINFO, 136, ESRCH},
        {"NegativePid", -1, PROC_PIDTBSDINFO, 136, ESRCH},
        {"BufferTooSmall", ::getpid(), PROC_PIDTBSDINFO, 135, ENOMEM},
        {"UnknownFlavor", ::getpid(), 99, 136, EINVAL},
    };
    // 0x3FFFFFFF is above the largest pid Linux allows, 135 is one byte short of the record, and
    // 99 is not a flavor; errno is cleared before each call so a stale value cannot pass.
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(proc_pidinfo(c.pid, c.flavor, 0, &info, c.bufferSize), 0) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
}

// A thread has an entry under /proc but is not a process.
TEST(ProcPidInfoTest, ThreadIsNotAProcess) {
    std::atomic<pid_t> liveId{0};
    std::atomic<bool> done{false};
    std::thread live([&] {
        // The kernel thread id comes from the raw gettid system call; the main thread spins until
        // it is stored.
        liveId = static_cast<pid_t>(::syscall(SYS_gettid));
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (liveId == 0) std::this_thread::yield();
    proc_bsdinfo info;
    // The thread stays alive until done is set, so its /proc entry exists while the call refuses
    // it.
    EXPECT_EQ(proc_pidinfo(liveId, PROC_PIDTBSDINFO, 0, &info, sizeof info), 0);
    done = true;
    live.join();
}

}  // namespace
