// The system-audio timeline and its silence padding (see SystemAudioGap.h).

#include <speech/SystemAudioGap.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <speech/InputMessage.h>

namespace speech {

namespace {

using Clock = std::chrono::steady_clock;

// Every check here throws SpeechFailure, the exception type that StreamSession::triage hands to
// report as a process-wide failure.
[[noreturn]] void fail(std::string_view sentence) { throw SpeechFailure{std::string(sentence)}; }

// The data must hold whole int16 frames: a stereo packet needs a multiple of 4 bytes, so 6 bytes
// fail.
bool validForTimeline(const AudioPacket& packet) {
    const bool rateKnown = packet.sampleRate == 48000 || packet.sampleRate == 16000;
    const bool channelsKnown = packet.channels == 1 || packet.channels == 2;
    return std::isfinite(packet.startMs) && packet.startMs >= 0 && packet.startMs <= maximumStartMs && rateKnown &&
           channelsKnown && !packet.data.empty() && packet.data.size() % (static_cast<std::size_t>(packet.channels) * 2) == 0;
}

}  // namespace

// Places each system-audio packet on the 48 kHz timeline and returns the hole since the previous
// packet's end, if there is one. Microphone packets are not tracked.
std::optional<SystemAudioGap> SystemAudioGapPlanner::observe(const AudioPacket& packet) {
    if (packet.source == Source::microphone) return std::nullopt;
    if (!validForTimeline(packet)) fail(invalidSystemAudioSentence);

    const double exactFrame = packet.startMs * recordingFramesPerMs;
    const std::int64_t frame = std::llround(exactFrame);
    if (std::abs(exactFrame - static_cast<double>(frame)) > systemAudioStartToleranceFrames ||
        frame > recordingTimelineFrames) {
        fail(inexactSystemAudioTimestampSentence);
    }
    const std::int64_t ratio = 48000 / packet.sampleRate;
    // May end exactly at the last frame of the timeline, never after it.
    if ((recordingTimelineFrames - frame) / ratio < packet.frames()) fail(systemAudioPastTimelineSentence);
    const std::int64_t end = frame + ratio * packet.frames();

    if (!nextFrame || frame == *nextFrame) {
        nextFrame = end;
        return std::nullopt;
    }
    if (frame < *nextFrame) fail(overlappingAudioSentence);
    // For example, a previous end of 4800 and a packet at 5760 give a gap that starts at 4800 and
    // lasts 960 frames.
    const SystemAudioGap gap{*nextFrame, frame - *nextFrame};
    nextFrame = end;
    return gap;
}

// Converted pieces may leave holes but never start before the end of the last piece, which
// outputEnd tracks across calls.
void SystemAudioGapPlanner::validateOutput(const std::vector<ConvertedPiece>& pieces, Source source) {
    if (source == Source::microphone) return;
    std::optional<CMTime> end = outputEnd;
    for (const ConvertedPiece& piece : pieces) {
        if (end && CMTimeCompare(piece.startTime, *end) < 0) fail(convertedOverlapSentence);
        const auto rate = static_cast<CMTimeScale>(piece.buffer->format().sampleRate());
        end = CMTimeAdd(piece.startTime, CMTimeMake(piece.buffer->frameLength(), rate));
    }
    outputEnd = end;
}

// watch reads deadline_ and actions_, so both must be initialised before thread_ starts.
GapWatchdog::GapWatchdog(Clock::time_point deadline, GapWatchdogActions actions)
    : deadline_(deadline), actions_(std::move(actions)), thread_([this] { watch(); }) {}

GapWatchdog::~GapWatchdog() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void GapWatchdog::postpone(Clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        deadline_ = deadline;
    }
    changed_.notify_one();
}

void GapWatchdog::watch() {
    std::unique_lock lock(mutex_);
    while (!cancelled_) {
        // The watchdog fires only on a timeout that is still past the deadline as it now stands,
        // since postpone may have moved it. Cancellation and notifications just loop.
        if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && !cancelled_ &&
            Clock::now() >= deadline_) {
            lock.unlock();
            // Armed first: the record's write may block on a standard output that the
            // host no longer reads, and the process must end all the same.
            actions_.armExitWatchdog();
            actions_.writeErrorRecord(silentIntervalSentence);
            actions_.exit();
            return;
        }
    }
}

std::function<std::unique_ptr<GapDeadline>(Clock::time_point)> gapWatchdogs(GapWatchdogActions actions) {
    return [actions = std::move(actions)](Clock::time_point deadline) -> std::unique_ptr<GapDeadline> {
        return std::make_unique<GapWatchdog>(deadline, actions);
    };
}

// Returns false once the source has failed, whether that is seen before a piece or after send
// threw. A throw while the source is still healthy propagates.
bool sendPieces(const std::vector<ConvertedPiece>& pieces, const GapPaddingServices& services) {
    for (const ConvertedPiece& piece : pieces) {
        if (services.sourceFailed()) return false;
        try {
            services.send(piece);
        } catch (...) {
            // The session was cancelled because its recogniser failed: not our failure.
            if (services.sourceFailed()) return false;
            throw;
        }
    }
    return true;
}

void appendWithInternalGapPadding(const AudioPacket& packet, SystemAudioGapPlanner& planner, PCMConverter& converter,
                                  const GapPaddingServices& services) {
    if (const std::optional<SystemAudioGap> gap = planner.observe(packet)) {
        // The deadline is enforced twice: by the checks in the loop, and by the watchdog thread if
        // a send blocks past it.
        Clock::time_point deadline = services.now() + services.progressDeadline;
        const std::unique_ptr<GapDeadline> watchdog = services.startDeadline(deadline);
        // The buffer is built once at the largest span size; each span copies a prefix of channels
        // × 2 zero bytes per frame.
        const std::vector<std::uint8_t> silence(static_cast<std::size_t>(silentSpanFrames * packet.channels * 2), 0);
        const std::int64_t end = gap->startFrame + gap->frameCount;
        // Every exit from the loop, a throw included, cancels the watchdog with it.
        for (std::int64_t frame = gap->startFrame; frame < end;) {
            services.checkCancellation();
            if (services.now() >= deadline) fail(silentIntervalSentence);
            // Spans are 48 kHz, so their frames equal timeline frames. With spans of at most 1000
            // frames, a 2500-frame gap is sent as 1000, 1000 and 500.
            const std::int64_t frames = std::min(silentSpanFrames, end - frame);
            const AudioPacket span{
                Source::systemAudio, 48000, packet.channels, static_cast<double>(frame) / recordingFramesPerMs,
                std::vector<std::uint8_t>(silence.begin(), silence.begin() + frames * packet.channels * 2)};
            // Silence spans do not pass through observe, so nextFrame stays at the packet's end
            // that observe set.
            const std::vector<ConvertedPiece> pieces = converter.convert(span);
            planner.validateOutput(pieces, Source::systemAudio);
            // A failed source drops the rest of the gap and the packet itself.
            if (!sendPieces(pieces, services)) return;
            // A span handed on only after the deadline is no progress in time.
            if (services.now() >= deadline) fail(silentIntervalSentence);
            deadline = services.now() + services.progressDeadline;
            watchdog->postpone(deadline);
            frame += frames;
        }
    }
    services.checkCancellation();
    const std::vector<ConvertedPiece> pieces = converter.convert(packet);
    planner.validateOutput(pieces, packet.source);
    sendPieces(pieces, services);
}

}  // namespace speech
