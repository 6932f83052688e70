/*
 * Two Core Audio callbacks share one AudioState passed as client data. captureIO pushes each input
 * buffer into the ring, stamped with its source time and its receipt time on the host clock.
 * audioChanged raises the changed flag, after which captureIO stores a malformed error instead of
 * audio. Each callback raises callbacksInFlight on entry and lowers it on exit.
 */
#include <capture/CaptureIO.h>

#include <coreaudio/HostTime.h>
#include <coremedia/CMTime.h>

#include <capture/AudioState.h>
#include <capture/Timebase.h>

namespace capture {

namespace {

// The stamp's host time on the CoreMedia host clock; invalid without one.
CMTime hostClockTime(const AudioTimeStamp* stamp) noexcept {
    // A null stamp, or one without a valid host time, yields kCMTimeInvalid without reading
    // mHostTime.
    if (stamp == nullptr || (stamp->mFlags & kAudioTimeStampHostTimeValid) == 0) return kCMTimeInvalid;
    return CMClockMakeHostTimeFromSystemUnits(stamp->mHostTime);
}

}  // namespace

OSStatus captureIO(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList* inputData,
                   const AudioTimeStamp* inputTime, AudioBufferList*, const AudioTimeStamp*, void* clientData) noexcept {
    auto& state = *static_cast<AudioState*>(clientData);
    state.callbacksInFlight.fetch_add(1, std::memory_order_acq_rel);
    // Once a property change has been seen, every later buffer is refused and the ring carries
    // malformedError instead of audio.
    if (state.changed.load(std::memory_order_acquire)) {
        state.ring.error.store(Ring::malformedError, std::memory_order_release);
    } else {
        const CMTime source = hostClockTime(inputTime);
        const CMTime receipt = hostClockTime(now);
        // Both the buffer's input time and the callback's own time must be host-clock times;
        // otherwise nothing is pushed and clockError is recorded.
        if (isHostClockTime(source) && isHostClockTime(receipt))
            state.ring.push(inputData, source, receipt);
        else
            state.ring.error.store(Ring::clockError, std::memory_order_release);
    }
    state.callbacksInFlight.fetch_sub(1, std::memory_order_acq_rel);
    // noErr is returned on the error paths too; failures travel through ring.error.
    return noErr;
}

OSStatus audioChanged(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* clientData) noexcept {
    auto& state = *static_cast<AudioState*>(clientData);
    state.callbacksInFlight.fetch_add(1, std::memory_order_acq_rel);
    state.changed.store(true, std::memory_order_release);
    state.callbacksInFlight.fetch_sub(1, std::memory_order_acq_rel);
    return noErr;
}

}  // namespace capture
