#include "RunLoop.h"

#include <poll.h>
#include <unistd.h>

#include "Applications.h"
#include "CaptureMain.h"
#include "ControlChannel.h"
#include "Failure.h"
#include "Output.h"
#include "RecordEvents.h"

namespace {

// The healthy-idle part of the tick: a record when the device runs, the format
// held, nothing is pending and more than a second has passed since the last
// written frame.
void observeHealth(Capture& capture) {
    const bool chained = capture.idleChain;
    capture.idleChain = false;
    AudioState& state = *capture.state;
    if (!capture.running || capture.stopped || !capture.ioProc || capture.device == 0 || capture.tap == 0 ||
        !ringEmpty(state))
        return;
    capture.checkError();
    if (readSourceFlag(capture.device, deviceAliveAddress) != 1) return;
    if (readSourceFlag(capture.device, deviceRunningAddress) != 1) return;
    if (!sameStreamFormat(readSourceFormat(capture.tap, tapFormatAddress), state.tapFormat)) return;
    const std::int64_t now = capture.timeline.offset(hostClockNow(), CMTimeRoundingMethod::RoundHalfAwayFromZero);
    if (now < idleQuietFrames || now <= static_cast<std::int64_t>(capture.timeline.nextFrame) + idleQuietFrames ||
        !ringEmpty(state) || state.callbacksInFlight.load(std::memory_order_acquire) != 0)
        return;
    capture.checkError();
    const auto atFrame = static_cast<std::uint64_t>(now - idleLookBackFrames);
    const bool continues = chained && atFrame >= capture.lastIdleAtFrame &&
                           atFrame - capture.lastIdleAtFrame <= static_cast<std::uint64_t>(idleChainFrames);
    emit(healthyIdleEvent(continues ? capture.lastIdleAtFrame : atFrame, atFrame), recordBudget);
    capture.idleChain = true;
    capture.lastIdleAtFrame = atFrame;
}

}  // namespace

bool ringEmpty(const AudioState& state) {
    return state.ring.writeIndex.load(std::memory_order_acquire) ==
           state.ring.readIndex.load(std::memory_order_relaxed);
}

void tick(Capture& capture, const RecordingOptions& options) {
    if (options.bundleIdentifier && selectedApplicationPids(*options.bundleIdentifier) != options.initialPids)
        fail(captureSentence::applicationClosedOrRestarted);
    capture.refreshProcesses();
    if (options.observeHealth) observeHealth(capture);
}

void runRecording(Capture& capture, std::string& pending, const RecordingOptions& options) {
    emit(startedEvent(capture.wallClockStartMs), recordBudget);
    if (interrupted) return stopRecording(capture);
    auto deadline = std::chrono::steady_clock::now() + tickInterval;
    for (;;) {
        capture.checkError();
        if (readStop(pending)) break;
        for (int packet = 0; packet < packetsPerPass && !ringEmpty(*capture.state); ++packet) {
            capture.emitPacket();
            capture.checkError();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            tick(capture, options);
            deadline = std::chrono::steady_clock::now() + tickInterval;
        }
        // Nothing of this program is scheduled on a run loop (the listeners and the
        // I/O procedure run on Core Audio's own threads), so the pass waits only for
        // the control channel; a signal cuts the wait short.
        pollfd control{STDIN_FILENO, POLLIN, 0};
        ::poll(&control, 1, static_cast<int>(controlPollInterval.count()));
        if (interrupted) break;
    }
    stopRecording(capture);
}

void stopRecording(Capture& capture) {
    const CMTime stopMarker = hostClockNow();
    capture.stop();
    capture.checkError();
    // Every packet captured before the device stopped is kept, even one received
    // after the stop request.
    while (!ringEmpty(*capture.state)) capture.emitPacket();
    capture.converter.finish(
        [&capture](const Packet& chunk, const AudioStreamBasicDescription& format) { capture.emitConverted(chunk, format); });
    capture.emitSilenceUntil(capture.timeline.end(stopMarker));
    emit(stoppedEvent(capture.timeline.nextFrame, capture.timeline.discardedPreStartFrames), recordBudget);
}
