/*
 * Supplies the shared HAL test helpers. The fixture tracks spawned children and exposes the
 * machine's state file and call log. Builders produce JSON for process entries and aggregate
 * device descriptions, and thin wrappers read single properties. The recording I/O procedure, its
 * Recorder and the Chain together build tap → aggregate device → I/O procedure and tear it down in
 * reverse. Decoders turn recorded byte buffers back into samples by stream format. Cycles are
 * appended on the I/O thread under the Recorder's mutex and reach tests through waitForCycles and
 * snapshot.
 */
#include "HalTestSupport.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <coreaudio/HostTime.h>
#include <simulator/SimulatedMac.h>

// posix_spawn is handed this process's environment through the POSIX environ variable.
extern char** environ;

namespace coreaudio::testing {

void HalTest::TearDown() {
    // The list is copied first because endChild erases entries from children_ while the loop runs.
    const std::vector<pid_t> children = children_;  // endChild edits the list
    for (pid_t child : children) endChild(child);
}

void HalTest::writeState(const JsonObject& state) { simulator::writeState("coreaudio", JsonValue(state)); }

// The child sleeps 120 seconds, long enough to outlive a test. TearDown kills it.
pid_t HalTest::spawnChild() {
    pid_t pid = 0;
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "120";
    char* argv[] = {sleepPath, seconds, nullptr};
    EXPECT_EQ(posix_spawn(&pid, sleepPath, nullptr, nullptr, argv, environ), 0);
    children_.push_back(pid);
    return pid;
}

// With reap false, the child is signalled but stays in the list, so TearDown sends the signal
// again and reaps it.
void HalTest::endChild(pid_t pid, bool reap) {
    kill(pid, SIGKILL);
    if (reap) {
        // waitpid is retried only when a signal interrupts it. Any other failure ends the wait.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        std::erase(children_, pid);
    }
}

std::vector<JsonObject> HalTest::logEntries() const {
    std::vector<JsonObject> entries;
    // The log holds one JSON object per line. A missing log yields no entries.
    std::ifstream log(root_ / "coreaudio.log");
    std::string line;
    while (std::getline(log, line)) entries.push_back(foundation::parseJson(line).asObject());
    return entries;
}

JsonObject tone(pid_t pid, double frequency, double amplitude, const char* channel) {
    return JsonObject{{"pid", static_cast<int>(pid)},
                      {"plays", JsonObject{{"type", "tone"},
                                           {"frequency", frequency},
                                           {"amplitude", amplitude},
                                           {"channel", channel}}}};
}

JsonObject silent(pid_t pid) { return JsonObject{{"pid", static_cast<int>(pid)}}; }

// An empty deviceUid becomes "test." plus the tap UID, which Chain::open relies on and
// UidsAreUnique reproduces.
JsonObject aggregateDescription(const std::string& tapUid, const std::string& deviceUid) {
    return JsonObject{
        {kAudioAggregateDeviceNameKey, "Tarnel private audio capture"},
        {kAudioAggregateDeviceUIDKey, deviceUid.empty() ? "test." + tapUid : deviceUid},
        {kAudioAggregateDeviceIsPrivateKey, true},
        {kAudioAggregateDeviceIsStackedKey, false},
        {kAudioAggregateDeviceTapAutoStartKey, false},
        {kAudioAggregateDeviceSubDeviceListKey, JsonArray{}},
        {kAudioAggregateDeviceTapListKey,
         JsonArray{JsonObject{{kAudioSubTapUIDKey, tapUid}, {kAudioSubTapDriftCompensationKey, true}}}}};
}

// The list is read in two steps, size first and then data. For example, a size of 8 makes room for
// two IDs.
OSStatus processList(std::vector<AudioObjectID>& out) {
    const AudioObjectPropertyAddress address{kAudioHardwarePropertyProcessObjectList, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    OSStatus status = AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size);
    if (status != noErr) return status;
    out.assign(size / sizeof(AudioObjectID), 0);
    status = AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, out.data());
    // The vector is trimmed to the size the data call wrote back, since a list answers only what
    // it has.
    out.resize(size / sizeof(AudioObjectID));
    return status;
}

OSStatus processPid(AudioObjectID process, pid_t& out) {
    const AudioObjectPropertyAddress address{kAudioProcessPropertyPID, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    UInt32 size = sizeof(out);
    return AudioObjectGetPropertyData(process, &address, 0, nullptr, &size, &out);
}

OSStatus streamFormat(AudioObjectID object, AudioObjectPropertySelector selector, AudioStreamBasicDescription& out) {
    // A tap-reading device has only an input stream, so its stream format is read in the input
    // scope. Every other selector uses the global scope.
    const AudioObjectPropertyAddress address{
        selector, selector == kAudioDevicePropertyStreamFormat ? kAudioObjectPropertyScopeInput
                                                               : kAudioObjectPropertyScopeGlobal,
        kAudioObjectPropertyElementMain};
    UInt32 size = sizeof(out);
    const OSStatus status = AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &out);
    // A successful read must fill the whole struct.
    EXPECT_TRUE(status != noErr || size == sizeof(out));
    return status;
}

OSStatus flag(AudioObjectID device, AudioObjectPropertySelector selector, UInt32& out) {
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    UInt32 size = sizeof(out);
    return AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &out);
}

// Returns false when the timeout passes before count cycles have arrived.
bool Recorder::waitForCycles(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, timeout, [&] { return cycles.size() >= count; });
}

