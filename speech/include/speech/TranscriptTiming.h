#pragma once
// The times a recognition result's segment line carries: measured timing, where every
// run of the text that holds speech carries a sound, forward-moving time range, or the
// result's own range as a coarse fallback that never invents finer timing.
//
// Both functions are pure: every volatile or final revision of a result is timed
// afresh from its own text and range, and the two sources' results tasks call them
// at the same time.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <coremedia/CMTime.h>
#include <speechframework/RecognitionEngine.h>

namespace speech {

inline constexpr std::string_view invalidResultRangeSentence = "Apple returned an invalid transcription result range.";

// The timing sources a segment line names.
inline constexpr std::string_view measuredTimingSource = "speech-audio-range";
inline constexpr std::string_view resultRangeTimingSource = "result-range";

// One measured stretch of the result text: UTF-16 offsets into the text (end past the
// last unit, always after the start) and its time in whole milliseconds (start < end).
struct TranscriptTextRunTiming {
    std::int64_t textStart = 0;
    std::int64_t textEnd = 0;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    friend bool operator==(const TranscriptTextRunTiming&, const TranscriptTextRunTiming&) = default;
};

struct TranscriptTiming {
    std::int64_t startMs = 0;  // 0 <= startMs <= endMs <= seven days
    std::int64_t endMs = 0;
    std::string_view timingSource = resultRangeTimingSource;
    std::vector<TranscriptTextRunTiming> runs;  // in text order; empty exactly for the fallback
    friend bool operator==(const TranscriptTiming&, const TranscriptTiming&) = default;
};

// A range's start and end in milliseconds, not rounded.
struct TranscriptBounds {
    double startMs = 0;
    double endMs = 0;
};

// The range in milliseconds when it is valid, has numeric start, duration and end of
// timescale at least 1 and epoch 0, a duration that is not negative, and lies within
// [0, seven days]; nullopt otherwise.
std::optional<TranscriptBounds> transcriptBounds(CMTimeRange range);

// Milliseconds to the nearest whole one, halves away from zero.
std::int64_t wholeMilliseconds(double ms);

// The timing of one result: `text` is its attributed text as runs, `range` its time
// range. Throws SpeechFailure invalidResultRangeSentence when `range` has no bounds;
// unusable run ranges only select the fallback.
TranscriptTiming transcriptTiming(const std::vector<speechframework::TranscriptionRun>& text, CMTimeRange range);

}  // namespace speech
