#pragma once
// One recording: the verified source process, a private process tap, a private
// aggregate device that reads it, the two format listeners and the I/O procedure,
// built in a fixed order and torn down in the reverse order on every way out; and
// the record stream it writes while the device runs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <coreaudio/AudioHardware.h>

#include <capture/AudioState.h>
#include <capture/ProcessIdentity.h>
#include <capture/StereoConverter.h>
#include <capture/Timeline.h>

namespace capture {

// What the `record` command records.
struct RecordingOptions {
    // The selected application's bundle identifier; none records all computer
    // audio except the host's and this program's.
    std::optional<std::string> bundleIdentifier;
    // Write healthy-idle records while nothing is heard.
    bool observeHealth = false;

    bool allSystem() const { return !bundleIdentifier.has_value(); }
};

// The recording object. `setUp` builds the recording and starts the device, `run`
// writes the record stream until a stop is requested and ends it with `stopped`,
// `stop` is the teardown; the destructor tears down what is left on every other
// way out (its failures swallowed, another failure being on its way).
class Capture {
public:
    explicit Capture(RecordingOptions options, std::shared_ptr<AudioState> state = makeAudioState());
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Proves the source, makes the tap, the private device, the listeners and the
    // I/O procedure, takes the origin and starts the device. Fails when any step
    // does, or when a stop is requested before the device starts.
    void setUp();

    // Writes `started`, runs the loop until a stop is requested (a "stop" line, end
    // of standard input, SIGINT or SIGTERM) and then the stop path, which ends with
    // the `stopped` record. Fails otherwise.
    void run();

    // The teardown, in the reverse order of set-up; does nothing the second time.
    // Every step runs; fails with the first problem in its report order.
    void stop();

    // Re-proves the source process and brings the tap's process list up to date:
    // the source's audio processes (for all computer audio, those of the host and of
    // this program, which the tap leaves out). Fails when the source is gone.
    void refreshProcesses();

    // Fails with the sentence of the real-time side's error word or changed flag.
    void checkError() const;

    // Writes silence from the timeline's nextFrame up to `target`.
    void emitSilenceUntil(std::uint64_t target);

private:
    friend struct CaptureProbe;  // tests' view of the state

    // The once-a-second check: the application's instances, the source's identity
    // and audio processes, and (with observeHealth) the healthy-idle record.
    void tick();
    void observeHealth();
    // Teardown, drain of the ring and the converter, silence up to the stop moment,
    // and the `stopped` record.
    void stopRecording();
    // Consumes the ring packet at readIndex (the ring must not be empty).
    void emitPacket();
    // The converter's sink: places the chunk on the timeline and writes it.
    void emitConverted(const Packet& chunk, const AudioStreamBasicDescription& format);

    // Fields in the order of their set-up.
    RecordingOptions options;
    // The selected application's instances as taken at the very start of set-up.
    std::vector<std::int32_t> initialPids;
    std::shared_ptr<AudioState> state;
    AudioObjectID tap = 0;     // 0 when none
    AudioObjectID device = 0;  // 0 when none
    std::optional<AudioDeviceIOProcID> ioProc;
    CATapDescription tapDescription;
    bool running = false;  // set just before the device is started
    bool stopped = false;  // set by the first stop
    bool tapListenerAdded = false;
    bool deviceListenerAdded = false;
    ProcessIdentity sourceIdentity;  // the selected application, or the host
    ProcessIdentity ownIdentity;
    std::vector<AudioObjectID> processes;  // last given to the tap
    StereoConverter converter;
    std::int64_t wallClockStartMs = 0;
    Timeline timeline;
    // The last healthy-idle record's atFrame, and whether the last thing written was one.
    std::uint64_t lastIdleAtFrame = 0;
    bool idleChain = false;
    std::string pendingControl;     // what has arrived of the current control line
    std::vector<std::uint8_t> pcm;  // the chunk being written, its room kept from chunk to chunk
};

// Keeps `state` alive until the process ends, for callbacks that may still run.
void retainCallbackState(const std::shared_ptr<AudioState>& state);

}  // namespace capture
