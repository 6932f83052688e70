/*
 * Tests a bounded channel of ints that queues sixteen elements: a seventeenth send parks until the
 * consumer takes one, and next parks on an empty channel until a send hands its element over. A
 * clean finish lets the consumer drain and then see the end. A finish with an exception makes
 * every later next and send throw it and drops whatever is queued. A second finish changes
 * nothing, and a sender parked at finish is resumed. Parked callers are detected by spinning on
 * senderWaiting or receiverWaiting, and a stress test races producer, consumer and a cancelling
 * finish.
 */
#include <speech/BoundedChannel.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using speech::BoundedChannel;
using speech::ChannelSequence;
using speech::SpeechFailure;
using Channel = BoundedChannel<int>;

// Spins (yielding) until a caller is parked on the channel: the state it waits for is
// reached as soon as the other thread blocks, and never depends on a clock.
template <typename Condition>
void waitUntil(Condition condition) {
    while (!condition()) std::this_thread::yield();
}

// Takes elements until next returns an empty optional; on an empty channel that is not finished
// this blocks for ever, so it is only called after finish.
std::vector<int> drain(Channel& channel) {
    std::vector<int> values;
    while (auto value = channel.next()) values.push_back(*value);
    return values;
}

// The values from `from` up to but not including `to`: range(1, 17) is 1 through 16, sixteen
// values.
std::vector<int> range(int from, int to) {
    std::vector<int> values(static_cast<std::size_t>(to - from));
    std::iota(values.begin(), values.end(), from);
    return values;
}

// Sends 0 through count-1 in order; with no consumer running, a count above sixteen parks on the
// seventeenth send.
void fill(Channel& channel, int count) {
    for (int i = 0; i < count; ++i) channel.send(i);
}

// The sentence of a SpeechFailure thrown by `call`, or what else happened.
template <typename Call>
std::string failureOf(Call call) {
    try {
        call();
        return "<returned>";
    } catch (const SpeechFailure& failure) {
        return failure.message;
    } catch (const std::exception& error) {
        return std::string("<other: ") + error.what() + ">";
    }
}

// A runtime_error rather than a SpeechFailure, so a result of "<other: cancelled>" shows that the
// channel rethrows the exception given to finish as it is.
std::exception_ptr cancelled() { return std::make_exception_ptr(std::runtime_error("cancelled")); }

TEST(BoundedChannel, OneProducerAndOneConsumerPassEveryElementInOrder) {
    auto channel = std::make_shared<Channel>();
    // The producer holds its own copy of the shared pointer, and the jthread joins when the test
    // body ends, after the consumer loop has seen the end.
    std::jthread producer([channel] {
        fill(*channel, 64);
        channel->finish();
    });
    std::vector<int> received;
    auto iterator = ChannelSequence<int>(channel).makeAsyncIterator();
    while (auto value = iterator.next()) received.push_back(*value);
    EXPECT_EQ(received, range(0, 64));
}

// Sixteen are queued, so the send of 16 parks. Once next takes 0, the send completes and the count
// returns to sixteen, and drain then yields 1 through 16.
TEST(BoundedChannel, TheSeventeenthSendParksUntilTheConsumerTakesOne) {
    Channel channel;
    fill(channel, 16);
    auto parked = std::async(std::launch::async, [&] { channel.send(16); });
    waitUntil([&] { return channel.senderWaiting(); });
    // The parked element is not counted while its send waits.
    EXPECT_EQ(channel.queuedCount(), 16u);

    EXPECT_EQ(channel.next(), 0);
    parked.get();
    EXPECT_FALSE(channel.senderWaiting());
    EXPECT_EQ(channel.queuedCount(), 16u);
    channel.finish();
    EXPECT_EQ(drain(channel), range(1, 17));
}

TEST(BoundedChannel, NextOnAnEmptyChannelParksUntilASendHandsItsElementOver) {
    Channel channel;
    auto parked = std::async(std::launch::async, [&] { return channel.next(); });
    waitUntil([&] { return channel.receiverWaiting(); });
    // The element goes straight to the parked receiver, so nothing is left queued afterwards.
    channel.send(7);
    EXPECT_EQ(parked.get(), 7);
    EXPECT_EQ(channel.queuedCount(), 0u);
}

