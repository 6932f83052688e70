// The display-state rule, PCM16 conversion, sample decoding, and the real-time
// I/O procedure and ring.

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include <coreaudio/HostTime.h>

#include "SelfTestFixtures.h"

namespace capture {

namespace selftestdetail {

namespace {

// Little-endian bytes of PCM16 samples.
std::vector<std::uint8_t> pcmBytes(std::initializer_list<std::int16_t> samples) {
    // Each sample goes out low byte first, so -32768 becomes 0x00 then 0x80 and 16384 becomes 0x00
    // then 0x40, which is the byte order the hooks' PCM16 output is compared against.
    std::vector<std::uint8_t> bytes;
    for (const std::int16_t s : samples) {
        // Casting to unsigned first makes the shift below yield the two's-complement high byte of
        // a negative sample without sign extension.
        const auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
}

// A packet whose one buffer (interleaved) or two buffers (planar) hold `left` and
// `right`; frames is the length of each.
std::unique_ptr<Packet> floatPacket(std::initializer_list<float> left, std::initializer_list<float> right,
                                    bool planar) {
    // In the planar layout the left samples fill the first `frames` floats and the right follow at
    // once, so for two frames the right buffer starts at byte offset 8.
    auto packet = std::make_unique<Packet>();
    const auto frames = static_cast<std::uint32_t>(left.size());
    auto* samples = reinterpret_cast<float*>(packet->data.data());
    std::uint32_t i = 0;
    // The loop length comes from `left` alone, so `right` must be at least as long; any extra
    // right values are ignored.
    for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r, ++i) {
        if (planar) {
            samples[i] = *l;
            samples[frames + i] = *r;
        } else {
            samples[2 * i] = *l;
            samples[2 * i + 1] = *r;
        }
    }
    packet->bufferCount = planar ? 2 : 1;
    packet->bufferOffset = {0, planar ? frames * 4 : 0};
    // Interleaved uses one buffer carrying both channels, and the second entry's zero channels
    // mark it unused; planar gives each buffer one channel.
    packet->bufferChannels = {planar ? 1u : 2u, planar ? 1u : 0u};
    packet->frames = frames;
    return packet;
}

// With the frames below, the expected PCM shows NaN written as 0 and 2.0 clamped to 32767, while
// the expected peak stays 1.0 rather than 2.0.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Fixture 11's frames, interleaved: (-1, 1), (0.5, -0.5), (NaN, 2).
constexpr float interleavedSamples[] = {-1.0f, 1.0f, 0.5f, -0.5f, notANumber, 2.0f};

// Consistent with scaling by 32768 and clamping: -1 gives -32768, 1 clamps to 32767, and 0.5 and
// -0.5 give 16384 and -16384.
std::vector<std::uint8_t> interleavedPcm() { return pcmBytes({-32768, 32767, 16384, -16384, 0, 32767}); }

// The peak starts at -1 so that a conversion that never writes it cannot match even an expected
// peak of 0; bytes and peak are both compared exactly.
bool convertsTo(const SelfTestHooks& hooks, const Packet& packet, const AudioStreamBasicDescription& format,
                std::uint32_t trim, const std::vector<std::uint8_t>& pcm, double peak) {
    double actualPeak = -1;
    const std::vector<std::uint8_t> actual = hooks.pcm16(packet, format, actualPeak, trim);
    return actual == pcm && actualPeak == peak;
}

AudioTimeStamp hostTimeStamp(std::uint64_t seconds, bool hostTimeValid = true) {
    AudioTimeStamp stamp;
    stamp.mHostTime = seconds * kHostTicksPerSecond;
    // Clearing the flag models a stamp whose host time is not valid, while the tick count is still
    // filled in.
    stamp.mFlags = hostTimeValid ? UInt32{kAudioTimeStampHostTimeValid} : UInt32{0};
    return stamp;
}

// An audio state for interleaved stereo float32, as a recording sets it up.
std::shared_ptr<AudioState> stereoFloatState() {
    // The ring's sample size and channel count must match the tap format, because the I/O callback
    // copies 4-byte float pairs into it.
    auto state = makeAudioState();
    state->tapFormat = stereoFloat32(48000);
    state->ring.bytesPerSample = 4;
    state->ring.channels = 2;
    return state;
}

// Fixture 11's frames as the one buffer of an I/O callback.
struct InterleavedInput {
    float samples[6];
    SelfTestBufferList buffers;

