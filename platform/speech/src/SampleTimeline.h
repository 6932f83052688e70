#pragma once
// Where the samples a recogniser has counted lie on the recording timeline.
//
// A recogniser counts the samples it was given from its own start, without regard to
// the buffers they came in; the buffers carry their start times. Where a buffer
// starts exactly where the samples before it end, the count runs on; where it starts
// elsewhere (a gap in the timeline, or an overlap), the timeline gets a new anchor at
// that sample. A sample's time is its anchor's time plus its distance from the anchor,
// exactly (CMTime arithmetic, no floating point).

#include <cstdint>
#include <deque>

#include <coremedia/CMTime.h>

namespace speechframework {

class SampleTimeline {
public:
    explicit SampleTimeline(CMTimeScale sampleRate) : sampleRate_(sampleRate) {}

    // The next `count` samples begin at `startTime`.
    void append(std::int64_t count, CMTime startTime);
    // The time of sample `index` (counted from the first appended; an index at or past
    // the end continues the last anchor). Invalid before anything was appended.
    CMTime timeOf(std::int64_t index) const;
    // The samples before `index` will not be asked for again.
    void forgetBefore(std::int64_t index);

    std::int64_t sampleCount() const { return count_; }

private:
    struct Anchor {
        std::int64_t sample;
        CMTime time;
    };

    CMTimeScale sampleRate_;
    std::deque<Anchor> anchors_;  // ascending by sample
    std::int64_t count_ = 0;
};

}  // namespace speechframework
