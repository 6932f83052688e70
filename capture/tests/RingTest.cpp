// The real-time path: Ring::push, the I/O procedure and the format listener.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <coreaudio/AudioHardware.h>
#include <coreaudio/HostTime.h>

#include <capture/AudioState.h>
#include <capture/CaptureIO.h>
#include <capture/Ring.h>

namespace {

using namespace capture;

// A buffer list of any length (the platform's lists continue behind the declared one).
class BufferList {
public:
    // One buffer to lay out: its channel count and byte size; nullData leaves mData null while the
    // byte size and the filled bytes stay, so a null pointer is tested on its own.
    struct Buffer {
        UInt32 channels;
        UInt32 bytes;
        bool nullData = false;
    };

    BufferList(std::initializer_list<Buffer> buffers) : BufferList(std::vector<Buffer>(buffers)) {}
    // The storage is counted in max_align_t elements, not bytes, so it is aligned for the list and
    // holds the declared list plus at least four further buffers; the cases use at most three.
    explicit BufferList(const std::vector<Buffer>& buffers) : storage(sizeof(AudioBufferList) + 4 * sizeof(AudioBuffer)) {
        list()->mNumberBuffers = static_cast<UInt32>(buffers.size());
        std::size_t i = 0;
        for (const Buffer& b : buffers) {
            // When data grows, each inner vector is moved and keeps its heap block, so the mData
            // pointers taken for earlier buffers stay valid.
            auto& bytes = data.emplace_back(b.bytes);
            // Each byte is i * 100 + k * 7 truncated to eight bits, so buffers differ from one
            // another and a copy from the wrong buffer or offset fails the memcmp.
            for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(i * 100 + k * 7);
            list()->mBuffers[i] = {b.channels, b.bytes, b.nullData ? nullptr : bytes.data()};
            ++i;
        }
    }
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(storage.data()); }

    std::vector<std::vector<std::uint8_t>> data;

private:
    std::vector<std::max_align_t> storage;
};

// A test name from a case's description: its letters and digits, "_" for the rest.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    // Test names may hold only letters, digits and underscores, so "two planar buffers" becomes
    // two_planar_buffers.
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// A ring of 4-byte samples in two channels: a stereo frame is 8 bytes, so 4096 interleaved bytes
// make 512 frames.
std::shared_ptr<AudioState> stereoFloatState() {
    auto state = makeAudioState();
    state->ring.bytesPerSample = 4;
    state->ring.channels = 2;
    return state;
}

// The two stamps differ so the checks can tell that each lands in its own field of the slot.
const CMTime source = CMTimeMake(1000, 1);
const CMTime receipt = CMTimeMake(1005, 1);

struct PushCase {
    const char* name;
    std::vector<BufferList::Buffer> buffers;
    // published: whether the push adds a packet; error: the error word expected afterwards, where
    // 1 is what OverflowStopsPublishing checks as Ring::overflowError and 2 what
    // NullListAndZeroBytesPerSample checks as Ring::malformedError.
    bool published;
    std::int32_t error;
    // The ring before the push: packets already unread, and the error word.
    std::uint64_t unread = 0;
    std::int32_t errorBefore = Ring::noError;
};

void PrintTo(const PushCase& c, std::ostream* out) { *out << c.name; }

class RingPush : public testing::TestWithParam<PushCase> {};