// A clean finish refuses later sends with its own sentence but keeps the three queued elements,
// which drain yields before the empty optional.
TEST(BoundedChannel, FinishWithoutAFailureLetsTheConsumerDrainAndRefusesSends) {
    Channel channel;
    fill(channel, 3);
    channel.finish();
    EXPECT_EQ(failureOf([&] { channel.send(3); }), "Speech input has already finished.");
    EXPECT_EQ(drain(channel), range(0, 3));
    EXPECT_EQ(channel.next(), std::nullopt);

    // A consumer parked on the empty channel sees the end.
    Channel empty;
    auto parked = std::async(std::launch::async, [&] { return empty.next(); });
    waitUntil([&] { return empty.receiverWaiting(); });
    empty.finish();
    EXPECT_EQ(parked.get(), std::nullopt);
}

// A failure both wakes a parked receiver with it and discards queued elements: after five sends
// and a failing finish, next throws instead of returning 0, and queuedCount is zero.
TEST(BoundedChannel, FinishWithAFailureMakesEveryLaterCallThrowIt) {
    Channel channel;
    auto parked = std::async(std::launch::async, [&] { return channel.next(); });
    waitUntil([&] { return channel.receiverWaiting(); });
    channel.finish(cancelled());
    EXPECT_EQ(failureOf([&] { parked.get(); }), "<other: cancelled>");

    Channel queued;
    fill(queued, 5);
    queued.finish(cancelled());
    EXPECT_EQ(failureOf([&] { queued.next(); }), "<other: cancelled>");
    EXPECT_EQ(failureOf([&] { queued.send(5); }), "<other: cancelled>");
    EXPECT_EQ(queued.queuedCount(), 0u);
}

// One case of a sender parked at finish: whether finish carries a failure, and the sentence the
// parked send must end with.
struct ParkedSenderCase {
    std::string name;
    bool withFailure;
    std::string sentence;
};

// googletest uses this when it prints a parameter, so failure messages show the case's name.
void PrintTo(const ParkedSenderCase& c, std::ostream* os) { *os << c.name; }

class ParkedSenderAtFinish : public testing::TestWithParam<ParkedSenderCase> {};

TEST_P(ParkedSenderAtFinish, IsResumedWithTheFailureOrClosedAndItsElementDropped) {
    const ParkedSenderCase& c = GetParam();
    Channel channel;
    fill(channel, 16);
    auto parked = std::async(std::launch::async, [&] { return failureOf([&] { channel.send(16); }); });
    waitUntil([&] { return channel.senderWaiting(); });
    // Without a failure, the parked send ends with the closed sentence, not the already-finished
    // sentence of a send made after finish. Its element 16 is dropped, so drain gives only 0
    // through 15.
    channel.finish(c.withFailure ? std::make_exception_ptr(SpeechFailure{"Session failed."}) : nullptr);
    EXPECT_EQ(parked.get(), c.sentence);
    EXPECT_FALSE(channel.senderWaiting());
    if (!c.withFailure) {
        EXPECT_EQ(drain(channel), range(0, 16));
    }
}

INSTANTIATE_TEST_SUITE_P(Finish, ParkedSenderAtFinish,
                         testing::Values(ParkedSenderCase{"WithoutAFailure", false, "Speech input was closed."},
                                         ParkedSenderCase{"WithAFailure", true, "Session failed."}),
                         [](const testing::TestParamInfo<ParkedSenderCase>& info) { return info.param.name; });

struct SecondFinishCase {
    std::string name;
    bool firstFails;
    bool secondFails;
};

void PrintTo(const SecondFinishCase& c, std::ostream* os) { *os << c.name; }

class SecondFinish : public testing::TestWithParam<SecondFinishCase> {};

// Whatever the two finishes carry, the first decides. After a failing first finish, next and send
// throw that failure. After a clean one, a later failure neither throws nor drops the two queued
// elements.
TEST_P(SecondFinish, ChangesNothing) {
    const SecondFinishCase& c = GetParam();
    Channel channel;
    fill(channel, 2);
    channel.finish(c.firstFails ? std::make_exception_ptr(SpeechFailure{"First."}) : nullptr);
    channel.finish(c.secondFails ? std::make_exception_ptr(SpeechFailure{"Second."}) : nullptr);
    if (c.firstFails) {
        EXPECT_EQ(failureOf([&] { channel.next(); }), "First.");
        EXPECT_EQ(failureOf([&] { channel.send(2); }), "First.");
    } else {
        EXPECT_EQ(failureOf([&] { channel.send(2); }), "Speech input has already finished.");
        EXPECT_EQ(drain(channel), range(0, 2));
    }
}

INSTANTIATE_TEST_SUITE_P(Finish, SecondFinish,
                         testing::Values(SecondFinishCase{"CleanThenClean", false, false},
                                         SecondFinishCase{"CleanThenFailure", false, true},
                                         SecondFinishCase{"FailureThenClean", true, false},
                                         SecondFinishCase{"FailureThenFailure", true, true}),
                         [](const testing::TestParamInfo<SecondFinishCase>& info) { return info.param.name; });

