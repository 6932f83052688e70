#pragma once
// The bounded channel that feeds a session's analyzer, and the sequence over it.
//
// One producer sends, one consumer takes. Once `capacity` elements wait, the producer
// is parked until the consumer takes one: that is the program's back-pressure, which
// stops it reading standard input while the analyzer is behind. The channel is a
// monitor: every operation runs under its own mutex, and a parked caller waits on its
// own condition variable with a flag that is set exactly once, by the operation that
// resumes it. A parked caller is resumed only by the channel (by a `send`, a `next`
// or `finish`); cancelling a session finishes its channel with a failure.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <speech/AudioPacket.h>

namespace speech {

inline constexpr std::string_view inputAlreadyFinishedSentence = "Speech input has already finished.";
inline constexpr std::string_view inputClosedSentence = "Speech input was closed.";

template <typename Element>
class BoundedChannel {
public:
    static constexpr std::size_t capacity = 16;

    BoundedChannel() = default;
    BoundedChannel(const BoundedChannel&) = delete;
    BoundedChannel& operator=(const BoundedChannel&) = delete;

    // Queues the element, hands it straight to a waiting consumer, or parks until the
    // consumer makes room. Throws the finish failure, or SpeechFailure when the
    // channel has ended. At most one send may be in progress at a time.
    void send(Element element) {
        std::unique_lock lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        if (ended_) throw SpeechFailure{std::string(inputAlreadyFinishedSentence)};
        if (receiver_) {
            std::exchange(receiver_, nullptr)->resume(lock, std::move(element));
            return;
        }
        if (queued_.size() < capacity) {
            queued_.push_back(std::move(element));
            return;
        }
        Waiter<std::monostate> waiter;
        sender_ = ParkedSender{std::move(element), &waiter};
        waiter.await(lock);
        if (waiter.failure) std::rethrow_exception(waiter.failure);
    }

    // The oldest element; nothing once the channel has ended and been drained; parks
    // while the channel is open and empty. Throws the finish failure, even when
    // elements are still queued.
    std::optional<Element> next() {
        std::unique_lock lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        if (!queued_.empty()) {
            std::optional<Element> element(std::move(queued_.front()));
            queued_.pop_front();
            if (sender_) {
                // The parked producer's element takes the room just made.
                queued_.push_back(std::move(sender_->element));
                std::exchange(sender_, std::nullopt)->waiter->resume(lock, std::monostate{});
            }
            return element;
        }
        if (ended_) return std::nullopt;
        Waiter<std::optional<Element>> waiter;
        receiver_ = &waiter;
        waiter.await(lock);
        if (waiter.failure) std::rethrow_exception(waiter.failure);
        return std::move(waiter.value);
    }

    // Ends the channel; only the first call counts. Without a failure the consumer
    // drains what is queued and then sees the end; with one, every later call throws
    // it. Wakes a parked consumer (with the failure, or the end) and a parked producer
    // (with the failure, or SpeechFailure "Speech input was closed."; its element is
    // dropped). Never parks.
    void finish(std::exception_ptr failure = nullptr) {
        std::unique_lock lock(mutex_);
        if (ended_) return;
        ended_ = true;
        failure_ = failure;
        if (receiver_) {
            auto* receiver = std::exchange(receiver_, nullptr);
            if (failure)
                receiver->fail(lock, failure);
            else
                receiver->resume(lock, std::nullopt);
        }
        if (sender_) {
            auto* waiter = std::exchange(sender_, std::nullopt)->waiter;
            waiter->fail(lock, failure ? failure
                                       : std::make_exception_ptr(SpeechFailure{std::string(inputClosedSentence)}));
        }
        if (failure) queued_.clear();
    }

    // What is parked and queued, for observers such as tests.
    bool receiverWaiting() const {
        std::lock_guard lock(mutex_);
        return receiver_ != nullptr;
    }
    bool senderWaiting() const {
        std::lock_guard lock(mutex_);
        return sender_.has_value();
    }
    std::size_t queuedCount() const {
        std::lock_guard lock(mutex_);
        return queued_.size();
    }

private:
    // A parked caller: resumed exactly once, with a value or a failure, under the
    // channel's mutex. It lives on the parked caller's stack until that caller wakes.
    template <typename Value>
    struct Waiter {
        std::condition_variable resumed;
        bool done = false;
        Value value{};
        std::exception_ptr failure;

        void await(std::unique_lock<std::mutex>& lock) {
            resumed.wait(lock, [this] { return done; });
        }
        void resume(std::unique_lock<std::mutex>&, Value v) {
            value = std::move(v);
            done = true;
            resumed.notify_one();
        }
        void fail(std::unique_lock<std::mutex>&, std::exception_ptr error) {
            failure = std::move(error);
            done = true;
            resumed.notify_one();
        }
    };
    struct ParkedSender {
        Element element;
        Waiter<std::monostate>* waiter;
    };

    mutable std::mutex mutex_;
    std::deque<Element> queued_;
    Waiter<std::optional<Element>>* receiver_ = nullptr;
    std::optional<ParkedSender> sender_;
    bool ended_ = false;
    std::exception_ptr failure_;
};

// The consumer's view of a channel: each request for the next element is the
// channel's `next`, so the sequence ends when the channel has ended and been drained,
// and fails with the channel's failure.
template <typename Element>
class ChannelSequence {
public:
    class Iterator {
    public:
        explicit Iterator(std::shared_ptr<BoundedChannel<Element>> channel) : channel(std::move(channel)) {}
        std::optional<Element> next() { return channel->next(); }

        std::shared_ptr<BoundedChannel<Element>> channel;
    };

    explicit ChannelSequence(std::shared_ptr<BoundedChannel<Element>> channel) : channel(std::move(channel)) {}
    Iterator makeAsyncIterator() const { return Iterator(channel); }

    std::shared_ptr<BoundedChannel<Element>> channel;
};

}  // namespace speech