TEST_P(RingPush, PublishesWellFormedBuffersOnly) {
    const PushCase& c = GetParam();
    auto state = stereoFloatState();
    // Setting only the write index leaves `unread` packets ahead of the fresh state's read index;
    // 128 of them fill the ring.
    state->ring.writeIndex.store(c.unread);
    state->ring.error.store(c.errorBefore);
    BufferList buffers(c.buffers);
    state->ring.push(buffers.list(), source, receipt);

    EXPECT_EQ(state->ring.error.load(), c.error);
    ASSERT_EQ(state->ring.writeIndex.load(), c.unread + (c.published ? 1u : 0u));
    if (!c.published) return;
    // The packet lands in the slot the old write index names, modulo the slot count.
    const Packet& slot = state->ring.slots[c.unread % Ring::slotCount];
    const std::size_t count = buffers.data.size();
    EXPECT_EQ(slot.bufferCount, count);
    // Buffers are packed back to back in the slot's data: two planar 2048-byte buffers sit at
    // offsets 0 and 2048.
    std::uint32_t offset = 0;
    for (std::size_t b = 0; b < count; ++b) {
        const AudioBuffer& buffer = buffers.list()->mBuffers[b];
        EXPECT_EQ(slot.bufferOffset[b], offset);
        EXPECT_EQ(slot.bufferChannels[b], buffer.mNumberChannels);
        EXPECT_EQ(std::memcmp(slot.data.data() + offset, buffer.mData, buffer.mDataByteSize), 0);
        offset += buffer.mDataByteSize;
    }
    const auto& first = buffers.list()->mBuffers[0];
    // Frames come from the first buffer: 4096 / (4 * 2) = 512 interleaved, 2048 / (4 * 1) = 512
    // planar.
    EXPECT_EQ(slot.frames, first.mDataByteSize / (4 * first.mNumberChannels));
    EXPECT_EQ(CMTimeCompare(slot.sourceStamp, source), 0);
    EXPECT_EQ(CMTimeCompare(slot.receiptStamp, receipt), 0);
}

// The cases set the rules: the channels must add up to the ring's two, in at most two buffers,
// with equal frame counts, whole frames, non-null data and no more than 65536 bytes in all (65544
// is one stereo frame too many); no buffers or zero frames are dropped without an error. Checks
// run in order: an earlier error word stays, an empty list comes before a full ring, a full ring
// before a malformed shape, the channel sum before the zero-frame drop. With 127 unread the push
// still fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingPush,
    testing::Values(PushCase{"interleaved stereo", {{2, 4096}}, true, 0},
                    PushCase{"two planar buffers", {{1, 2048}, {1, 2048}}, true, 0},
                    PushCase{"two planar buffers filling the slot", {{1, 32768}, {1, 32768}}, true, 0},
                    PushCase{"interleaved stereo filling the slot", {{2, 65536}}, true, 0},
                    PushCase{"three buffers", {{1, 64}, {1, 64}, {0, 64}}, false, 2},
                    PushCase{"channels adding up to three", {{1, 64}, {2, 128}}, false, 2},
                    PushCase{"one mono buffer on a stereo ring", {{1, 64}}, false, 2},
                    PushCase{"three channels in one buffer", {{3, 96}}, false, 2},
                    PushCase{"no channels", {{0, 0}}, false, 2},
                    PushCase{"zero frames everywhere", {{1, 0, true}, {1, 0, true}}, false, 0},
                    PushCase{"zero frames interleaved", {{2, 0}}, false, 0},
                    PushCase{"no buffers", {}, false, 0},
                    PushCase{"planar frame counts differ", {{1, 64}, {1, 68}}, false, 2},
                    PushCase{"size not whole frames", {{2, 100}}, false, 2},
                    PushCase{"oversized buffer", {{2, 65544}}, false, 2},
                    PushCase{"second buffer beyond the slot", {{1, 40000}, {1, 40000}}, false, 2},
                    PushCase{"null data", {{2, 64, true}}, false, 2},
                    PushCase{"null data in the second buffer", {{1, 64}, {1, 64, true}}, false, 2},
                    // The checks apply in order: the first that fails decides.
                    PushCase{"full ring before a malformed list", {{1, 64}, {1, 64}, {1, 64}}, false, 1, 128},
                    PushCase{"empty list before a full ring", {}, false, 0, 128},
                    PushCase{"earlier error before a full ring", {{2, 64}}, false, 2, 128, 2},
                    PushCase{"earlier error before a malformed list", {{3, 96}}, false, 4, 0, 4},
                    PushCase{"channel sum before the zero-frame drop", {{1, 0}}, false, 2},
                    PushCase{"the 128th unread packet fits", {{2, 64}}, true, 0, 127}),
    caseName<PushCase>);

// A null list is ignored without an error, while a ring of zero bytes per sample refuses even a
// well-formed list as malformed and publishes nothing.
TEST(Ring, NullListAndZeroBytesPerSample) {
    auto state = stereoFloatState();
    state->ring.push(nullptr, source, receipt);
    EXPECT_EQ(state->ring.error.load(), 0);
    state->ring.bytesPerSample = 0;
    BufferList buffers{{2, 64}};
    state->ring.push(buffers.list(), source, receipt);
    EXPECT_EQ(state->ring.error.load(), Ring::malformedError);
    EXPECT_EQ(state->ring.writeIndex.load(), 0u);
}