// A thread that runs `work` once per round it is handed, so that many short rounds
// do not each pay for starting threads.
class RoundWorker {
public:
    // thread_ is declared last, and members initialise in declaration order, so the thread starts
    // only after work_, the mutex, the condition variable and the counters exist.
    explicit RoundWorker(std::function<void()> work)
        : work_(std::move(work)), thread_([this](std::stop_token stop) { loop(stop); }) {}
    // Requests stop and wakes the loop, and the jthread member then joins. A round that is already
    // running finishes work_ first, because stop is only checked between rounds.
    ~RoundWorker() {
        thread_.request_stop();
        changed_.notify_all();
    }

    // Each call adds one pending round and the worker runs work_ once per round, so two starts
    // made before it wakes give two runs.
    void start() {
        std::lock_guard lock(mutex_);
        ++started_;
        changed_.notify_all();
    }
    // Returns at once when no round is pending, as for the canceller in rounds that do not cancel.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return finished_ == started_; });
    }

private:
    // The lock is released while work_ runs, so start and wait are never held up by the work
    // itself.
    void loop(std::stop_token stop) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop.stop_requested() || started_ > finished_; });
                if (stop.stop_requested()) return;
            }
            work_();
            std::lock_guard lock(mutex_);
            ++finished_;
            changed_.notify_all();
        }
    }

    std::function<void()> work_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // started_ minus finished_ is the number of rounds still pending.
    long started_ = 0;
    long finished_ = 0;
    std::jthread thread_;
};

// Many short channel lifetimes in which producer, consumer and a cancelling finish
// race: whatever the interleaving, the consumer receives a gapless prefix of what was
// sent, in order, then the end or the failure, and each side is resumed once.
TEST(BoundedChannelStress, ProducerConsumerAndFinishRaceWithoutLossOrReordering) {
    // count cycles through 1..40, so in most rounds the producer sends more than sixteen and parks
    // on a full channel; every third round, starting with round 0, also cancels.
    constexpr int rounds = 10000;
    // channel and count are written here before start and read by the workers afterwards; the
    // mutex taken in start and in the worker's wait orders these writes before those reads.
    std::shared_ptr<Channel> channel;
    int count = 0;
    std::string producerEnd;
    RoundWorker producer([&] {
        producerEnd = failureOf([&] {
            fill(*channel, count);
            channel->finish();
        });
    });
    RoundWorker canceller([&] { channel->finish(std::make_exception_ptr(SpeechFailure{"Cancelled."})); });

    for (int round = 0; round < rounds; ++round) {
        channel = std::make_shared<Channel>();
        count = 1 + round % 40;
        const bool cancel = round % 3 == 0;
        producer.start();
        if (cancel) canceller.start();

        std::vector<int> received;
        // Stays "end" unless next throws, in which case it holds the SpeechFailure's message.
        std::string consumerEnd = "end";
        try {
            while (auto value = channel->next()) received.push_back(*value);
        } catch (const SpeechFailure& failure) {
            consumerEnd = failure.message;
        }
        // Both waits come before the checks and before the next round replaces channel, which the
        // workers still use.
        producer.wait();
        canceller.wait();

        ASSERT_LE(received.size(), static_cast<std::size_t>(count)) << "round " << round;
        // The received values must run 0, 1, 2 and so on with no gap, however much a cancel cut
        // off.
        ASSERT_EQ(received, range(0, static_cast<int>(received.size()))) << "round " << round;
        if (!cancel) {
            ASSERT_EQ(consumerEnd, "end") << "round " << round;
            ASSERT_EQ(producerEnd, "<returned>") << "round " << round;
            ASSERT_EQ(received.size(), static_cast<std::size_t>(count)) << "round " << round;
        } else {
            // Either finish may come first; the failure, once in, wins every later call.
            ASSERT_TRUE(consumerEnd == "end" || consumerEnd == "Cancelled.") << "round " << round;
            ASSERT_TRUE(producerEnd == "<returned>" || producerEnd == "Cancelled.")
                << "round " << round << ": " << producerEnd;
            // If the consumer saw the clean end, the producer's finish came first and the cancel
            // changed nothing, so all count elements must have arrived.
            if (consumerEnd == "end") {
                ASSERT_EQ(received.size(), static_cast<std::size_t>(count)) << "round " << round;
            }
        }
    }
}

}  // namespace
