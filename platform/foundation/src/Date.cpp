// ISO 8601 internet date-times with milliseconds, in UTC.

#include "foundation/Date.h"

#include <charconv>

namespace foundation {

namespace {

// Appends `value` (>= 0) with at least `width` digits.
void appendNumber(std::string& out, long long value, int width) {
    // 24 characters hold any long long, which needs at most 20 including a sign.
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    // Pads with leading zeros: 7 at width 2 becomes "07", and year 12345 at width 4 gets no
    // padding.
    for (auto length = end - digits; length < width; ++length) {
        out.push_back('0');
    }
    out.append(digits, end);
}

}  // namespace

std::int64_t millisecondsSince1970(std::chrono::system_clock::time_point time) {
    // Flooring makes a time half a millisecond before 1970 give -1, not 0.
    return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string iso8601WithFractionalSeconds(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Floor, not truncation: a time before 1970 keeps the millisecond it lies in.
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto day = floor<days>(milliseconds);
    const year_month_day date(day);
    // milliseconds minus its floored day is always in the range zero to 24 hours, so the clock
    // fields stay non-negative even before 1970.
    const hh_mm_ss<std::chrono::milliseconds> clock(milliseconds - day);

    std::string out;
    out.reserve(24);
    const int year = static_cast<int>(date.year());
    // A negative year is written as a sign and then its magnitude: year -44 gives "-0044".
    if (year < 0) {
        out.push_back('-');
    }
    appendNumber(out, year < 0 ? -static_cast<long long>(year) : year, 4);
    out.push_back('-');
    appendNumber(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('-');
    appendNumber(out, static_cast<unsigned>(date.day()), 2);
    out.push_back('T');
    appendNumber(out, clock.hours().count(), 2);
    out.push_back(':');
    appendNumber(out, clock.minutes().count(), 2);
    out.push_back(':');
    appendNumber(out, clock.seconds().count(), 2);
    out.push_back('.');
    // The remainder is in whole milliseconds, so exactly three digits, zero-padded: 5 ms gives
    // ".005".
    appendNumber(out, clock.subseconds().count(), 3);
    out.push_back('Z');
    return out;
}

}  // namespace foundation
