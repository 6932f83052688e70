/*
 * Maps a recogniser's running sample count to recording times through anchors kept in ascending
 * order. append adds an anchor only where a buffer does not continue the previous one, and timeOf
 * counts from the nearest anchor at or before a sample.
 */
#include "SampleTimeline.h"

#include <algorithm>

namespace speechframework {

void SampleTimeline::append(std::int64_t count, CMTime startTime) {
    // At 16 kHz, 1600 samples at 0 s and then a buffer at 0.1 s add no anchor, because
    // timeOf(1600) is 0.1 s; a third buffer at 0.5 s anchors sample 3200.
    if (anchors_.empty() || CMTimeCompare(timeOf(count_), startTime) != 0) anchors_.push_back(Anchor{count_, startTime});
    count_ += count;
}

CMTime SampleTimeline::timeOf(std::int64_t index) const {
    if (anchors_.empty()) return kCMTimeInvalid;
    auto after = std::upper_bound(anchors_.begin(), anchors_.end(), index,
                                  [](std::int64_t sample, const Anchor& anchor) { return sample < anchor.sample; });
    // A sample before the first anchor still left counts back from it.
    const Anchor& anchor = after == anchors_.begin() ? anchors_.front() : *std::prev(after);
    return CMTimeAdd(anchor.time, CMTimeMake(index - anchor.sample, sampleRate_));
}

// Keeps the anchor covering index, and always at least one anchor.
void SampleTimeline::forgetBefore(std::int64_t index) {
    while (anchors_.size() >= 2 && anchors_[1].sample <= index) anchors_.pop_front();
}

}  // namespace speechframework
