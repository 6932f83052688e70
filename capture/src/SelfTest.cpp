/*
 * Runs the recorder's self test: a fixed, named list of fixtures, each of which calls its code
 * under test through a SelfTestHooks table. By default the table points at the production
 * functions, with lambdas wrapping the member calls on Ring and Timeline, so a fixture exercises
 * real code while a caller can substitute any entry. The selftestdetail helpers give fixtures
 * assertions that fail with a sentence, typed reads of JSON record members, exact CMTime
 * comparison and stereo float formats. selftest runs every fixture with the default hooks and then
 * writes an `ok` record.
 */
#include <capture/SelfTest.h>

#include <array>
#include <cstddef>
#include <stdexcept>

#include <capture/CaptureIO.h>
#include <capture/DisplayStatus.h>
#include <capture/Failure.h>
#include <capture/MeetingMetadata.h>
#include <capture/Output.h>
#include <capture/Pcm16.h>
#include <capture/RecordEvents.h>
#include <capture/SampleFormat.h>
#include "SelfTestFixtures.h"

namespace capture {

namespace selftestdetail {

// Ring::push reads a second buffer from the memory right behind the list's declared one, so the
// fixtures' list must lay out its extra buffers exactly there.
static_assert(offsetof(SelfTestBufferList, more) == offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer),
              "the extra buffers must follow the list's own");

void check(bool holds, std::string_view sentence) {
    if (!holds) fail(sentence);
}

// Passes only when the action throws std::runtime_error; a normal return fails with the sentence,
// and any other exception type propagates.
void expectFailure(const std::function<void()>& action, std::string_view sentence) {
    try {
        action();
    } catch (const std::runtime_error&) {
        return;
    }
    fail(sentence);
}

bool sameTime(CMTime a, CMTime b) {
    // Both times must be numeric and share an epoch; CMTimeCompare then treats equal values in
    // different timescales as equal, so one second at timescale 1 matches 48000 at 48000.
    return CMTIME_IS_NUMERIC(a) && CMTIME_IS_NUMERIC(b) && a.epoch == b.epoch && CMTimeCompare(a, b) == 0;
}

// An absent key and a non-integer value both give nullopt.
std::optional<std::int64_t> integerMember(const foundation::JsonObject& record, std::string_view key) {
    const foundation::JsonValue* value = record.find(key);
    if (value == nullptr || !value->isInteger()) return std::nullopt;
    return value->asInteger();
}

std::optional<double> numberMember(const foundation::JsonObject& record, std::string_view key) {
    const foundation::JsonValue* value = record.find(key);
    if (value == nullptr || !value->isNumber()) return std::nullopt;
    return value->asDouble();
}

std::optional<std::string_view> stringMember(const foundation::JsonObject& record, std::string_view key) {
    const foundation::JsonValue* value = record.find(key);
    if (value == nullptr || !value->isString()) return std::nullopt;
    return std::string_view(value->asString());
}

// Planar stereo puts one channel in each buffer, hence 4 bytes per frame rather than 8
// interleaved.
AudioStreamBasicDescription stereoFloat32(double rate, bool planar) {
    AudioStreamBasicDescription format;
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | (planar ? kAudioFormatFlagIsNonInterleaved : 0);
    format.mBytesPerPacket = planar ? 4 : 8;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = planar ? 4 : 8;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 32;
    return format;
}

}  // namespace selftestdetail

