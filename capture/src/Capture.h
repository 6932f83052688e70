#pragma once
// One recording: the verified source process, a private process tap, a private
// aggregate device that reads it, the two format listeners and the I/O procedure,
// built in a fixed order by `record` and torn down in the reverse order on every
// way out. The run loop (RunLoop.h) drives it once the device has started.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <coreaudio/AudioHardware.h>

#include "AudioState.h"
#include "ProcessIdentity.h"
#include "StereoConverter.h"
#include "Timeline.h"

inline constexpr std::string_view allSystemTapName = "Tarnel all computer audio";
inline constexpr std::string_view applicationTapName = "Tarnel selected application audio";
inline constexpr std::string_view privateDeviceName = "Tarnel private audio capture";

// How long teardown waits for Core Audio callbacks under way to return.
inline constexpr std::chrono::milliseconds callbackDrainTimeout{2000};

namespace captureSentence {
inline constexpr std::string_view applicationNotRunning =
    "The selected application is no longer running. Open it and select it again.";
inline constexpr std::string_view applicationNotSingle =
    "The selected application is unavailable or has multiple instances. Open one instance and select it again.";
inline constexpr std::string_view applicationChangedWhilePreparing =
    "The selected application changed while preparing capture. Select it again.";
inline constexpr std::string_view sourceUnverified =
    "macOS could not verify the recording source process. Try recording again.";
inline constexpr std::string_view invalidSourceProperty = "macOS returned an invalid computer audio source property.";
inline constexpr std::string_view notStereo = "macOS did not provide a stereo computer audio stream.";
inline constexpr std::string_view formatChangedWhilePreparing =
    "macOS changed the computer audio format while preparing capture. Try recording again.";
inline constexpr std::string_view cancelled = "Recording was cancelled.";
inline constexpr std::string_view hostClockUnavailable = "The recording host clock is unavailable.";
inline constexpr std::string_view hostExited = "Tarnel's recording host exited. Recording stopped.";
inline constexpr std::string_view applicationClosedOrRestarted =
    "The selected application closed or restarted. Recording stopped to preserve app-only capture. Start a new "
    "recording.";
inline constexpr std::string_view callbacksStillRunning =
    "macOS did not finish closing computer audio recording. Recording stopped.";
}  // namespace captureSentence

class Capture {
public:
    Capture(std::shared_ptr<AudioState> state, bool allSystem);
    // Tears down what is left (failures swallowed).
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Re-proves the source process and brings the tap's process list up to date:
    // the source's audio processes (for all computer audio, those of the host and of
    // this program, which the tap leaves out). Fails when the source is gone.
    void refreshProcesses();

    // The teardown, in the reverse order of set-up; does nothing the second time.
    // Every step runs; fails with the first problem in its report order.
    void stop();

    // Fails with the sentence of the real-time side's error word or changed flag.
    void checkError() const;
    // Consumes the ring packet at readIndex (the ring must not be empty).
    void emitPacket();
    // The converter's sink: places the chunk on the timeline and writes it.
    void emitConverted(const Packet& chunk, const AudioStreamBasicDescription& format);
    // Writes silence from the timeline's nextFrame up to `target`.
    void emitSilenceUntil(std::uint64_t target);

    // Fields in the order of their set-up.
    std::shared_ptr<AudioState> state;
    AudioObjectID tap = 0;     // 0 when none
    AudioObjectID device = 0;  // 0 when none
    std::optional<AudioDeviceIOProcID> ioProc;
    CATapDescription tapDescription;
    bool running = false;  // set just before the device is started
    bool stopped = false;  // set by the first stop
    bool allSystem = false;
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
};

// Keeps `state` alive until the process ends, for callbacks that may still run.
void retainCallbackState(const std::shared_ptr<AudioState>& state);

// The `record` command: records the application with `bundleIdentifier`, or all
// computer audio except the host's and this program's; returns after the
// `stopped` record, fails otherwise.
void record(std::optional<std::string> bundleIdentifier, bool allSystem, bool observeHealth);

// Property addresses of a recording.
inline constexpr AudioObjectPropertyAddress tapFormatAddress{kAudioTapPropertyFormat, kAudioObjectPropertyScopeGlobal,
                                                             kAudioObjectPropertyElementMain};
inline constexpr AudioObjectPropertyAddress deviceInputFormatAddress{
    kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput, kAudioObjectPropertyElementMain};
inline constexpr AudioObjectPropertyAddress tapDescriptionAddress{
    kAudioTapPropertyDescription, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
inline constexpr AudioObjectPropertyAddress deviceAliveAddress{
    kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
inline constexpr AudioObjectPropertyAddress deviceRunningAddress{
    kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};

// Whether two stream formats agree in everything the recording depends on: sample
// rate, format identifier, flags, bytes per frame, bits per channel and channels.
bool sameStreamFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b);

// The host clock's current time.
CMTime hostClockNow();

// Reads a fixed-size property of a recording's source: a nonzero status fails with
// the "read the computer audio source" sentence, another size with
// captureSentence::invalidSourceProperty.
AudioStreamBasicDescription readSourceFormat(AudioObjectID object, const AudioObjectPropertyAddress& address);
UInt32 readSourceFlag(AudioObjectID object, const AudioObjectPropertyAddress& address);
