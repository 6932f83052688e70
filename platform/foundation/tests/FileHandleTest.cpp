// Reading up to a count from a descriptor: never a byte past the count, whatever
// pieces the bytes come in, and interruptions resumed. Standard descriptors closed at
// start: taken, and still failing as closed.

#include <foundation/FileHandle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A pipe whose ends are closed with it.
class Pipe {
public:
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        closeWriteEnd();
        ::close(readEnd);
    }
    void write(std::string_view bytes) const { ASSERT_TRUE(foundation::writeFully(writeEnd, bytes)); }
    void closeWriteEnd() {
        if (writeEnd >= 0) ::close(writeEnd);
        writeEnd = -1;
    }
    std::size_t pending() const {
        int available = 0;
        ::ioctl(readEnd, FIONREAD, &available);
        return static_cast<std::size_t>(available);
    }
    // What the reader left: the rest of the input up to its end.
    std::string rest() {
        closeWriteEnd();
        std::string all;
        for (std::string piece; !(piece = foundation::readUpToCount(readEnd, 4096)).empty();) all += piece;
        return all;
    }

    int readEnd = -1;
    int writeEnd = -1;
};

struct ReadCase {
    const char* name;
    std::vector<std::string> pieces;  // each written once the reader has taken the one before
    std::size_t count;
    std::string read;
    std::string left;  // what stays unread
};

void PrintTo(const ReadCase& test, std::ostream* out) { *out << test.name; }

class ReadUpToCount : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadUpToCount, ReadsNoBytePastTheCount) {
    const ReadCase& test = GetParam();
    Pipe pipe;
    std::future<std::string> reading =
        std::async(std::launch::async, [&] { return foundation::readUpToCount(pipe.readEnd, test.count); });
    for (const std::string& piece : test.pieces) {
        pipe.write(piece);
        // The next piece waits until the reader has taken this one (or is done), so
        // that each piece comes to it in a read of its own.
        while (pipe.pending() > 0 && reading.wait_for(1ms) != std::future_status::ready) {
        }
    }
    // The reader gets to the end of the input only where the count is not reached first.
    const bool endsEarly = reading.wait_for(0ms) == std::future_status::ready;
    std::string left;
    if (endsEarly) {
        left = pipe.rest();
    } else {
        pipe.closeWriteEnd();
    }
    EXPECT_EQ(reading.get(), test.read);
    if (!endsEarly) left = pipe.rest();
    EXPECT_EQ(left, test.left);
}

const ReadCase readCases[] = {
    {"EmptyInput", {}, 5, "", ""},
    {"FewerBytesThanTheCount", {"abc"}, 5, "abc", ""},
    {"ExactlyTheCount", {"abcde"}, 5, "abcde", ""},
    {"OneByteOverTheCount", {"abcdef"}, 5, "abcde", "f"},
    {"ZeroCountReadsNothing", {"abc"}, 0, "", "abc"},
    {"PiecesUpToTheCount", {"abc", "defgh", "ij"}, 10, "abcdefghij", ""},
    {"PiecesPastTheCount", {"abc", "defgh", "ij"}, 6, "abcdef", "ghij"},
    {"OneBytePiecesOneByteOver", {"a", "b", "c", "d"}, 3, "abc", "d"},
    {"MoreThanAPipeHolds", {std::string(200'000, 'x')}, 150'000, std::string(150'000, 'x'), std::string(50'000, 'x')},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ReadUpToCount, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(ReadUpToCountFailure, FailedReadThrows) {
    EXPECT_THROW(foundation::readUpToCount(-1, 10), std::system_error);
}

std::atomic<int> interruptions{0};

// A signal that arrives while the reader waits in read(2) (with a handler that
// does not restart the call) is resumed, not reported as a failure.
TEST(ReadUpToCountFailure, InterruptedReadIsResumed) {
    interruptions = 0;
    struct sigaction handler {};
    handler.sa_handler = [](int) { interruptions.fetch_add(1); };
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0;  // no SA_RESTART: the read fails with EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);

    Pipe pipe;
    std::atomic<pid_t> readerThread{0};
    std::promise<std::string> result;
    std::future<std::string> reading = result.get_future();
    std::thread reader([&] {
        readerThread = static_cast<pid_t>(::syscall(SYS_gettid));
        try {
            result.set_value(foundation::readUpToCount(pipe.readEnd, 10));
        } catch (...) {
            result.set_exception(std::current_exception());
        }
    });
    // Wait until the reader sits in read(2): its system call number shows in /proc.
    bool inRead = false;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !inRead && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(1ms)) {
        if (readerThread == 0) continue;
        std::ifstream syscallFile("/proc/self/task/" + std::to_string(readerThread.load()) + "/syscall");
        long number = -1;
        inRead = (syscallFile >> number) && number == SYS_read;
    }
    if (inRead) ::pthread_kill(reader.native_handle(), SIGUSR1);
    pipe.write("abc");
    pipe.closeWriteEnd();
    std::string read;
    EXPECT_NO_THROW(read = reading.get());
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(inRead) << "the reader was never seen waiting in read(2)";
    EXPECT_EQ(interruptions.load(), 1);
    EXPECT_EQ(read, "abc");
}

// What a child process started without some standard descriptors finds after the
// guard: each closed one taken (so a new descriptor cannot land there) and still
// failing as closed, each open one untouched. The exit code names the first check
// that failed.
[[noreturn]] void guardInChildWithClosed(const std::vector<int>& closed) {
    struct stat before[3];
    for (int descriptor = 0; descriptor < 3; ++descriptor) ::fstat(descriptor, &before[descriptor]);
    for (int descriptor : closed) ::close(descriptor);
    foundation::occupyClosedStandardDescriptors();
    char byte = 'x';
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        const bool wasClosed = std::find(closed.begin(), closed.end(), descriptor) != closed.end();
        struct stat now {};
        if (::fstat(descriptor, &now) != 0) std::_Exit(10 + descriptor);
        if (!wasClosed && (now.st_dev != before[descriptor].st_dev || now.st_ino != before[descriptor].st_ino)) {
            std::_Exit(20 + descriptor);
        }
        if (!wasClosed) continue;
        const ssize_t count = descriptor == STDIN_FILENO ? ::read(descriptor, &byte, 1) : ::write(descriptor, &byte, 1);
        if (count != -1 || errno != EBADF) std::_Exit(30 + descriptor);
    }
    int ends[2];
    if (::pipe(ends) != 0 || ends[0] <= STDERR_FILENO || ends[1] <= STDERR_FILENO) std::_Exit(40);
    std::_Exit(0);
}

TEST(OccupyClosedStandardDescriptors, ClosedOnesStayClosedToUseAndCannotBeTaken) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"NoneClosed", {}},
        {"InputClosed", {STDIN_FILENO}},
        {"OutputClosed", {STDOUT_FILENO}},
        {"InputAndErrorClosed", {STDIN_FILENO, STDERR_FILENO}},
        {"AllThreeClosed", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(guardInChildWithClosed(c.closed), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