// A copy is taken under the lock because the I/O thread may be appending at the same time.
std::vector<Cycle> Recorder::snapshot() {
    std::lock_guard lock(mutex);
    return cycles;
}

// Runs on the I/O thread. inFlight counts the calls currently inside, so a test can tell whether
// one is still running.
OSStatus recordingIO(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* input,
                     const AudioTimeStamp* inputTime, AudioBufferList* output, const AudioTimeStamp* outputTime,
                     void* clientData) {
    auto* recorder = static_cast<Recorder*>(clientData);
    recorder->inFlight.fetch_add(1);
    // The host-clock conversion is the point where a stall armed for this invocation blocks the
    // I/O thread.
    if (recorder->asksHostClock.load()) (void)CMClockMakeHostTimeFromSystemUnits(now->mHostTime);
    Cycle cycle;
    cycle.device = device;
    cycle.now = *now;
    cycle.input = *inputTime;
    cycle.output = *outputTime;
    cycle.outputBuffers = output->mNumberBuffers;
    // Each input buffer's bytes and channel count are copied, so the cycle keeps them after the
    // call returns.
    for (UInt32 i = 0; i < input->mNumberBuffers; ++i) {
        const AudioBuffer& buffer = input->mBuffers[i];
        const auto* bytes = static_cast<const unsigned char*>(buffer.mData);
        cycle.buffers.emplace_back(bytes, bytes + buffer.mDataByteSize);
        cycle.bufferChannels.push_back(buffer.mNumberChannels);
    }
    {
        std::lock_guard lock(recorder->mutex);
        recorder->cycles.push_back(std::move(cycle));
    }
    // Waiters are notified after the lock is released, once the cycle is already in the list.
    recorder->arrived.notify_all();
    // The count drops only after the cycle is visible to waiters.
    recorder->inFlight.fetch_sub(1);
    return noErr;
}

// The steps stop at the first failure. Objects already made keep their IDs, so close() removes
// exactly those.
OSStatus Chain::open() {
    OSStatus status = AudioHardwareCreateProcessTap(&description_, &tap);
    if (status != noErr) return status;
    const JsonObject aggregate = aggregateDescription(description_.UUID);
    status = AudioHardwareCreateAggregateDevice(&aggregate, &device);
    if (status != noErr) return status;
    return AudioDeviceCreateIOProcID(device, recordingIO, &recorder, &proc);
}

OSStatus Chain::start() {
    const OSStatus status = AudioDeviceStart(device, proc);
    // running records whether close() must stop the device.
    running = status == noErr;
    return status;
}

// Each object is released in reverse order of creation and its member is reset. A second close,
// such as from the destructor, then does nothing.
void Chain::close() {
    if (running) {
        EXPECT_EQ(AudioDeviceStop(device, proc), noErr);
    }
    running = false;
    if (proc != nullptr) {
        EXPECT_EQ(AudioDeviceDestroyIOProcID(device, proc), noErr);
    }
    proc = nullptr;
    if (device != 0) {
        EXPECT_EQ(AudioHardwareDestroyAggregateDevice(device), noErr);
    }
    device = 0;
    if (tap != 0) {
        EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), noErr);
    }
    tap = 0;
}

// The frame count is the first buffer's size divided by the bytes per frame. For example, 4096
// bytes of interleaved stereo float32 (8 bytes a frame) hold 512 frames.
std::size_t framesIn(const Cycle& cycle, const AudioStreamBasicDescription& format) {
    if (cycle.buffers.empty() || format.mBytesPerFrame == 0) return 0;
    return cycle.buffers[0].size() / format.mBytesPerFrame;
}

// In an interleaved format the offset is (frame × channels + channel) × sample bytes, so frame 3,
// channel 1 of stereo float32 starts at byte 28. In a planar format each channel has its own
// buffer and the offset is frame × sample bytes.
double sampleAt(const Cycle& cycle, const AudioStreamBasicDescription& format, std::size_t frame,
                std::size_t channel) {
    const std::size_t bytes = format.mBitsPerChannel / 8;
    const bool planar = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const std::vector<unsigned char>& buffer = cycle.buffers.at(planar ? channel : 0);
    const unsigned char* at =
        buffer.data() + (planar ? frame * bytes : (frame * format.mChannelsPerFrame + channel) * bytes);
    // A float sample is a 4-byte float. Any other float width is read as an 8-byte double.
    if (format.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (bytes == 4) {
            float value;
            std::memcpy(&value, at, 4);
            return value;
        }
        double value;
        std::memcpy(&value, at, 8);
        return value;
    }
    // An integer sample is read little-endian, sign-extended and scaled into [-1, 1). With 16
    // bits, sign is 32768 and the bytes FF FF give 65535, then -1, then -1/32768.
    std::int64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<std::int64_t>(at[i]) << (8 * i);
    const std::int64_t sign = std::int64_t{1} << (8 * bytes - 1);
    if (value & sign) value -= sign * 2;
    return static_cast<double>(value) / static_cast<double>(sign);
}

std::vector<double> channelOf(const std::vector<Cycle>& cycles, const AudioStreamBasicDescription& format,
                              std::size_t channel) {
    std::vector<double> samples;
    for (const Cycle& cycle : cycles) {
        for (std::size_t frame = 0; frame < framesIn(cycle, format); ++frame) {
            samples.push_back(sampleAt(cycle, format, frame, channel));
        }
    }
    return samples;
}

// The code's bytes are emitted most significant first, one character each.
std::string fourChars(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xFF);
    return text;
}

}  // namespace coreaudio::testing
