#pragma once
// The self test's fixtures and the small helpers they share. Each fixture builds
// its own objects from fixed data and fails with its own sentence.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <coremedia/CMTime.h>
#include <foundation/Json.h>

#include <capture/SelfTest.h>

namespace capture {

namespace selftestdetail {

// Fails with `sentence` unless `holds`.
void check(bool holds, std::string_view sentence);

// Runs `action`, which must raise the program's failure; when it returns normally,
// fails with `sentence`.
void expectFailure(const std::function<void()>& action, std::string_view sentence);

// Exact equality of two CoreMedia times (same epoch, same rational value).
bool sameTime(CMTime a, CMTime b);

// A member of a record when it is present and of the kind asked for.
std::optional<std::int64_t> integerMember(const foundation::JsonObject& record, std::string_view key);
std::optional<double> numberMember(const foundation::JsonObject& record, std::string_view key);
std::optional<std::string_view> stringMember(const foundation::JsonObject& record, std::string_view key);

// A buffer list of up to three buffers (Core Audio's lists continue past the one
// buffer the type declares).
struct SelfTestBufferList {
    AudioBufferList list{};
    AudioBuffer more[2]{};

    AudioBuffer& buffer(std::size_t index) { return index == 0 ? list.mBuffers[0] : more[index - 1]; }
};

// Interleaved stereo float32 at `rate`, or one buffer per channel when `planar`.
AudioStreamBasicDescription stereoFloat32(double rate, bool planar = false);

// The fixtures, in the order they run.
void selectedAppMetadataFixture(const SelfTestHooks& hooks);
void metadataFallbackFixture(const SelfTestHooks& hooks);
void startedRecordFixture(const SelfTestHooks& hooks);
void audioRecordFixture(const SelfTestHooks& hooks);
void silentAudioRecordFixture(const SelfTestHooks& hooks);
void compactSilenceFixture(const SelfTestHooks& hooks);
void silencePositionFixture(const SelfTestHooks& hooks);
void invalidSilenceFixture(const SelfTestHooks& hooks);
void invalidAudioFixture(const SelfTestHooks& hooks);
void displayStateFixture(const SelfTestHooks& hooks);
void interleavedFloatFixture(const SelfTestHooks& hooks);
void interleavedTrimFixture(const SelfTestHooks& hooks);
void ioProcClockFixture(const SelfTestHooks& hooks);
void missingHostClockFixture(const SelfTestHooks& hooks);
void changedFormatFixture(const SelfTestHooks& hooks);
void descendantIsolationFixture(const SelfTestHooks& hooks);
void pidReuseFixture(const SelfTestHooks& hooks);
void newerAncestorFixture(const SelfTestHooks& hooks);
void racedReparentingFixture(const SelfTestHooks& hooks);
void cyclicAncestryFixture(const SelfTestHooks& hooks);
void partitionInvarianceFixture(const SelfTestHooks& hooks);
void subFrameDriftFixture(const SelfTestHooks& hooks);
void converterGapFixture(const SelfTestHooks& hooks);
void timelineFixture(const SelfTestHooks& hooks);
void stopPaddingFixture(const SelfTestHooks& hooks);
void planarFloatFixture(const SelfTestHooks& hooks);
void planarTrimFixture(const SelfTestHooks& hooks);
void boundedRingFixture(const SelfTestHooks& hooks);
void sampleDecodingFixture(const SelfTestHooks& hooks);
void malformedBufferFixture(const SelfTestHooks& hooks);

}  // namespace selftestdetail

}  // namespace capture
