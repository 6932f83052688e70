// The reply writer: a reply that cannot be serialised ends the process with status 1
// and leaves standard output empty.

#include <calendar/TarnelCalendarHelper.h>

#include <foundation/Json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace calendar {
namespace {

using foundation::JsonArray;
using foundation::JsonObject;

struct UnserialisableCase {
    const char* name;
    JsonObject reply;
};

void PrintTo(const UnserialisableCase& test, std::ostream* out) { *out << test.name; }

class UnserialisableReply : public ::testing::TestWithParam<UnserialisableCase> {};

// Standard output goes to the death test's captured standard error, which must stay
// empty: the process ends with status 1 without writing a byte.
TEST_P(UnserialisableReply, ExitsWithStatusOneWritingNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) std::_Exit(2);
            TarnelCalendarHelper::emit(GetParam().reply);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "^$");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UnserialisableReply,
    ::testing::Values(
        UnserialisableCase{"InvalidUtf8InAString",
                           JsonObject{{"schemaVersion", 1},
                                      {"status", "ok"},
                                      {"calendars", JsonArray{JsonObject{{"id", "work"}, {"title", "Caf\xE9"}}}}}},
        UnserialisableCase{"NonFiniteNumber",
                           JsonObject{{"schemaVersion", 1}, {"status", "ok"}, {"startMs", std::nan("")}}}),
    [](const ::testing::TestParamInfo<UnserialisableCase>& info) { return info.param.name; });

}  // namespace
}  // namespace calendar
