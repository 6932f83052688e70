// Transcript timing (see TranscriptTiming.h).

#include <speech/TranscriptTiming.h>

#include <cmath>
#include <string>

#include <foundation/Text.h>
#include <speech/AudioPacket.h>
#include <speech/InputMessage.h>

namespace speech {

namespace {

using speechframework::TranscriptionRun;

// A time whose milliseconds can be read plainly: numeric, a positive timescale, and
// on the recording's own epoch.
bool plainTime(CMTime time) { return CMTIME_IS_NUMERIC(time) && time.timescale >= 1 && time.epoch == 0; }

// A plain time's milliseconds, divided once so that a time of exactly n + 0.5 ms is
// not first rounded through its seconds to just below the half.
double milliseconds(CMTime time) { return static_cast<double>(time.value) * 1000.0 / time.timescale; }

// Speech content: some scalar that is neither white space, a line break nor
// punctuation. Letters, digits, symbols (an emoji, a currency sign) and combining
// marks all count.
bool holdsSpeech(std::string_view text) {
    for (char32_t scalar : foundation::scalars(text)) {
        if (!foundation::contains(foundation::CharacterSet::whitespacesAndNewlines, scalar) &&
            !foundation::contains(foundation::CharacterSet::punctuationCharacters, scalar)) {
            return true;
        }
    }
    return false;
}

TranscriptTiming fallback(const TranscriptBounds& result) {
    return TranscriptTiming{wholeMilliseconds(result.startMs), wholeMilliseconds(result.endMs), resultRangeTimingSource, {}};
}

}  // namespace

std::optional<TranscriptBounds> transcriptBounds(CMTimeRange range) {
    if (!CMTIMERANGE_IS_VALID(range) || !plainTime(range.start)) return std::nullopt;
    const double startMs = milliseconds(range.start);
    if (!std::isfinite(startMs) || !plainTime(range.duration)) return std::nullopt;
    const double durationMs = milliseconds(range.duration);
    if (!std::isfinite(durationMs) || durationMs < 0) return std::nullopt;
    const CMTime end = CMTimeRangeGetEnd(range);
    if (!plainTime(end)) return std::nullopt;
    const double endMs = milliseconds(end);
    if (!std::isfinite(endMs) || endMs > maximumStartMs || startMs > endMs || startMs < 0) return std::nullopt;
    return TranscriptBounds{startMs, endMs};
}

std::int64_t wholeMilliseconds(double ms) { return std::llround(ms); }

TranscriptTiming transcriptTiming(const std::vector<TranscriptionRun>& text, CMTimeRange range) {
    const std::optional<TranscriptBounds> result = transcriptBounds(range);
    if (!result) throw SpeechFailure{std::string(invalidResultRangeSentence)};

    std::int64_t offset = 0;  // UTF-16 units of the text walked so far
    std::vector<TranscriptTextRunTiming> runs;
    bool heardSpeech = false;
    std::optional<TranscriptBounds> first;     // the first accepted timed run
    std::optional<TranscriptBounds> previous;  // the last accepted timed run

    for (const TranscriptionRun& run : text) {
        const auto length = static_cast<std::int64_t>(foundation::utf16Length(run.text));
        const bool speech = holdsSpeech(run.text);
        heardSpeech = heardSpeech || speech;

        if (!run.hasTimeRange) {
            // One unmeasured word makes the whole text unmeasured; a space or a
            // comma without a time is simply not covered by any run.
            if (speech) return fallback(*result);
            offset += length;
            continue;
        }
        const std::optional<TranscriptBounds> bounds = transcriptBounds(run.timeRange);
        if (!bounds || bounds->endMs <= bounds->startMs) return fallback(*result);
        if (previous && (bounds->startMs < previous->startMs || bounds->endMs < previous->endMs)) {
            return fallback(*result);
        }
        if (speech) {
            const std::int64_t startMs = wholeMilliseconds(bounds->startMs);
            const std::int64_t endMs = wholeMilliseconds(bounds->endMs);
            if (endMs <= startMs) return fallback(*result);
            // Neighbours split only by some other attribute but timed alike are one run.
            if (!runs.empty() && runs.back().textEnd == offset && runs.back().startMs == startMs &&
                runs.back().endMs == endMs) {
                runs.back().textEnd = offset + length;
            } else {
                runs.push_back({offset, offset + length, startMs, endMs});
            }
        }
        // A timed run without speech still moves the segment's bounds.
        if (!first) first = bounds;
        previous = bounds;
        offset += length;
    }

    if (!heardSpeech) return fallback(*result);
    return TranscriptTiming{wholeMilliseconds(first->startMs), wholeMilliseconds(previous->endMs), measuredTimingSource,
                            std::move(runs)};
}

}  // namespace speech
