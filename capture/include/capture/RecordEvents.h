#pragma once
// The records of a recording's stream: `started`, `audio`, `silence`,
// `healthy-idle` and `stopped`. The builders of the first three check the
// record's bounds and refuse what the stream could not carry safely.

#include <cstdint>
#include <span>
#include <string_view>

#include <foundation/Json.h>

#include <capture/Timebase.h>

namespace capture {

// Latest wall-clock start accepted, in milliseconds since 1970 (the largest date
// a JavaScript host can represent).
inline constexpr std::uint64_t maxCaptureStartedAtMs = 8640000000000000;
// Largest PCM16 payload of one `audio` record, in bytes.
inline constexpr std::size_t maxAudioRecordBytes = 65536;
// Bytes of one frame of interleaved stereo PCM16.
inline constexpr std::size_t pcm16FrameBytes = 4;

inline constexpr std::string_view invalidStartTimeSentence =
    "The native recorder received an invalid session start time.";
inline constexpr std::string_view invalidAudioTimelineSentence =
    "The native recorder could not represent the audio timeline safely.";
inline constexpr std::string_view invalidSilentTimelineSentence =
    "The native recorder could not represent the silent timeline safely.";

// {"type":"started","sampleRate":48000,"channels":2,"captureStartedAtMs":...};
// fails unless 0 <= captureStartedAtMs <= maxCaptureStartedAtMs.
foundation::JsonObject startedEvent(std::int64_t captureStartedAtMs);

// {"type":"audio","data":base64,"peak":...,"startFrame":...} for interleaved stereo
// PCM16 `data` (1 to 65,536 bytes, whole frames), a peak in [0, 1], and frames that
// end within the timeline; fails otherwise.
foundation::JsonObject audioEvent(std::span<const std::uint8_t> data, double peak, std::uint64_t startFrame);

// {"type":"silence","startFrame":...,"frames":...}: at least one frame, ending
// within the timeline; fails otherwise.
foundation::JsonObject silenceEvent(std::uint64_t startFrame, std::uint64_t frames);

// {"type":"healthy-idle","startFrame":...,"atFrame":...} with the five health
// booleans, all true (the record is written only when every check held).
foundation::JsonObject healthyIdleEvent(std::uint64_t startFrame, std::uint64_t atFrame);

// {"type":"stopped","totalFrames":...,"discardedPreStartFrames":...}.
foundation::JsonObject stoppedEvent(std::uint64_t totalFrames, std::uint64_t discardedPreStartFrames);

}  // namespace capture
