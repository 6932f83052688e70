// The recording's run: the loop that drains the ring through the converter onto
// the timeline, watches the control channel and the error word, re-proves the
// source once a second and, when asked to, reports healthy silence; and the stop
// path that tears Core Audio down, drains what is left and writes `stopped`.

#include <chrono>
#include <cstdint>

#include <poll.h>
#include <unistd.h>

#include <capture/Applications.h>
#include <capture/Capture.h>
#include <capture/ControlChannel.h>
#include <capture/Failure.h>
#include <capture/Output.h>
#include <capture/Pcm16.h>
#include <capture/RecordEvents.h>
#include <capture/Timebase.h>

#include "Recording.h"
#include "Signals.h"

namespace capture {

namespace {

// Packets consumed in one pass of the loop at most (the ring's capacity).
constexpr int packetsPerPass = Ring::slotCount;
// How long one pass waits for the control channel.
constexpr std::chrono::milliseconds controlPollInterval{10};
// Time between two ticks.
constexpr std::chrono::milliseconds tickInterval{1000};

// Healthy-idle bounds, in output frames.
constexpr std::int64_t idleQuietFrames = outputSampleRate;         // more than a second beyond the last written frame
constexpr std::int64_t idleLookBackFrames = outputSampleRate / 4;  // atFrame lies a quarter second back
constexpr std::int64_t idleChainFrames = 2 * outputSampleRate;     // longest step between chained records

// True when the ring holds no unread packet (the consumer's view).
bool ringEmpty(const AudioState& state) {
    return state.ring.writeIndex.load(std::memory_order_acquire) ==
           state.ring.readIndex.load(std::memory_order_relaxed);
}

}  // namespace

void Capture::run() {
    emit(startedEvent(wallClockStartMs), recordBudget);
    if (interrupted) return stopRecording();
    auto deadline = std::chrono::steady_clock::now() + tickInterval;
    for (;;) {
        checkError();
        if (readStop(pendingControl)) break;
        for (int packet = 0; packet < packetsPerPass && !ringEmpty(*state); ++packet) {
            emitPacket();
            checkError();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            tick();
            deadline = std::chrono::steady_clock::now() + tickInterval;
        }
        // Nothing of this program is scheduled on a run loop (the listeners and the
        // I/O procedure run on Core Audio's own threads), so the pass waits only for
        // the control channel; a signal cuts the wait short.
        pollfd control{STDIN_FILENO, POLLIN, 0};
        ::poll(&control, 1, static_cast<int>(controlPollInterval.count()));
        if (interrupted) break;
    }
    stopRecording();
}

void Capture::tick() {
    if (options.bundleIdentifier && selectedApplicationPids(*options.bundleIdentifier) != initialPids)
        fail(captureSentence::applicationClosedOrRestarted);
    refreshProcesses();
    if (options.observeHealth) observeHealth();
}

// A record when the device runs, the format held, nothing is pending and more than
// a second has passed since the last written frame.
void Capture::observeHealth() {
    const bool chained = idleChain;
    idleChain = false;
    if (!running || stopped || !ioProc || device == 0 || tap == 0 || !ringEmpty(*state)) return;
    checkError();
    if (readSourceFlag(device, deviceAliveAddress) != 1) return;
    if (readSourceFlag(device, deviceRunningAddress) != 1) return;
    if (!sameStreamFormat(readSourceFormat(tap, tapFormatAddress), state->tapFormat)) return;
    const std::int64_t now = timeline.offset(hostClockNow(), CMTimeRoundingMethod::RoundHalfAwayFromZero);
    if (now < idleQuietFrames || now <= static_cast<std::int64_t>(timeline.nextFrame) + idleQuietFrames ||
        !ringEmpty(*state) || state->callbacksInFlight.load(std::memory_order_acquire) != 0)
        return;
    checkError();
    const auto atFrame = static_cast<std::uint64_t>(now - idleLookBackFrames);
    const bool continues = chained && atFrame >= lastIdleAtFrame &&
                           atFrame - lastIdleAtFrame <= static_cast<std::uint64_t>(idleChainFrames);
    emit(healthyIdleEvent(continues ? lastIdleAtFrame : atFrame, atFrame), recordBudget);
    idleChain = true;
    lastIdleAtFrame = atFrame;
}

void Capture::stopRecording() {
    const CMTime stopMarker = hostClockNow();
    stop();
    checkError();
    // Every packet captured before the device stopped is kept, even one received
    // after the stop request.
    while (!ringEmpty(*state)) emitPacket();
    converter.finish(
        [this](const Packet& chunk, const AudioStreamBasicDescription& format) { emitConverted(chunk, format); });
    emitSilenceUntil(timeline.end(stopMarker));
    emit(stoppedEvent(timeline.nextFrame, timeline.discardedPreStartFrames), recordBudget);
}

void Capture::checkError() const {
    switch (state->ring.error.load(std::memory_order_acquire)) {
    case Ring::noError:
        if (state->changed.load(std::memory_order_acquire)) fail(captureSentence::deviceOrFormatChanged);
        return;
    case Ring::overflowError:
        fail(captureSentence::couldNotKeepUp);
    case Ring::clockError:
        fail(captureSentence::unusableClock);
    default:  // malformed buffers or a format change (the only other value stored)
        fail(captureSentence::deviceOrFormatChanged);
    }
}

void Capture::emitPacket() {
    Ring& ring = state->ring;
    const std::uint64_t read = ring.readIndex.load(std::memory_order_relaxed);
    converter.accept(ring.slots[read % Ring::slotCount],
                     [this](const Packet& chunk, const AudioStreamBasicDescription& format) {
                         emitConverted(chunk, format);
                     });
    // The slot is free only once the whole packet has been converted and written.
    ring.readIndex.store(read + 1, std::memory_order_release);
}

void Capture::emitConverted(const Packet& chunk, const AudioStreamBasicDescription& format) {
    idleChain = false;
    const Timeline::Placement placement = timeline.target(chunk.sourceStamp, chunk.frames, chunk.receiptStamp);
    if (placement.trimmedFrames == chunk.frames) return;
    double peak = 0;
    pcm16Into(chunk, format, peak, placement.trimmedFrames, pcm);
    emitSilenceUntil(placement.startFrame);
    emit(audioEvent(pcm, peak, timeline.nextFrame), recordBudget);
    timeline.nextFrame += chunk.frames - placement.trimmedFrames;
}

void Capture::emitSilenceUntil(std::uint64_t target) {
    if (target > timelineEndFrame || target < timeline.nextFrame) fail(captureSentence::invalidSilentBoundary);
    if (target == timeline.nextFrame) return;
    // Silence is never written over a capture fault.
    checkError();
    emit(silenceEvent(timeline.nextFrame, target - timeline.nextFrame), recordBudget);
    timeline.nextFrame = target;
}

}  // namespace capture
