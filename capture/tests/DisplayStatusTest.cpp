// The display-state rule and the display-status record over the simulated displays.

#include <string>

#include <gtest/gtest.h>
#include <harness/ScopedMachine.h>

#include <capture/DisplayStatus.h>

namespace {

using namespace capture;

struct StateCase {
    std::uint32_t online;
    std::uint32_t active;
    std::uint32_t asleep;
    std::string_view state;
};

// The rows pin down the rule as the expected states show it: any active display gives
// active-displays, no active display with every online display asleep gives all-displays-asleep,
// fewer asleep than online gives no-active-displays, all zeros give no-online-displays, and counts
// that cannot hold together are inconsistent: active above online, active plus asleep above online
// (2, 2, 1), asleep above online, or any count with none online.
TEST(DisplayStateTest, RuleTable) {
    const StateCase cases[] = {
        {2, 1, 1, "active-displays"},
        {1, 1, 0, "active-displays"},
        {1, 0, 1, "all-displays-asleep"},
        {3, 0, 3, "all-displays-asleep"},
        {1, 0, 0, "no-active-displays"},
        {2, 0, 1, "no-active-displays"},
        {0, 0, 0, "no-online-displays"},
        {1, 2, 0, "inconsistent"},  // more active than online
        {2, 2, 1, "inconsistent"},  // an asleep display counted active
        {1, 0, 2, "inconsistent"},  // more asleep than online
        {0, 1, 0, "inconsistent"},
        {0, 0, 1, "inconsistent"},
        {64, 64, 0, "active-displays"},
        {0xFFFFFFFFu, 0, 0xFFFFFFFFu, "all-displays-asleep"},
    };
    for (const StateCase& c : cases) {
        // The message prints the three counts so a failing row can be told apart from the others.
        EXPECT_EQ(displayState(c.online, c.active, c.asleep), c.state)
            << "(" << c.online << ", " << c.active << ", " << c.asleep << ")";
    }
}

// Points this process's simulated Mac at a temporary machine.
class SimulatedDisplays : public testing::Test {
protected:
    harness::ScopedMachine machine_;
};

// A fixed observation time makes observedAt in the record exact; its 123 ms show that the
// serialised timestamp keeps milliseconds.
const auto observedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1788586400123));

TEST_F(SimulatedDisplays, CountsOnlineActiveAndAsleep) {
    // Display 3 is offline and is counted nowhere; display 2 is online and asleep, so the counts
    // come out 2, 1, 1, which the rule table maps to active-displays.
    machine_.write("coregraphics", R"({"displays": [
        {"id": 1, "online": true, "active": true, "asleep": false},
        {"id": 2, "online": true, "active": false, "asleep": true},
        {"id": 3, "online": false, "active": false, "asleep": false}]})");
    // Comparing the serialised text checks the key order as well as the values.
    EXPECT_EQ(foundation::serializeJson(displayStatusRecord(observedAt)),
              R"({"type":"display-status","schemaVersion":1,"status":"ok","observedAt":"2026-09-05T05:33:20.123Z",)"
              R"("onlineDisplayCount":2,"activeDisplayCount":1,"asleepDisplayCount":1,"state":"active-displays"})");
}

// When a display query fails, the record has status error and names that query with its error code
// (negative codes included) in place of the counts and the state.
TEST_F(SimulatedDisplays, QueryFailuresNameTheQuery) {
    struct Case {
        const char* machine;
        const char* record;
    } cases[] = {
        {R"({"onlineDisplayListError": 1001})",
         R"({"type":"display-status","schemaVersion":1,"status":"error","observedAt":"2026-09-05T05:33:20.123Z",)"
         R"("query":"online","reason":"query-failed","errorCode":1001})"},
        {R"({"activeDisplayListError": -1})",
         R"({"type":"display-status","schemaVersion":1,"status":"error","observedAt":"2026-09-05T05:33:20.123Z",)"
         R"("query":"active","reason":"query-failed","errorCode":-1})"},
    };
    for (const Case& c : cases) {
        // Each case writes its own coregraphics description before the record is built, so only
        // that case's query fails.
        machine_.write("coregraphics", c.machine);
        EXPECT_EQ(foundation::serializeJson(displayStatusRecord(observedAt)), c.record);
    }
}

}  // namespace
