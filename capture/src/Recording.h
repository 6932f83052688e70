#pragma once
// What the recording's set-up and teardown (Capture.cpp) and its run loop
// (RunLoop.cpp) share: the recording's constant texts and sentences, the property
// addresses it reads and the reads of its source's properties.

#include <chrono>
#include <string_view>

#include <coreaudio/AudioHardware.h>

namespace capture {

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
// The real-time side's error word and changed flag.
inline constexpr std::string_view couldNotKeepUp =
    "Audio capture could not keep up. Recording stopped instead of silently dropping audio.";
inline constexpr std::string_view deviceOrFormatChanged =
    "The computer audio device or its format changed. Recording stopped to preserve audio; start a new recording.";
inline constexpr std::string_view unusableClock =
    "macOS did not provide a usable computer audio clock. Recording stopped to preserve timing; start a new "
    "recording.";
inline constexpr std::string_view invalidSilentBoundary = "Invalid silent timeline boundary.";
}  // namespace captureSentence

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

// Reads a fixed-size property of a recording's source: a nonzero status fails with
// the "read the computer audio source" sentence, another size with
// captureSentence::invalidSourceProperty.
AudioStreamBasicDescription readSourceFormat(AudioObjectID object, const AudioObjectPropertyAddress& address);
UInt32 readSourceFlag(AudioObjectID object, const AudioObjectPropertyAddress& address);

}  // namespace capture