// 128 unread packets fill the ring; the next push ends the recording with error 1,
// and nothing is published afterwards even once the consumer has made room.
TEST(Ring, OverflowStopsPublishing) {
    auto state = stereoFloatState();
    BufferList buffers{{2, 64}};
    for (int i = 0; i < 128; ++i) state->ring.push(buffers.list(), source, receipt);
    EXPECT_EQ(state->ring.writeIndex.load(), 128u);
    EXPECT_EQ(state->ring.error.load(), 0);

    state->ring.push(buffers.list(), source, receipt);
    EXPECT_EQ(state->ring.writeIndex.load(), 128u);
    EXPECT_EQ(state->ring.error.load(), Ring::overflowError);

    // Moving the read index frees a slot, yet with the overflow word set the push still publishes
    // nothing.
    state->ring.readIndex.store(1);
    state->ring.push(buffers.list(), source, receipt);
    EXPECT_EQ(state->ring.writeIndex.load(), 128u);
    EXPECT_EQ(state->ring.error.load(), Ring::overflowError);
}

// Slots are reused modulo 128 as the consumer advances.
TEST(Ring, SlotsFollowTheWriteIndex) {
    auto state = stereoFloatState();
    for (std::uint32_t i = 0; i < 300; ++i) {
        // 8 * (i % 50 + 1) bytes are i % 50 + 1 stereo float frames, so each slot's frame count, 1
        // to 50, identifies the push.
        BufferList buffers{{2, 8 * (i % 50 + 1)}};
        state->ring.push(buffers.list(), CMTimeMake(i, 1), receipt);
        const Packet& slot = state->ring.slots[i % Ring::slotCount];
        ASSERT_EQ(state->ring.writeIndex.load(), i + 1);
        EXPECT_EQ(slot.frames, i % 50 + 1);
        EXPECT_EQ(slot.sourceStamp.value, static_cast<CMTimeValue>(i));
        // Consuming each packet at once keeps the ring from filling; 300 pushes wrap the 128 slots
        // more than twice.
        state->ring.readIndex.store(i + 1);
    }
    EXPECT_EQ(state->ring.error.load(), 0);
}

// Host time comes from seconds through nanoseconds; sample time is always flagged valid, host time
// only when asked, so a case can take the host clock away.
AudioTimeStamp hostStamp(double seconds, bool hostTimeValid = true) {
    AudioTimeStamp stamp;
    stamp.mHostTime = AudioConvertNanosToHostTime(static_cast<UInt64>(seconds * 1e9));
    stamp.mFlags = hostTimeValid ? kAudioTimeStampHostTimeValid | kAudioTimeStampSampleTimeValid
                                 : kAudioTimeStampSampleTimeValid;
    return stamp;
}

struct CallbackCase {
    const char* name;
    std::int32_t errorBefore;
    // changed is the state's flag before the call; the two HostValid fields say which stamp
    // carries a valid host time.
    bool changed;
    bool inputHostValid;
    bool nowHostValid;
    bool published;
    std::int32_t errorAfter;
};

void PrintTo(const CallbackCase& c, std::ostream* out) { *out << c.name; }

class CaptureIOCase : public testing::TestWithParam<CallbackCase> {};

