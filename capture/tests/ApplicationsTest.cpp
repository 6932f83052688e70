// Which running applications can be selected, their pids and the `sources` record.

#include <string>

#include <gtest/gtest.h>
#include <harness/ScopedMachine.h>

#include <capture/Applications.h>

namespace {

using namespace capture;

// Each test starts from a fresh machine_; the applications it sees are the JSON written to it
// under "appkit".
class SimulatedApplications : public testing::Test {
protected:
    harness::ScopedMachine machine_;
};

TEST_F(SimulatedApplications, NoneOnAMachineWithoutApplications) {
    EXPECT_TRUE(runningApplications().empty());
    // With no applications the record still carries an empty sources array.
    EXPECT_EQ(foundation::serializeJson(sourcesRecord(runningApplications())), R"({"type":"sources","sources":[]})");
}

// Kept, in enumeration order: 300, the Electron helper 310, 311 and 312. Dropped: accessory or
// prohibited policy, terminated, a missing or empty bundle identifier, and the identifiers 306 to
// 309.
TEST_F(SimulatedApplications, KeepsOnlySelectableApplicationsInOrder) {
    machine_.write("appkit", R"({"runningApplications": [
        {"bundleIdentifier": "com.example.zoom", "localizedName": "Zoom", "processIdentifier": 300},
        {"bundleIdentifier": "com.example.agent", "activationPolicy": "accessory", "processIdentifier": 301},
        {"bundleIdentifier": "com.example.daemon", "activationPolicy": "prohibited", "processIdentifier": 302},
        {"bundleIdentifier": "com.example.gone", "terminated": true, "processIdentifier": 303},
        {"localizedName": "Unbundled", "processIdentifier": 304},
        {"bundleIdentifier": "", "processIdentifier": 305},
        {"bundleIdentifier": "com.tarnel.desktop", "processIdentifier": 306},
        {"bundleIdentifier": "com.tarnel.desktop.helper", "processIdentifier": 307},
        {"bundleIdentifier": "com.tarnel.ovrelle.desktop", "processIdentifier": 308},
        {"bundleIdentifier": "com.github.Electron", "processIdentifier": 309},
        {"bundleIdentifier": "com.github.Electron.helper", "processIdentifier": 310},
        {"bundleIdentifier": "com.tarnel.other", "processIdentifier": 311},
        {"bundleIdentifier": "com.example.meet", "localizedName": "Meet", "processIdentifier": 312}]})");
    std::vector<pid_t> pids;
    for (const auto& application : runningApplications()) pids.push_back(application.processIdentifier);
    // The development shell is excluded by its exact identifier only; other
    // identifiers under the maker's prefix are not the host's.
    EXPECT_EQ(pids, (std::vector<pid_t>{300, 310, 311, 312}));
}

// Matching is exact and case-sensitive, terminated applications are skipped, and pids come out
// ascending even though 97 is enumerated after 912.
TEST_F(SimulatedApplications, SelectedPidsAreExactMatchesAscending) {
    machine_.write("appkit", R"({"runningApplications": [
        {"bundleIdentifier": "com.example.meet", "processIdentifier": 912},
        {"bundleIdentifier": "com.example.meeting", "processIdentifier": 913},
        {"bundleIdentifier": "com.example.Meet", "processIdentifier": 914},
        {"bundleIdentifier": "com.example.meet", "processIdentifier": 97},
        {"bundleIdentifier": "com.example.meet", "terminated": true, "processIdentifier": 5}]})");
    EXPECT_EQ(selectedApplicationPids("com.example.meet"), (std::vector<std::int32_t>{97, 912}));
    // A prefix of an identifier matches nothing.
    EXPECT_TRUE(selectedApplicationPids("com.example").empty());
    // An identifier with no running application gives no pids.
    EXPECT_TRUE(selectedApplicationPids("com.tarnel.desktop").empty());
}

// A pid given as a string must be rejected with a runtime_error whose message names the offending
// key.
TEST_F(SimulatedApplications, MalformedStateNamesTheKey) {
    machine_.write("appkit", R"({"runningApplications": [{"bundleIdentifier": "a", "processIdentifier": "12"}]})");
    try {
        runningApplications();
        ADD_FAILURE() << "a malformed state file was accepted";
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("processIdentifier"), std::string::npos) << failure.what();
    }
}

// Builds the plain NSRunningApplication value that sourcesRecord takes, without going through
// machine_.
NSRunningApplication application(std::string identifier, std::optional<std::string> name, pid_t pid) {
    NSRunningApplication app;
    app.bundleIdentifier = std::move(identifier);
    app.localizedName = std::move(name);
    app.processIdentifier = pid;
    return app;
}

// One entry per identifier, with the name of the last one enumerated; a missing name falls back to
// the identifier. Entries sort by name regardless of case, so "A/B" comes before "alpha" and
// "alpha" before "Browser".
TEST(SourcesRecordTest, OneEntryPerIdentifierSortedByName) {
    const std::vector<NSRunningApplication> applications = {
        application("com.example.zeta", "zeta", 1),
        application("com.example.browser", "Old Name", 2),
        application("com.example.alpha", "alpha", 3),
        application("com.example.browser", "Browser", 4),  // enumerated last: its name wins
        application("com.example.nameless", std::nullopt, 5),
        application("com.example.slash", "A/B", 6),
    };
    // The serializer escapes the slash in "A/B" as \/.
    EXPECT_EQ(foundation::serializeJson(sourcesRecord(applications)),
              R"({"type":"sources","sources":[)"
              R"({"id":"com.example.slash","name":"A\/B"},)"
              R"({"id":"com.example.alpha","name":"alpha"},)"
              R"({"id":"com.example.browser","name":"Browser"},)"
              R"({"id":"com.example.nameless","name":"com.example.nameless"},)"
              R"({"id":"com.example.zeta","name":"zeta"}]})");
}

}  // namespace
