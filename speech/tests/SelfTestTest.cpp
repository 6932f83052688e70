// The self test's fixtures pass on the program's own framing and validation.

#include <speech/SelfTest.h>

#include <speech/AudioPacket.h>

#include <gtest/gtest.h>

namespace speech {
namespace {

TEST(Selftest, FramingAndValidationFixturesPass) {
    try {
        selftest();
    } catch (const SpeechFailure& failure) {
        FAIL() << failure.message;
    }
}

}  // namespace
}  // namespace speech
