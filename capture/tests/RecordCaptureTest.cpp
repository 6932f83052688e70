// The recording object's checks that need no Core Audio device: the error word and
// changed flag to sentences, the silent-boundary refusals, and a teardown of
// nothing.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Capture.h"
#include "RunLoop.h"

namespace {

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
        Capture capture(makeAudioState(), false);
        capture.state->ring.error.store(fault.word);
        capture.state->changed.store(fault.changedFlag);
        EXPECT_EQ(failureOf([&] { capture.checkError(); }), fault.sentence)
            << "word " << fault.word << ", changed " << fault.changedFlag;
    }
}

TEST(RecordCaptureTest, SilenceNeverGoesBackNorPastTheEndNorOverAFault) {
    Capture capture(makeAudioState(), false);
    capture.timeline.nextFrame = 100;
    EXPECT_EQ(failureOf([&] { capture.emitSilenceUntil(99); }), "Invalid silent timeline boundary.");
    EXPECT_EQ(failureOf([&] { capture.emitSilenceUntil(29030400001); }), "Invalid silent timeline boundary.");
    EXPECT_EQ(failureOf([&] { capture.emitSilenceUntil(100); }), "") << "nothing to write";
    capture.state->ring.error.store(Ring::overflowError);
    EXPECT_EQ(failureOf([&] { capture.emitSilenceUntil(200); }), keepUp);
    EXPECT_EQ(capture.timeline.nextFrame, 100u);
}

TEST(RecordCaptureTest, StopOfNothingSucceedsOnce) {
    Capture capture(makeAudioState(), true);
    EXPECT_EQ(failureOf([&] { capture.stop(); }), "");
    EXPECT_TRUE(capture.stopped);
    EXPECT_EQ(failureOf([&] { capture.stop(); }), "");
}

}  // namespace
