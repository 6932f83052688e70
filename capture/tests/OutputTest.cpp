// emit's write loop on real pipes: the budget, partial lines and closed consumers.

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <capture/Output.h>

namespace {

using namespace capture;

using namespace std::chrono_literals;

constexpr const char* stalledSentence =
    "The recording consumer stopped accepting audio; capture stopped to prevent data loss.";

// A pipe whose write end is non-blocking, as standard output is after set-up.
class PipeFixture : public testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
        ASSERT_EQ(::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) | O_NONBLOCK), 0);
        capacity_ = ::fcntl(fds_[1], F_GETPIPE_SZ);
        ASSERT_GT(capacity_, 0);
    }
    void TearDown() override {
        closeReader();
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    void closeReader() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = -1;
    }
    // Reads whatever is in the pipe now.
    std::string drain() {
        std::string text;
        const int flags = ::fcntl(fds_[0], F_GETFL);
        ::fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(fds_[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
        ::fcntl(fds_[0], F_SETFL, flags);
        return text;
    }
    std::string failureOf(std::string_view line, std::chrono::milliseconds budget) {
        try {
            writeLine(fds_[1], line, budget);
        } catch (const std::runtime_error& failure) {
            return failure.what();
        }
        return {};
    }

    int fds_[2] = {-1, -1};
    int capacity_ = 0;
};

TEST_F(PipeFixture, WholeLineWhenThereIsRoom) {
    EXPECT_EQ(failureOf("{\"type\":\"sources\"}\n", recordBudget), "");
    EXPECT_EQ(drain(), "{\"type\":\"sources\"}\n");
}

// A consumer that reads nothing: the line fails once the budget has passed, and the
// part that fitted stays written for the error record to follow.
TEST_F(PipeFixture, StalledConsumerFailsAfterTheBudgetLeavingThePartialLine) {
    const std::string line(static_cast<std::size_t>(capacity_) * 2, 'x');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(line, 200ms), stalledSentence);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 200ms + 2s);
    EXPECT_EQ(drain(), line.substr(0, static_cast<std::size_t>(capacity_)));
}

// The budget runs from the start of the line: a consumer that keeps taking a little
// does not extend it.
TEST_F(PipeFixture, BudgetCountsFromTheStartOfTheLine) {
    const std::string line(static_cast<std::size_t>(capacity_) * 64, 'x');
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        char chunk[4096];
        while (!done) {
            (void)::read(fds_[0], chunk, sizeof chunk);
            std::this_thread::sleep_for(30ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = failureOf(line, 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    done = true;
    trickle.join();
    EXPECT_EQ(failure, stalledSentence);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 300ms + 2s);
}

// A consumer that catches up within the budget gets the whole line.
TEST_F(PipeFixture, ConsumerThatResumesInTimeGetsEverything) {
    const std::string line(static_cast<std::size_t>(capacity_) * 3, 'y');
    std::string received;
    std::thread late([&] {
        std::this_thread::sleep_for(100ms);
        char chunk[65536];
        ssize_t n;
        while (received.size() < line.size() && (n = ::read(fds_[0], chunk, sizeof chunk)) > 0) {
            received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(failureOf(line, recordBudget), "");
    late.join();
    EXPECT_EQ(received, line);
}

TEST_F(PipeFixture, ClosedConsumerClosesTheConnection) {
    closeReader();
    EXPECT_EQ(failureOf("{}\n", recordBudget), "The recording connection closed.");
}

TEST(EmitTest, UnserialisableRecordFailsBeforeWriting) {
    const foundation::JsonObject record{{"type", "error"}, {"message", "\xFF"}};
    try {
        emit(record, recordBudget);
        ADD_FAILURE() << "an invalid string was written";
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()), "");
    }
}

}  // namespace
