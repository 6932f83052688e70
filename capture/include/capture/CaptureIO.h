#pragma once
// The two Core Audio callbacks of a recording. Both run on Core Audio's threads
// with the AudioState as client data, touch nothing else, and are real-time safe:
// no allocation, lock, system call or exception.

#include <coreaudio/CoreAudioTypes.h>

namespace capture {

// The I/O procedure: publishes the input buffers as one ring packet stamped with the
// input time (source) and the "now" time (receipt), or sets the error word: 2 after a
// format change, 4 when either time stamp is not a usable host-clock time. Returns 0.
OSStatus captureIO(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* inputData,
                   const AudioTimeStamp* inputTime, AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                   void* clientData) noexcept;

// The listener of the tap's and the device's stream format: marks the state changed.
// Returns 0.
OSStatus audioChanged(AudioObjectID object, UInt32 addressCount, const AudioObjectPropertyAddress* addresses,
                      void* clientData) noexcept;

}  // namespace capture
