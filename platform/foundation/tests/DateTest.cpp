/*
 * Checks that instants of the system clock format as fixed-shape ISO 8601 text with milliseconds
 * and convert to a millisecond count since 1970. The cases show that fractions are truncated and
 * that instants before 1970 are floored.
 */
#include <foundation/Date.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

TEST(Iso8601, InternetDateTimeWithMilliseconds) {
    // Each case holds an instant in microseconds, its expected text and its millisecond count.
    struct Case {
        long long microsecondsSince1970;
        const char* text;
        long long milliseconds;
    };
    // Worked example: -1,001 µs lies in the millisecond from -2,000 to -1,000. The count is
    // therefore -2, not -1 as truncation toward zero would give, and the text shows .998.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z", 0},
        {1'797'476'123'123'000, "2026-12-17T02:55:23.123Z", 1'797'476'123'123},
        {1'797'476'123'123'999, "2026-12-17T02:55:23.123Z", 1'797'476'123'123},  // truncated, not rounded
        {951'868'799'999'000, "2000-02-29T23:59:59.999Z", 951'868'799'999},
        {7'258'118'399'999'000, "2199-12-31T23:59:59.999Z", 7'258'118'399'999},
        // Before 1970 the millisecond is the one the instant lies in.
        {-1, "1969-12-31T23:59:59.999Z", -1},
        {-1'000, "1969-12-31T23:59:59.999Z", -1},
        {-1'001, "1969-12-31T23:59:59.998Z", -2},
        {-14'182'940'000'000, "1969-07-20T20:17:40.000Z", -14'182'940'000},
        {-2'208'988'800'000'000, "1900-01-01T00:00:00.000Z", -2'208'988'800'000},
    };
    for (const auto& c : cases) {
        // duration_cast is needed because the clock's tick need not be a microsecond.
        const system_clock::time_point time{std::chrono::duration_cast<system_clock::duration>(
            microseconds(c.microsecondsSince1970))};
        EXPECT_EQ(foundation::iso8601WithFractionalSeconds(time), c.text) << c.microsecondsSince1970;
        EXPECT_EQ(foundation::millisecondsSince1970(time), c.milliseconds) << c.microsecondsSince1970;
    }
}

TEST(Iso8601, NowHasTheFixedShape) {
    const std::string text = foundation::iso8601WithFractionalSeconds(system_clock::now());
    // 24 characters: a 10-character date, T, an 8-character time, a dot, three fraction digits and
    // Z.
    ASSERT_EQ(text.size(), 24u);
    for (const std::size_t i : {4u, 7u}) {
        EXPECT_EQ(text[i], '-');
    }
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text[13], ':');
    EXPECT_EQ(text[16], ':');
    EXPECT_EQ(text[19], '.');
    EXPECT_EQ(text[23], 'Z');
}

}  // namespace