namespace {

// Forwards to StereoConverter through the SelfTestConverter interface, so the makeConverter hook
// can hand fixtures either this or a substitute.
class RealStereoConverter final : public SelfTestConverter {
public:
    void configure(const AudioStreamBasicDescription& source) override { converter.configure(source); }
    void accept(const Packet& packet, ChunkSink sink) override { converter.accept(packet, sink); }
    void finish(ChunkSink sink) override { converter.finish(sink); }

private:
    StereoConverter converter;
};

using namespace selftestdetail;

// The fixtures run in this order.
constexpr std::array fixtures{
    SelfTestFixture{"selected-app metadata", selectedAppMetadataFixture},
    SelfTestFixture{"metadata fallback", metadataFallbackFixture},
    SelfTestFixture{"started record", startedRecordFixture},
    SelfTestFixture{"audio record", audioRecordFixture},
    SelfTestFixture{"silent audio record", silentAudioRecordFixture},
    SelfTestFixture{"compact silence record", compactSilenceFixture},
    SelfTestFixture{"silence position", silencePositionFixture},
    SelfTestFixture{"invalid silence", invalidSilenceFixture},
    SelfTestFixture{"invalid audio", invalidAudioFixture},
    SelfTestFixture{"display state", displayStateFixture},
    SelfTestFixture{"interleaved float conversion", interleavedFloatFixture},
    SelfTestFixture{"interleaved trim", interleavedTrimFixture},
    SelfTestFixture{"I/O procedure clocks and PCM", ioProcClockFixture},
    SelfTestFixture{"missing host clock", missingHostClockFixture},
    SelfTestFixture{"changed format", changedFormatFixture},
    SelfTestFixture{"descendant isolation", descendantIsolationFixture},
    SelfTestFixture{"pid reuse", pidReuseFixture},
    SelfTestFixture{"newer ancestor", newerAncestorFixture},
    SelfTestFixture{"raced reparenting", racedReparentingFixture},
    SelfTestFixture{"cyclic ancestry", cyclicAncestryFixture},
    SelfTestFixture{"partition invariance", partitionInvarianceFixture},
    SelfTestFixture{"sub-frame drift", subFrameDriftFixture},
    SelfTestFixture{"converter gap", converterGapFixture},
    SelfTestFixture{"timeline", timelineFixture},
    SelfTestFixture{"stop padding", stopPaddingFixture},
    SelfTestFixture{"planar float conversion", planarFloatFixture},
    SelfTestFixture{"planar trim", planarTrimFixture},
    SelfTestFixture{"bounded ring", boundedRingFixture},
    SelfTestFixture{"sample decoding", sampleDecodingFixture},
    SelfTestFixture{"malformed buffer list", malformedBufferFixture},
};

}  // namespace

// Each call returns a fresh converter.
std::unique_ptr<SelfTestConverter> makeStereoConverter() { return std::make_unique<RealStereoConverter>(); }

// Member functions are wrapped in lambdas that take the object as their first argument, so that
// they can be stored alongside the free functions.
SelfTestHooks::SelfTestHooks()
    : classifyMeetingWindows(capture::classifyMeetingWindows),
      startedEvent(capture::startedEvent),
      audioEvent(capture::audioEvent),
      silenceEvent(capture::silenceEvent),
      displayState(capture::displayState),
      pcm16(capture::pcm16),
      sample(capture::sample),
      captureIO(capture::captureIO),
      audioChanged(capture::audioChanged),
      push([](Ring& ring, const AudioBufferList* buffers, CMTime source, CMTime receipt) {
          ring.push(buffers, source, receipt);
      }),
      provenDescendant(capture::provenDescendant),
      makeConverter(makeStereoConverter),
      target([](Timeline& timeline, CMTime source, std::uint32_t frames, CMTime receipt) {
          return timeline.target(source, frames, receipt);
      }),
      end([](const Timeline& timeline, CMTime stopMarker) { return timeline.end(stopMarker); }) {}

// Exposes the same list so that a caller can run the fixtures one by one.
std::span<const SelfTestFixture> selfTestFixtures() { return fixtures; }

// Every fixture receives the same hooks, so a replaced hook affects each of them.
void runSelfTest(const SelfTestHooks& hooks) {
    for (const SelfTestFixture& fixture : fixtures) fixture.run(hooks);
}

// The `ok` record is written only after every fixture has returned.
void selftest() {
    runSelfTest(SelfTestHooks{});
    emit(foundation::JsonObject{{"ok", true}, {"type", "selftest"}}, recordBudget);
}

}  // namespace capture
