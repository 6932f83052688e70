// Where counted samples lie on the recording timeline: exactly, across buffers that
// continue each other, gaps, overlaps and timescales.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "SampleTimeline.h"

namespace speechframework {
namespace {

// A buffer is a count of samples appended together with the time of its first sample.
struct Buffer {
    std::int64_t samples;
    CMTime start;
};

// A probe is a sample index paired with the exact time it is expected to have.
struct Probe {
    std::int64_t sample;
    CMTime time;
};

TEST(SampleTimeline, GivesEachSampleItsExactTime) {
    struct Case {
        const char* name;
        std::vector<Buffer> buffers;
        std::vector<Probe> probes;
    };
    // ContiguousBuffers: 1600 samples from 5 s end at 5.1 s, where the next buffer starts; sample
    // 1707 is 10 past the third anchor (81697/16000), which gives 81707/16000. GapInTheTimeline:
    // sample 2400 is 800 past the anchor at 3 s, which gives 3.05 s. OverlapGoesBack: sample 1600
    // is put back at 10.05 s, although the first buffer reaches 10.1 s. SystemAudioFramesAt48kHz:
    // one 16 kHz sample equals 3/48000 s, so sample 3199 lands at 148801 + 1599·3 = 153598.
    const Case cases[] = {
        {"ContiguousBuffers",
         {{1600, CMTimeMake(5000, 1000)}, {97, CMTimeMake(5100, 1000)}, {10, CMTimeMake(81697, 16000)}},
         {{0, CMTimeMake(5000, 1000)}, {1600, CMTimeMake(5100, 1000)}, {1697, CMTimeMake(81697, 16000)},
          {1707, CMTimeMake(81707, 16000)}}},
        {"GapInTheTimeline",
         {{1600, CMTimeMake(0, 1)}, {1600, CMTimeMake(3, 1)}},
         {{1599, CMTimeMake(1599, 16000)}, {1600, CMTimeMake(3, 1)}, {2400, CMTimeMake(3050, 1000)}}},
        {"OverlapGoesBack",
         {{1600, CMTimeMake(10, 1)}, {1600, CMTimeMake(10050, 1000)}},
         {{800, CMTimeMake(10050, 1000)}, {1600, CMTimeMake(10050, 1000)}, {3200, CMTimeMake(10150, 1000)}}},
        {"SystemAudioFramesAt48kHz",
         {{1600, CMTimeMake(144001, 48000)}, {1600, CMTimeMake(148801, 48000)}},
         {{1, CMTimeMake(144004, 48000)}, {3199, CMTimeMake(153598, 48000)}}},
        {"PastTheEndContinuesTheLastBuffer",
         {{160, CMTimeMake(2, 1)}},
         {{320, CMTimeMake(2020, 1000)}}},
    };
    for (const Case& c : cases) {
        SampleTimeline timeline(16000);
        for (const Buffer& buffer : c.buffers) timeline.append(buffer.samples, buffer.start);
        for (const Probe& probe : c.probes) {
            CMTime time = timeline.timeOf(probe.sample);
            EXPECT_EQ(CMTimeCompare(time, probe.time), 0)
                << c.name << ": sample " << probe.sample << " at " << CMTimeGetSeconds(time) << " s";
            // The times must be exact rationals, not rounded to fit a timescale.
            EXPECT_FALSE(CMTIME_HAS_BEEN_ROUNDED(time)) << c.name;
        }
    }
}

TEST(SampleTimeline, ForgettingKeepsTheTimesOfLaterSamples) {
    SampleTimeline timeline(16000);
    timeline.append(1600, CMTimeMake(0, 1));
    timeline.append(1600, CMTimeMake(5, 1));
    timeline.append(1600, CMTimeMake(9, 1));
    // Samples before 3300 are forgotten, which drops the first two anchors but keeps the one at
    // sample 3200.
    timeline.forgetBefore(3300);
    // Sample 3360 is 160 samples past the 9 s anchor, which gives 9.01 s.
    EXPECT_EQ(CMTimeCompare(timeline.timeOf(3360), CMTimeMake(9010, 1000)), 0);
    EXPECT_EQ(CMTimeCompare(timeline.timeOf(3199), CMTimeMake(9 * 16000 - 1, 16000)), 0)
        << "a sample before the first anchor left counts back from it";
    // Forgetting leaves the running count of appended samples unchanged.
    EXPECT_EQ(timeline.sampleCount(), 4800);
}

}  // namespace
}  // namespace speechframework
