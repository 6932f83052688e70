#pragma once
// The segment line of one recognition result: its text, its span in whole
// milliseconds on the recording timeline and, where the speech was measured and the
// line stays small enough, the timing of each stretch of the text.
//
// The results task of a session numbers its segments: n starts at 0 and grows by one
// after each final result's line has been written, so the volatile results of an
// utterance and the final one that closes it share one id and the next utterance has
// the next. It calls segmentLine(source, n, result) for every result, writes the line
// through the program's writer, then advances n when result.isFinal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <foundation/Json.h>
#include <speech/AudioPacket.h>
#include <speechframework/RecognitionEngine.h>

namespace speech {

inline constexpr std::string_view invalidResultSentence = "Apple returned an invalid transcription result.";

// The longest result text in UTF-8 bytes.
inline constexpr std::size_t maximumSegmentTextBytes = 32768;
// The longest compact line that still carries its text runs.
inline constexpr std::size_t maximumLineBytesWithTextRuns = 122880;

// "microphone-0", "system-audio-3".
std::string segmentId(Source source, std::int64_t segmentNumber);

// The line {"type":"segment", "source", "id", "startMs", "endMs", "timingSource",
// "text", "isFinal"[, "textRuns"]} of `result`. Throws SpeechFailure: text over
// maximumSegmentTextBytes (invalidResultSentence), or a result range without bounds
// (invalidResultRangeSentence). The runs are left out when the compact line with them
// exceeds maximumLineBytesWithTextRuns; when that trial cannot serialise the line
// they stay, and the writer answers the failure.
foundation::JsonObject segmentLine(Source source, std::int64_t segmentNumber,
                                   const speechframework::TranscriptionResult& result);

}  // namespace speech
