/*
 * Builds the JSON records of a recording's event stream: `started`, `audio`, `silence`,
 * `healthy-idle` and `stopped`. The `started`, `audio` and `silence` builders check their
 * arguments against the timeline's limits and fail with a fixed sentence before building anything.
 * The `healthy-idle` and `stopped` builders take their values as given. Audio bytes are carried as
 * base64 text in the `data` member.
 */
#include <capture/RecordEvents.h>

#include <cmath>

#include <foundation/Base64.h>

#include <capture/Failure.h>

namespace capture {

foundation::JsonObject startedEvent(std::int64_t captureStartedAtMs) {
    // Compared unsigned, so a negative time is refused as well.
    if (static_cast<std::uint64_t>(captureStartedAtMs) > maxCaptureStartedAtMs) fail(invalidStartTimeSentence);
    // The channel count is fixed at 2 and the rate at outputSampleRate, whatever the source
    // delivered.
    return foundation::JsonObject{
        {"type", "started"},
        {"sampleRate", outputSampleRate},
        {"channels", 2},
        {"captureStartedAtMs", captureStartedAtMs},
    };
}

foundation::JsonObject audioEvent(std::span<const std::uint8_t> data, double peak, std::uint64_t startFrame) {
    const std::size_t bytes = data.size();
    // Only whole PCM16 frames are accepted, so a buffer that ends in a partial frame fails.
    if (bytes < 1 || bytes > maxAudioRecordBytes || bytes % pcm16FrameBytes != 0) fail(invalidAudioTimelineSentence);
    if (!std::isfinite(peak) || peak < 0 || peak > 1) fail(invalidAudioTimelineSentence);
    const std::uint64_t frames = bytes / pcm16FrameBytes;
    // The bound is checked by subtraction so that startFrame + frames cannot wrap; with startFrame
    // ten frames before timelineEndFrame, 10 frames pass and 11 fail.
    if (startFrame > timelineEndFrame || frames > timelineEndFrame - startFrame) fail(invalidAudioTimelineSentence);
    return foundation::JsonObject{
        {"type", "audio"},
        {"data", foundation::base64Encode(data)},
        {"peak", peak},
        {"startFrame", startFrame},
    };
}

foundation::JsonObject silenceEvent(std::uint64_t startFrame, std::uint64_t frames) {
    // Zero frames are refused, and the range is checked by subtraction as for audio so the silence
    // never runs past timelineEndFrame.
    if (startFrame > timelineEndFrame || frames < 1 || frames > timelineEndFrame - startFrame)
        fail(invalidSilentTimelineSentence);
    return foundation::JsonObject{
        {"type", "silence"},
        {"startFrame", startFrame},
        {"frames", frames},
    };
}

// The health flags are constants, so they hold only because the caller in the run loop emits this
// record after its own alive, running, format and drain checks.
foundation::JsonObject healthyIdleEvent(std::uint64_t startFrame, std::uint64_t atFrame) {
    return foundation::JsonObject{
        {"type", "healthy-idle"},     {"startFrame", startFrame},  {"atFrame", atFrame},
        {"deviceAlive", true},        {"deviceRunning", true},     {"formatUnchanged", true},
        {"ringDrained", true},        {"sourceVerified", true},
    };
}

foundation::JsonObject stoppedEvent(std::uint64_t totalFrames, std::uint64_t discardedPreStartFrames) {
    return foundation::JsonObject{
        {"type", "stopped"},
        {"totalFrames", totalFrames},
        {"discardedPreStartFrames", discardedPreStartFrames},
    };
}

}  // namespace capture