TEST_P(CaptureIOCase, PublishesOrSetsTheErrorWord) {
    const CallbackCase& c = GetParam();
    auto state = stereoFloatState();
    state->ring.error.store(c.errorBefore);
    state->changed.store(c.changed);
    BufferList buffers{{2, 32}};
    // Eight floats, 32 bytes, are four interleaved stereo frames.
    const float samples[8] = {-1.0f, 1.0f, 0.5f, -0.5f, 0.25f, -0.25f, 0.0f, 0.125f};
    std::memcpy(buffers.data[0].data(), samples, sizeof samples);
    const AudioTimeStamp input = hostStamp(1000, c.inputHostValid);
    const AudioTimeStamp now = hostStamp(1005, c.nowHostValid);

    // Called as Core Audio calls it.
    const AudioDeviceIOProc proc = captureIO;
    // Arguments: device 7, now, input data, input time, no output, and the state as client data;
    // the procedure returns noErr in every case and leaves callbacksInFlight back at zero.
    EXPECT_EQ(proc(7, &now, buffers.list(), &input, nullptr, nullptr, state.get()), noErr);
    EXPECT_EQ(state->callbacksInFlight.load(), 0);
    EXPECT_EQ(state->ring.error.load(), c.errorAfter);
    ASSERT_EQ(state->ring.writeIndex.load(), c.published ? 1u : 0u);
    if (!c.published) return;
    const Packet& slot = state->ring.slots[0];
    EXPECT_EQ(slot.frames, 4u);
    EXPECT_EQ(std::memcmp(slot.data.data(), samples, sizeof samples), 0);
    // The source stamp comes from the input time and the receipt stamp from the current time, here
    // 1000 s and 1005 s.
    EXPECT_EQ(CMTimeCompare(slot.sourceStamp, CMTimeMake(1000, 1)), 0);
    EXPECT_EQ(CMTimeCompare(slot.receiptStamp, CMTimeMake(1005, 1)), 0);
}

// 4 is what the test below checks as Ring::clockError. A changed format sets 2 and an unusable
// clock 4, and either replaces an overflow; an unusable clock also replaces 2; with nothing wrong,
// an earlier 2 stays and nothing is published.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureIOCase,
    testing::Values(CallbackCase{"stamps", 0, false, true, true, true, 0},
                    CallbackCase{"input without host time", 0, false, false, true, false, 4},
                    CallbackCase{"now without host time", 0, false, true, false, false, 4},
                    CallbackCase{"changed", 0, true, true, true, false, 2},
                    CallbackCase{"changed replaces overflow", 1, true, true, true, false, 2},
                    CallbackCase{"unusable clock replaces overflow", 1, false, false, true, false, 4},
                    CallbackCase{"unusable clock replaces malformed", 2, false, true, false, false, 4},
                    CallbackCase{"earlier error keeps the word", 2, false, true, true, false, 2}),
    caseName<CallbackCase>);

// A null input time, or a host time of all ones, counts as an unusable clock just like a missing
// host-time flag.
TEST(CaptureIO, MissingOrOutOfRangeHostTimesAreUnusable) {
    auto state = stereoFloatState();
    BufferList buffers{{2, 32}};
    const AudioTimeStamp now = hostStamp(1005);
    EXPECT_EQ(captureIO(7, &now, buffers.list(), nullptr, nullptr, nullptr, state.get()), noErr);
    EXPECT_EQ(state->ring.error.load(), Ring::clockError);

    state->ring.error.store(0);
    AudioTimeStamp huge = hostStamp(1000);
    huge.mHostTime = ~UInt64{0};
    EXPECT_EQ(captureIO(7, &now, buffers.list(), &huge, nullptr, nullptr, state.get()), noErr);
    EXPECT_EQ(state->ring.error.load(), Ring::clockError);
    EXPECT_EQ(state->ring.writeIndex.load(), 0u);
}

TEST(CaptureIO, FormatListenerMarksTheStateChangedForGood) {
    auto state = stereoFloatState();
    const AudioObjectPropertyAddress address{fourCharCode("tfmt"), kAudioObjectPropertyScopeGlobal, 0};
    const AudioObjectPropertyListenerProc listener = audioChanged;
    EXPECT_EQ(listener(3, 1, &address, state.get()), noErr);
    EXPECT_TRUE(state->changed.load());
    EXPECT_EQ(state->callbacksInFlight.load(), 0);

    BufferList buffers{{2, 32}};
    const AudioTimeStamp input = hostStamp(1000);
    const AudioTimeStamp now = hostStamp(1005);
    // Both callbacks after the change set the malformed word and publish nothing, and the flag
    // stays set: the I/O path never clears it.
    for (int i = 0; i < 2; ++i) captureIO(7, &now, buffers.list(), &input, nullptr, nullptr, state.get());
    EXPECT_TRUE(state->changed.load());
    EXPECT_EQ(state->ring.error.load(), Ring::malformedError);
    EXPECT_EQ(state->ring.writeIndex.load(), 0u);
}

}  // namespace
