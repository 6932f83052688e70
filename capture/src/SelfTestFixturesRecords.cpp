// The record builders of the stream: exact records inside their bounds, refusals
// outside them.

#include <limits>

#include <foundation/Base64.h>

#include "SelfTestFixtures.h"

namespace capture {

namespace selftestdetail {

namespace {

using foundation::JsonObject;

constexpr std::uint64_t timelineEnd = timelineEndFrame;

// The key count must equal the list's size and every listed key must be present, so the record can
// have no missing or extra key; this assumes the listed keys are distinct.
bool hasExactly(const JsonObject& record, std::initializer_list<std::string_view> keys) {
    if (record.size() != keys.size()) return false;
    for (const std::string_view key : keys)
        if (!record.contains(key)) return false;
    return true;
}

}  // namespace

void startedRecordFixture(const SelfTestHooks& hooks) {
    const JsonObject expected{
        {"type", "started"},
        {"sampleRate", 48000},
        {"channels", 2},
        {"captureStartedAtMs", 1788586400000LL},
    };
    // The rate and channel count are fixed at 48000 and 2 whatever the argument is; only the
    // millisecond origin is passed through.
    check(hooks.startedEvent(1788586400000) == expected, "Capture origin envelope self-test failed.");
}

void audioRecordFixture(const SelfTestHooks& hooks) {
    const std::vector<std::uint8_t> data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // The 8 bytes are two PCM16 stereo frames at 4 bytes each, and start frame 144000 is 3 s at 48
    // kHz.
    const JsonObject record = hooks.audioEvent(data, 0.25, 144000);
    const std::optional<std::string_view> encoded = stringMember(record, "data");
    // The data member must base64-decode back to the exact input bytes, and the peak must be
    // carried unchanged.
    check(hasExactly(record, {"type", "data", "peak", "startFrame"}) && stringMember(record, "type") == "audio" &&
              encoded && foundation::base64Decode(*encoded) == data && numberMember(record, "peak") == 0.25 &&
              integerMember(record, "startFrame") == 144000,
          "Audio timeline envelope self-test failed.");
}

void silentAudioRecordFixture(const SelfTestHooks& hooks) {
    // 100 ms of digital silence, two frames after the previous record's start.
    const std::vector<std::uint8_t> silence(19200, 0);
    // All-zero data with peak 0 must still produce an audio record, not a silence record, at the
    // frame it was given.
    const JsonObject record = hooks.audioEvent(silence, 0.0, 144002);
    check(stringMember(record, "type") == "audio" && integerMember(record, "startFrame") == 144002,
          "Silence timeline envelope self-test failed.");
}

void compactSilenceFixture(const SelfTestHooks& hooks) {
    // The counts run from a single frame, through 100 ms and 10 min at 48 kHz, up to the whole
    // timeline. At every size, the serialized record must stay within 128 bytes.
    for (const std::uint64_t frames : {std::uint64_t{1}, std::uint64_t{4800}, std::uint64_t{28800000}, timelineEnd}) {
        const JsonObject record = hooks.silenceEvent(0, frames);
        check(hasExactly(record, {"type", "startFrame", "frames"}) && stringMember(record, "type") == "silence" &&
                  integerMember(record, "startFrame") == 0 &&
                  integerMember(record, "frames") == static_cast<std::int64_t>(frames) &&
                  foundation::serializeJson(record).size() <= 128,
              "Compact silent timeline envelope self-test failed.");
    }
}

void silencePositionFixture(const SelfTestHooks& hooks) {
    const JsonObject record = hooks.silenceEvent(144000, 4800);
    check(integerMember(record, "startFrame") == 144000, "Silent frame position self-test failed.");
}

void invalidSilenceFixture(const SelfTestHooks& hooks) {
    constexpr std::string_view sentence = "Invalid silent timeline rejection self-test failed.";
    const struct {
        std::uint64_t startFrame, frames;
    } refused[] = {
        {timelineEnd, 1},                                // beyond the end
        {0, 0},                                          // no frames
        {144000, timelineEnd - 144000 + 1},              // passes the end
        {1, std::numeric_limits<std::uint64_t>::max()},  // overflows the end's sum
    };
    // These refusals require frames of at least 1 and start plus frames no greater than the
    // timeline end. The last case passes only if that range check does not rely on a sum that
    // wraps around.
    for (const auto& r : refused) expectFailure([&] { hooks.silenceEvent(r.startFrame, r.frames); }, sentence);
}

void invalidAudioFixture(const SelfTestHooks& hooks) {
    constexpr std::string_view sentence = "Invalid audio envelope rejection self-test failed.";
    // Origins just below zero and just above 8640000000000000 ms must be refused.
    expectFailure([&] { hooks.startedEvent(-1); }, sentence);
    expectFailure([&] { hooks.startedEvent(8640000000000001); }, sentence);
    const struct {
        std::size_t bytes;
        std::uint64_t startFrame;
    } refused[] = {
        {0, 0},                // no data
        {3, 0},                // not whole frames
        {65540, 0},            // more than one record may carry
        {8, timelineEnd - 1},  // two frames, only one left on the timeline
    };
    // Only the byte count matters for these refusals, so zero-filled data is enough. At 4 bytes
    // per frame, 3 bytes is not a whole frame and 65540 bytes is 16385 frames.
    for (const auto& r : refused) {
        const std::vector<std::uint8_t> data(r.bytes, 0);
        expectFailure([&] { hooks.audioEvent(data, 0.0, r.startFrame); }, sentence);
    }
}

}  // namespace selftestdetail

}  // namespace capture
