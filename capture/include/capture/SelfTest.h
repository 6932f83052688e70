#pragma once
// The built-in self test: fixed inputs run through the capture modules' pure
// pieces (window classification, record builders, display state, PCM conversion,
// the real-time I/O procedure and ring, the ancestry proof, the stateful converter
// and the timeline), each result compared with the value it must have. It needs
// no audio device, tap, window or permission and reads no system state.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <coreaudio/CoreAudioTypes.h>
#include <coremedia/CMTime.h>
#include <foundation/Json.h>

#include <capture/AudioState.h>
#include <capture/Packet.h>
#include <capture/ProcessIdentity.h>
#include <capture/Ring.h>
#include <capture/StereoConverter.h>
#include <capture/Timeline.h>

namespace capture {

// The stateful converter as the fixtures drive it, so that a test can put a
// broken one in its place.
class SelfTestConverter {
public:
    virtual ~SelfTestConverter() = default;
    virtual void configure(const AudioStreamBasicDescription& source) = 0;
    virtual void accept(const Packet& packet, ChunkSink sink) = 0;
    virtual void finish(ChunkSink sink) = 0;
};

// A new StereoConverter behind the fixtures' interface.
std::unique_ptr<SelfTestConverter> makeStereoConverter();

// The pieces under test. Every hook defaults to the real function; a test replaces
// one with a broken version to see the fixture that checks it fail.
struct SelfTestHooks {
    std::function<foundation::JsonObject(std::string_view bundleIdentifier, const std::vector<std::int32_t>& pids,
                                         const std::optional<foundation::JsonArray>& windows)>
        classifyMeetingWindows;
    std::function<foundation::JsonObject(std::int64_t captureStartedAtMs)> startedEvent;
    std::function<foundation::JsonObject(std::span<const std::uint8_t> data, double peak, std::uint64_t startFrame)>
        audioEvent;
    std::function<foundation::JsonObject(std::uint64_t startFrame, std::uint64_t frames)> silenceEvent;
    std::function<std::string_view(std::uint32_t online, std::uint32_t active, std::uint32_t asleep)> displayState;
    std::function<std::vector<std::uint8_t>(const Packet& packet, const AudioStreamBasicDescription& format,
                                            double& peak, std::uint32_t trimFrames)>
        pcm16;
    std::function<double(const std::uint8_t* address, const AudioStreamBasicDescription& format)> sample;
    std::function<OSStatus(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* inputData,
                           const AudioTimeStamp* inputTime, AudioBufferList* outputData,
                           const AudioTimeStamp* outputTime, void* clientData)>
        captureIO;
    std::function<OSStatus(AudioObjectID object, UInt32 addressCount, const AudioObjectPropertyAddress* addresses,
                           void* clientData)>
        audioChanged;
    std::function<void(Ring& ring, const AudioBufferList* buffers, CMTime sourceStamp, CMTime receiptStamp)> push;
    std::function<bool(const ProcessIdentity& candidate, const ProcessIdentity& ancestor,
                       const IdentityLookup& lookup)>
        provenDescendant;
    std::function<std::unique_ptr<SelfTestConverter>()> makeConverter;
    std::function<Timeline::Placement(Timeline& timeline, CMTime sourceStamp, std::uint32_t frames,
                                      CMTime receiptStamp)>
        target;
    std::function<std::uint64_t(const Timeline& timeline, CMTime stopMarker)> end;

    // The real functions.
    SelfTestHooks();
};

// One fixture: its name and the function that runs its checks, failing with the
// fixture's sentence when one does not hold.
struct SelfTestFixture {
    std::string_view name;
    void (*run)(const SelfTestHooks& hooks);
};

// The fixtures in the order they run.
std::span<const SelfTestFixture> selfTestFixtures();

// Runs every fixture in order; the first check that does not hold raises its
// failure and nothing after it runs.
void runSelfTest(const SelfTestHooks& hooks);

// The `selftest` command: runs every fixture, then writes {"ok":true,"type":"selftest"}.
void selftest();

}  // namespace capture
