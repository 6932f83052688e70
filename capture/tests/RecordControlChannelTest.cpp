// The control channel of a recording, read from a non-blocking pipe.

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <capture/ControlChannel.h>

namespace {

using namespace capture;

// Each test gets a fresh pipe whose write end stands in for the controlling process; pending_
// carries the bytes of an unfinished line from one readStop call to the next.
class RecordControlChannelTest : public testing::Test {
protected:
    void SetUp() override {
        // Non-blocking, so a read with nothing written returns at once and readStop reports no
        // stop instead of waiting.
        ASSERT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    }
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }

    void send(std::string_view bytes) {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWriter() {
        ::close(fds_[1]);
        // Marked closed so TearDown does not close this descriptor a second time.
        fds_[1] = -1;
    }
    bool read() { return readStop(pending_, fds_[0]); }
    std::string failure() {
        try {
            read();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        // No expected message equals this, so a read that does not throw fails the comparison.
        return "(no failure)";
    }

    int fds_[2] = {-1, -1};
    std::string pending_;
};

TEST_F(RecordControlChannelTest, StopLineStops) {
    for (const char* line : {"stop\n", "stop\r\n"}) {
        // Each line starts from an empty pending buffer, so nothing of the last one can join it.
        pending_.clear();
        send(line);
        EXPECT_TRUE(read()) << line;
    }
}

TEST_F(RecordControlChannelTest, PartialLineWaitsForItsLineFeed) {
    EXPECT_FALSE(read()) << "nothing arrived yet";
    send("stop");
    EXPECT_FALSE(read());
    // A carriage return alone ends nothing; only the line feed completes stop\r\n.
    send("\r");
    EXPECT_FALSE(read());
    send("\n");
    EXPECT_TRUE(read());
}

TEST_F(RecordControlChannelTest, EndOfInputStops) {
    send("st");
    EXPECT_FALSE(read());
    // The end of input stops the recording even with an unfinished line pending.
    closeWriter();
    EXPECT_TRUE(read());
}

TEST_F(RecordControlChannelTest, OtherLinesFail) {
    // The match is exact and case-sensitive, allowing one carriage return before the line feed; an
    // empty first line fails before the stop after it is read.
    for (const char* line : {"Stop\n", "\n", "\r\n", "stop\r\r\n", " stop\n", "stop \n", "stopp\n", "\nstop\n"}) {
        pending_.clear();
        send(line);
        EXPECT_EQ(failure(), "Unknown recording control message.") << line;
        // Drain what readStop left in the pipe so the next case reads only its own line.
        char drain[64];
        while (::read(fds_[0], drain, sizeof drain) > 0) {
        }
    }
}

TEST_F(RecordControlChannelTest, LineLongerThan1024BytesFails) {
    send(std::string(1024, 'x'));
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(read());  // 256 bytes per read
    send("x");
    EXPECT_EQ(failure(), "Invalid recording control message.");
}

TEST_F(RecordControlChannelTest, LengthIsCheckedBeforeTheLineEnd) {
    // 1024 bytes of a line pending, then its line feed: 1025 bytes fail, even
    // though the line is complete.
    send(std::string(1024, 'x'));
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(read());
    send("\n");
    EXPECT_EQ(failure(), "Invalid recording control message.");
}

TEST_F(RecordControlChannelTest, ReadErrorFails) {
    try {
        readStop(pending_, -1);
        ADD_FAILURE() << "a read error was not a failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The recording control connection failed.");
    }
}

}  // namespace
