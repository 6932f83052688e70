#pragma once
// Framing of standard input into lines: a line is the bytes up to a line feed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <speech/AudioPacket.h>

namespace speech {

// The longest line, without its line feed.
inline constexpr std::size_t maximumInputLineBytes = 393216;

inline constexpr std::string_view emptyLineSentence = "Empty transcription input line.";
inline constexpr std::string_view lineTooLargeSentence = "Transcription input line is too large.";
inline constexpr std::string_view partialLineSentence = "Transcription input ended in a partial JSON line.";

// What one chunk yields: the lines it completed, in order, each without its line
// feed, and the framing failure that came after them, if one did. The caller
// handles the lines first and raises the failure only if it is still reading: a
// stop message among the lines ends the input before the bad byte, however the
// pipe split the bytes.
struct FramedLines {
    std::vector<std::string> lines;
    std::optional<SpeechFailure> failure;
};

class LineDecoder {
public:
    // Feeds one chunk. After a failure the decoder stays failed: later chunks yield
    // no line and the same failure.
    FramedLines append(std::string_view chunk);

    // Declares the end of the input; throws SpeechFailure when a line is unfinished
    // (or the decoder has failed).
    void finish() const;

private:
    std::string pending_;  // the line not yet ended, at most maximumInputLineBytes
    std::optional<SpeechFailure> failure_;
};

}  // namespace speech