    // The samples are copied into the object because the buffer's data pointer is not const and
    // the source array is constexpr.
    InterleavedInput() {
        std::memcpy(samples, interleavedSamples, sizeof samples);
        buffers.list.mNumberBuffers = 1;
        // The buffer holds 2 channels in sizeof samples = 24 bytes, which at 8 bytes per stereo
        // frame is 3 frames.
        buffers.buffer(0) = {2, sizeof samples, samples};
    }
};

// The arguments follow Core Audio's device I/O procedure order: device, now, input list, input
// time, output list, output time, client data, with no output buffers and the state as client
// data.
OSStatus callIO(const SelfTestHooks& hooks, AudioState& state, const AudioBufferList& input,
                const AudioTimeStamp& inputTime, const AudioTimeStamp& now) {
    return hooks.captureIO(0, &now, &input, &inputTime, nullptr, nullptr, &state);
}

// Acquire loads read the ring's counters as a consumer on another thread would.
std::uint64_t published(const AudioState& state) { return state.ring.writeIndex.load(std::memory_order_acquire); }
std::int32_t errorWord(const AudioState& state) { return state.ring.error.load(std::memory_order_acquire); }

// A packed signed stereo format whose frame is two samples of `bits / 8` bytes, so 24 bits gives 6
// bytes per frame.
AudioStreamBasicDescription integerFormat(UInt32 bits) {
    AudioStreamBasicDescription format;
    format.mSampleRate = 48000;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = bits / 8 * 2;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = bits / 8 * 2;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = bits;
    return format;
}

// The 64-bit integer layout of 16 bytes per frame is reused, and only the flags are switched to
// float.
AudioStreamBasicDescription float64Format() {
    AudioStreamBasicDescription format = integerFormat(64);
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    return format;
}

}  // namespace

// The cases encode these rules: any active display gives active-displays; none active but some
// asleep gives all-displays-asleep; online displays that are neither active nor asleep give
// no-active-displays; zero online gives no-online-displays; and any case where active plus asleep
// exceeds online, such as 2, 2, 1, gives inconsistent.
void displayStateFixture(const SelfTestHooks& hooks) {
    const struct {
        std::uint32_t online, active, asleep;
        std::string_view state;
    } cases[] = {
        {2, 1, 1, "active-displays"},   {1, 0, 1, "all-displays-asleep"}, {1, 0, 0, "no-active-displays"},
        {0, 0, 0, "no-online-displays"}, {1, 2, 0, "inconsistent"},        {2, 2, 1, "inconsistent"},
        {1, 0, 2, "inconsistent"},
    };
    for (const auto& c : cases) {
        check(hooks.displayState(c.online, c.active, c.asleep) == c.state,
              "Display-state classification self-test failed.");
    }
}

void interleavedFloatFixture(const SelfTestHooks& hooks) {
    const auto packet = floatPacket({-1.0f, 0.5f, notANumber}, {1.0f, -0.5f, 2.0f}, false);
    check(convertsTo(hooks, *packet, stereoFloat32(48000), 0, interleavedPcm(), 1.0),
          "Interleaved float conversion self-test failed.");
}

// A trim of 1 drops the whole first frame (-1, 1). The kept frame gives 8192 and -16384, and the
// peak 0.5 comes only from that kept frame, not the 1.0 that was trimmed.
void interleavedTrimFixture(const SelfTestHooks& hooks) {
    const auto packet = floatPacket({-1.0f, 0.25f}, {1.0f, -0.5f}, false);
    check(convertsTo(hooks, *packet, stereoFloat32(48000), 1, pcmBytes({8192, -16384}), 0.5),
          "Whole-stereo-frame trim or retained-only peak self-test failed.");
}

// The input stamp's 1000 s must become the packet's source stamp and the callback's 1005 s its
// receipt stamp, each compared exactly as a CMTime with timescale 1.
void ioProcClockFixture(const SelfTestHooks& hooks) {
    constexpr std::string_view sentence = "Core Audio IOProc source/receipt clock and PCM fixture failed.";
    const auto state = stereoFloatState();
    InterleavedInput input;
    callIO(hooks, *state, input.buffers.list, hostTimeStamp(1000), hostTimeStamp(1005));
    check(published(*state) == 1 && errorWord(*state) == Ring::noError, sentence);
    // The first publish lands in slot 0.
    const Packet& slot = state->ring.slots[0];
    check(slot.frames == 3 && sameTime(slot.sourceStamp, CMTimeMake(1000, 1)) &&
              sameTime(slot.receiptStamp, CMTimeMake(1005, 1)),
          sentence);
    check(convertsTo(hooks, slot, state->tapFormat, 0, interleavedPcm(), 1.0), sentence);
}

// A missing host-time flag on either stamp must stop the callback from publishing and must set the
// clock error.
void missingHostClockFixture(const SelfTestHooks& hooks) {
    const struct {
        bool inputHostTime, nowHostTime;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        const auto state = stereoFloatState();
        InterleavedInput input;
        callIO(hooks, *state, input.buffers.list, hostTimeStamp(1000, c.inputHostTime),
               hostTimeStamp(1005, c.nowHostTime));
        check(published(*state) == 0 && errorWord(*state) == Ring::clockError,
              "Missing Core Audio host-clock flag fixture failed.");
    }
}

// After the format-change notification, the second callback must be refused as malformed, while
// the packet already published stays counted.
void changedFormatFixture(const SelfTestHooks& hooks) {
    const auto state = stereoFloatState();
    InterleavedInput input;
    callIO(hooks, *state, input.buffers.list, hostTimeStamp(1000), hostTimeStamp(1005));
    hooks.audioChanged(0, 0, nullptr, state.get());
    callIO(hooks, *state, input.buffers.list, hostTimeStamp(1001), hostTimeStamp(1006));
    check(published(*state) == 1 && errorWord(*state) == Ring::malformedError,
          "Changed Core Audio format fixture failed.");
}

void planarFloatFixture(const SelfTestHooks& hooks) {
    const auto packet = floatPacket({-1.0f, 0.5f}, {1.0f, -0.5f}, true);
    // Both planar buffers come out interleaved: left then right for each frame.
    check(convertsTo(hooks, *packet, stereoFloat32(48000, true), 0, pcmBytes({-32768, 32767, 16384, -16384}), 1.0),
          "Planar conversion self-test failed.");
}

void planarTrimFixture(const SelfTestHooks& hooks) {
    const auto packet = floatPacket({-1.0f, 0.5f}, {1.0f, -0.5f}, true);
    // A trim of 1 drops the first frame of both planar buffers together and keeps (0.5, -0.5), so
    // the peak is 0.5.
    check(convertsTo(hooks, *packet, stereoFloat32(48000, true), 1, pcmBytes({16384, -16384}), 0.5),
          "Planar preroll trim or retained peak self-test failed.");
}

// Nothing consumes from the ring here, so each push occupies a slot. The 128 pushes before the
// last check bring the write index to slotCount, and one more push must leave the index unchanged
// and set the overflow error.
void boundedRingFixture(const SelfTestHooks& hooks) {
    constexpr std::string_view sentence = "Bounded buffer self-test failed.";
    const auto ring = std::make_unique<Ring>();
    ring->bytesPerSample = 4;
    ring->channels = 2;
    float frame[2] = {0.25f, -0.25f};
    SelfTestBufferList buffers;
    buffers.list.mNumberBuffers = 1;
    buffers.buffer(0) = {2, sizeof frame, frame};
    const auto pushPackets = [&](int count) {
        for (int i = 0; i < count; ++i) hooks.push(*ring, &buffers.list, CMTimeMake(1000, 1), CMTimeMake(1005, 1));
    };
    pushPackets(2);
    check(ring->writeIndex.load() == 2 && ring->error.load() == Ring::noError, sentence);
    pushPackets(126);
    check(ring->writeIndex.load() == Ring::slotCount && ring->error.load() == Ring::noError, sentence);
    pushPackets(1);
    check(ring->writeIndex.load() == Ring::slotCount && ring->error.load() == Ring::overflowError, sentence);
}

// The decoder must sign-extend and scale by 2^-(bits-1): 0x800000 gives -8388608 × 2^-23 = -1.0,
// and 0x7FFFFF gives 8388607 × 2^-23. Bytes past the sample width stay zero and unused.
void sampleDecodingFixture(const SelfTestHooks& hooks) {
    const struct {
        std::uint8_t bytes[8];
        AudioStreamBasicDescription format;
        double value;
        std::string_view sentence;
    } cases[] = {
        {{0x00, 0x00, 0x80}, integerFormat(24), -1.0, "PCM24 sign extension self-test failed."},
        {{0xFF, 0xFF, 0x7F}, integerFormat(24), 8388607 * 0x1p-23, "PCM24 positive self-test failed."},
        {{0x00, 0x80}, integerFormat(16), -1.0, "PCM16 self-test failed."},
        {{0x00, 0x00, 0x00, 0x80}, integerFormat(32), -1.0, "PCM32 self-test failed."},
        // -0.75 as a little-endian double.
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0xBF}, float64Format(), -0.75, "Float64 self-test failed."},
    };
    // Exact equality holds because scaling by a power of two is exact in double.
    for (const auto& c : cases) check(hooks.sample(c.bytes, c.format) == c.value, c.sentence);
}

// Three one-channel buffers do not match a two-channel ring, so the push must publish nothing and
// must set the malformed error.
void malformedBufferFixture(const SelfTestHooks& hooks) {
    const auto ring = std::make_unique<Ring>();
    ring->bytesPerSample = 4;
    ring->channels = 2;
    float samples[3] = {0.25f, -0.25f, 0.5f};
    SelfTestBufferList buffers;
    buffers.list.mNumberBuffers = 3;
    // Indexes 1 and 2 land in the `more` array that follows the list's single declared buffer.
    for (std::size_t b = 0; b < 3; ++b) buffers.buffer(b) = {1, 4, &samples[b]};
    hooks.push(*ring, &buffers.list, CMTimeMake(1000, 1), CMTimeMake(1005, 1));
    check(ring->writeIndex.load() == 0 && ring->error.load() == Ring::malformedError,
          "Malformed buffer rejection self-test failed.");
}

}  // namespace selftestdetail

}  // namespace capture
