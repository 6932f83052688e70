// Segment lines (see SegmentLine.h).

#include <speech/SegmentLine.h>

#include <utility>

#include <speech/TranscriptTiming.h>

namespace speech {

namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

// Builds one textRuns entry: its id is "run-" plus its index in the timing's run list, textRange
// holds its offsets into the segment text, its meeting range is tagged with origin "recognizer",
// and confidence is always null.
JsonObject textRun(std::size_t index, const TranscriptTextRunTiming& run) {
    return JsonObject{
        {"id", "run-" + std::to_string(index)},
        {"textRange", JsonObject{{"start", run.textStart}, {"end", run.textEnd}}},
        {"timing", JsonObject{{"meetingRange", JsonObject{{"startMs", run.startMs}, {"endMs", run.endMs}}},
                              {"origin", "recognizer"}}},
        {"confidence", nullptr},
    };
}

}  // namespace

// Joins the source's wire value and the number with a hyphen; e.g. a wire value of "microphone"
// and number 7 give "microphone-7".
std::string segmentId(Source source, std::int64_t segmentNumber) {
    return std::string(wireValue(source)) + "-" + std::to_string(segmentNumber);
}

// Text is the runs joined in order, and an oversized result is refused before any timing work is
// done.
JsonObject segmentLine(Source source, std::int64_t segmentNumber, const speechframework::TranscriptionResult& result) {
    std::string text;
    for (const speechframework::TranscriptionRun& run : result.text) text += run.text;
    if (text.size() > maximumSegmentTextBytes) throw SpeechFailure{std::string(invalidResultSentence)};

    TranscriptTiming timing = transcriptTiming(result.text, result.range);
    JsonObject line{
        {"type", "segment"},
        {"source", wireValue(source)},
        {"id", segmentId(source, segmentNumber)},
        {"startMs", timing.startMs},
        {"endMs", timing.endMs},
        {"timingSource", timing.timingSource},
        {"text", std::move(text)},
        {"isFinal", result.isFinal},
    };
    // With no measured runs the line carries only the coarse bounds and never a textRuns field.
    if (timing.runs.empty()) return line;

    JsonArray runs;
    runs.reserve(timing.runs.size());
    for (std::size_t i = 0; i < timing.runs.size(); ++i) runs.emplace_back(textRun(i, timing.runs[i]));
    line.set("textRuns", std::move(runs));
    // If the line with its runs serializes past the cap, textRuns is dropped and the line still
    // has its full text and bounds. A JsonError from this trial is ignored, and the runs stay.
    try {
        // Key order does not change the compact length, so the unsorted trial measures
        // the line the writer will write.
        if (foundation::serializeJson(line).size() > maximumLineBytesWithTextRuns) line.erase("textRuns");
    } catch (const foundation::JsonError&) {
    }
    return line;
}

}  // namespace speech
