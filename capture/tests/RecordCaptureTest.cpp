// The recording object's checks that need no Core Audio device: the error word and
// changed flag to sentences, the silent-boundary refusals, a teardown of nothing,
// and the wait for callbacks in flight with the state kept for those that never
// return.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <capture/Capture.h>

namespace capture {

// The recording's state as these tests look at it.
struct CaptureProbe {
    static Timeline& timeline(Capture& capture) { return capture.timeline; }
    static bool stopped(const Capture& capture) { return capture.stopped; }
};

}  // namespace capture

namespace {

using namespace capture;

const RecordingOptions application{.bundleIdentifier = "com.example.meet"};
const RecordingOptions allSystem{};

const std::string keepUp = "Audio capture could not keep up. Recording stopped instead of silently dropping audio.";
const std::string changed =
    "The computer audio device or its format changed. Recording stopped to preserve audio; start a new recording.";
const std::string clock =
    "macOS did not provide a usable computer audio clock. Recording stopped to preserve timing; start a new "
    "recording.";

std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

struct Fault {
    std::int32_t word;
    bool changedFlag;
    std::string sentence;  // empty: no failure
};

TEST(RecordCaptureTest, CheckErrorLooksAtTheWordFirst) {
    const Fault faults[] = {
        {0, false, ""},       {1, false, keepUp},  {2, false, changed}, {4, false, clock},
        {0, true, changed},   {1, true, keepUp},   {4, true, clock},
    };
    for (const Fault& fault : faults) {
        const auto state = makeAudioState();
        Capture capture(application, state);
        state->ring.error.store(fault.word);
        state->changed.store(fault.changedFlag);
        EXPECT_EQ(failureOf([&] { capture.checkError(); }), fault.sentence)
            << "word " << fault.word << ", changed " << fault.changedFlag;
    }
}

TEST(RecordCaptureTest, SilenceNeverGoesBackNorPastTheEndNorOverAFault) {
    const auto state = makeAudioState();
    Capture capture(application, state);
    CaptureProbe::timeline(capture).nextFrame = 100;
    EXPECT_EQ(failureOf([&] { capture.emitSilenceUntil(99); }), "Invalid silent timeline boundary.");
    EXPECT_EQ(failureOf([&] { capture.emitSilenceUntil(29030400001); }), "Invalid silent timeline boundary.");
    EXPECT_EQ(failureOf([&] { capture.emitSilenceUntil(100); }), "") << "nothing to write";
    state->ring.error.store(Ring::overflowError);
    EXPECT_EQ(failureOf([&] { capture.emitSilenceUntil(200); }), keepUp);
    EXPECT_EQ(CaptureProbe::timeline(capture).nextFrame, 100u);
}

TEST(RecordCaptureTest, StopOfNothingSucceedsOnce) {
    Capture capture(allSystem);
    EXPECT_EQ(failureOf([&] { capture.stop(); }), "");
    EXPECT_TRUE(CaptureProbe::stopped(capture));
    EXPECT_EQ(failureOf([&] { capture.stop(); }), "");
}

// The state a callback may still use is kept until the process ends: one at a
// time, the one kept before released when another takes its place.
TEST(RecordCaptureTest, RetainedCallbackStateOutlivesItsOwners) {
    auto first = makeAudioState();
    const std::weak_ptr<AudioState> firstKept = first;
    retainCallbackState(first);
    first.reset();
    EXPECT_FALSE(firstKept.expired());
    auto second = makeAudioState();
    const std::weak_ptr<AudioState> secondKept = second;
    retainCallbackState(second);
    second.reset();
    EXPECT_FALSE(secondKept.expired());
    EXPECT_TRUE(firstKept.expired());
}

// The teardown waits for a callback under way; one that returns in time leaves
// the state to its owner, one still running after two seconds is reported and
// its state kept.
TEST(RecordCaptureTest, StopWaitsForCallbacksInFlight) {
    std::weak_ptr<AudioState> state;
    {
        const auto shared = makeAudioState();
        Capture capture(application, shared);
        state = shared;
        shared->callbacksInFlight.store(1);
        std::thread callback([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            shared->callbacksInFlight.fetch_sub(1);
        });
        EXPECT_EQ(failureOf([&] { capture.stop(); }), "");
        callback.join();
    }
    EXPECT_TRUE(state.expired()) << "a state whose callbacks returned was kept";
    {
        auto shared = makeAudioState();
        Capture capture(application, shared);
        state = shared;
        shared->callbacksInFlight.store(1);
        shared.reset();
        EXPECT_EQ(failureOf([&] { capture.stop(); }),
                  "macOS did not finish closing computer audio recording. Recording stopped.");
    }
    EXPECT_FALSE(state.expired()) << "the state of a callback still running was released";
}

}  // namespace
