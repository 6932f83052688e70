/*
 * Splits a byte stream into newline-terminated lines, carrying an incomplete line across append
 * calls and latching the first framing failure. append returns the lines a chunk completes
 * together with any failure; once a failure is latched, every later call returns only that
 * failure. finish belongs at end of input and throws the latched failure, or the partial-line
 * sentence when bytes remain unterminated.
 */
#include <speech/LineDecoder.h>

#include <cstring>

namespace speech {

FramedLines LineDecoder::append(std::string_view chunk) {
    FramedLines framed;
    if (failure_) {
        framed.failure = failure_;
        return framed;
    }
    while (!chunk.empty()) {
        const void* found = std::memchr(chunk.data(), '\n', chunk.size());
        std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data()) : chunk.size();
        // The bytes before the line feed (or the chunk's end) join the pending line;
        // the first byte beyond the limit is where framing fails.
        if (end > maximumInputLineBytes - pending_.size()) {
            failure_ = SpeechFailure{std::string(lineTooLargeSentence)};
            break;
        }
        if (!found) {
            pending_.append(chunk);
            break;
        }
        // A line feed with nothing before it, in this chunk or in earlier ones, is an empty line
        // and fails.
        if (pending_.empty() && end == 0) {
            failure_ = SpeechFailure{std::string(emptyLineSentence)};
            break;
        }
        if (pending_.empty()) {
            // A line wholly inside this chunk is copied straight out without passing through
            // pending_.
            framed.lines.emplace_back(chunk.substr(0, end));
        } else {
            pending_.append(chunk.substr(0, end));
            framed.lines.push_back(std::move(pending_));
            pending_.clear();
        }
        // Also skips the line feed itself.
        chunk.remove_prefix(end + 1);
    }
    framed.failure = failure_;
    return framed;
}

// Leaves all state unchanged; it only reports what end of input means for the bytes seen so far.
void LineDecoder::finish() const {
    if (failure_) throw *failure_;
    if (!pending_.empty()) throw SpeechFailure{std::string(partialLineSentence)};
}

}  // namespace speech
