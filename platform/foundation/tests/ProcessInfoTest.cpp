/*
 * Tests the process-information functions against a simulated machine held by the fixture. The
 * version numbers and version string follow the osVersion and osBuild in its machine record.
 * isOperatingSystemAtLeast compares versions component by component. Uptime is checked for units
 * and growth, and uuidString for its format and freshness.
 */
#include <foundation/ProcessInfo.h>

#include <harness/ScopedMachine.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace {

// Points this process's simulated Mac at a temporary machine for one test.
class ProcessInfoTest : public ::testing::Test {
protected:
    harness::ScopedMachine machine;
};

TEST_F(ProcessInfoTest, VersionOfTheDefaultMachine) {
    const foundation::OperatingSystemVersion version = foundation::operatingSystemVersion();
    EXPECT_EQ(version.majorVersion, 26);
    EXPECT_EQ(version.minorVersion, 0);
    EXPECT_EQ(version.patchVersion, 0);
    EXPECT_EQ(foundation::operatingSystemVersionString(), "Version 26.0 (Build 25A354)");
}

TEST_F(ProcessInfoTest, VersionTextFollowsTheMachine) {
    struct Case {
        const char* machineJson;
        const char* text;
        foundation::OperatingSystemVersion version;
    };
    // A missing patch reads as 0 and is left out of the string, even when written as "27.0.0"; a
    // missing osBuild falls back to the default build.
    const Case cases[] = {
        {R"({"osVersion": "26.1.2", "osBuild": "25B78"})", "Version 26.1.2 (Build 25B78)", {26, 1, 2}},
        {R"({"osVersion": "26.1", "osBuild": "25B5042k"})", "Version 26.1 (Build 25B5042k)", {26, 1, 0}},
        {R"({"osVersion": "27.0.0"})", "Version 27.0 (Build 25A354)", {27, 0, 0}},
    };
    // Each case overwrites the same record, so the third case shows the default build rather than
    // the previous case's build.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machineJson);
        machine.write("machine", c.machineJson);
        EXPECT_EQ(foundation::operatingSystemVersionString(), c.text);
        const auto version = foundation::operatingSystemVersion();
        EXPECT_EQ(version.majorVersion, c.version.majorVersion);
        EXPECT_EQ(version.minorVersion, c.version.minorVersion);
        EXPECT_EQ(version.patchVersion, c.version.patchVersion);
    }
}

TEST_F(ProcessInfoTest, AtLeastComparesEveryComponent) {
    machine.write("machine", R"({"osVersion": "26.1.2"})");
    EXPECT_TRUE(foundation::isOperatingSystemAtLeast({26, 0, 0}));
    EXPECT_TRUE(foundation::isOperatingSystemAtLeast({26, 1, 2}));
    EXPECT_TRUE(foundation::isOperatingSystemAtLeast({25, 9, 9}));
    EXPECT_FALSE(foundation::isOperatingSystemAtLeast({26, 1, 3}));
    EXPECT_FALSE(foundation::isOperatingSystemAtLeast({26, 2, 0}));
    EXPECT_FALSE(foundation::isOperatingSystemAtLeast({27, 0, 0}));
}

TEST(SystemUptime, MonotonicAndInSeconds) {
    const double first = foundation::systemUptime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double second = foundation::systemUptime();
    EXPECT_GT(first, 0.0);
    // The bounds are loose: just under the 20 ms sleep below, and under a minute above, which
    // rejects finer units such as microseconds.
    EXPECT_GE(second - first, 0.019);
    EXPECT_LT(second - first, 60.0);
}

TEST(Uuid, UpperCaseVersionFourAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = foundation::uuidString();
        ASSERT_EQ(uuid.size(), 36u) << uuid;
        for (std::size_t j = 0; j < uuid.size(); ++j) {
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                EXPECT_EQ(uuid[j], '-') << uuid;
            } else {
                EXPECT_TRUE((uuid[j] >= '0' && uuid[j] <= '9') || (uuid[j] >= 'A' && uuid[j] <= 'F')) << uuid;
            }
        }
        // Position 14 holds the version digit, and position 19 carries the variant bits, which
        // allow only 8, 9, A or B.
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
        EXPECT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
    }
}

}  // namespace
