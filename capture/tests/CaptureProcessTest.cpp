// tarnel-capture's twin run the way the host runs it.

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <harness/OneShot.h>
#include <harness/Process.h>
#include <harness/TempMachine.h>

#include <foundation/Bundle.h>
#include <foundation/Json.h>

namespace {

using namespace std::chrono_literals;

// Exact text of the error record for any command line that matches none of these forms.
constexpr const char* usage =
    "Usage: tarnel-capture list | record --bundle-id <id> [--observe-health] | record --all-system "
    "[--observe-health] | meeting-metadata --bundle-id <id> | selftest | display-status | observation-capabilities";
// Error message expected when standard output stops accepting the record in time.
constexpr const char* stalled =
    "The recording consumer stopped accepting audio; capture stopped to prevent data loss.";

// Runs the test copy of tarnel-capture against this fixture's machine_, whose environment each
// child receives.
class CaptureProcess : public testing::Test {
protected:
    // Starts a long-lived process that a test controls by hand, with the given pipe options.
    std::unique_ptr<harness::Process> start(std::vector<std::string> arguments, harness::ProcessOptions options = {}) {
        options.arguments = std::move(arguments);
        options.environment = machine_.environment();
        return std::make_unique<harness::Process>(harness::twin("tarnel-capture"), std::move(options));
    }

    struct Outcome {
        std::vector<std::string> lines;
        harness::ExitStatus status;
    };

    // Runs the command to its end with standard input closed.
    Outcome run(std::vector<std::string> arguments) {
        // The run is given 20 s; a program still running then fails outputEnded below.
        const harness::OneShotRun once = harness::runOnce(
            harness::twin("tarnel-capture"), {.arguments = std::move(arguments), .environment = machine_.environment()},
            {}, 20s);
        EXPECT_TRUE(once.outputEnded) << "the program did not end";
        // Every outcome here must leave standard error empty; failures are reported only as
        // records on standard output.
        EXPECT_EQ(once.errorOutput, "");
        Outcome outcome{{}, once.status};
        std::string_view rest = once.output;
        // Splits the output at each line feed; a trailing piece without one stays in rest.
        for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            outcome.lines.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end + 1);
        }
        // Every record must end with a line feed, so nothing may be left over.
        EXPECT_EQ(rest, "") << "output after the last line feed";
        return outcome;
    }

    // The one line of a command that answers with one record, parsed.
    foundation::JsonObject onlyRecord(const Outcome& outcome) {
        EXPECT_EQ(outcome.lines.size(), 1u);
        // When there is no line, returns an empty object so the comparison fails instead of the
        // front() call crashing.
        if (outcome.lines.empty()) return {};
        return foundation::parseJson(outcome.lines.front()).asObject();
    }

    harness::TempMachine machine_;
};

// Each bad command line exits 1 with exactly one error record. The identifier cases are an empty
// one, one with a space, 256 characters and one with a 0xFF byte, under both meeting-metadata and
// record.
TEST_F(CaptureProcess, UsageAndIdentifierFailuresGiveOneErrorRecord) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{}, usage},
        {{"lists"}, usage},
        {{"list", "--all-system"}, usage},
        {{"record", "--all-system", "--bundle-id", "com.example.meet"}, usage},
        {{"meeting-metadata", "--bundle-id", "com.example.meet", "--observe-health", "extra"}, usage},
        {{"meeting-metadata", "--bundle-id", ""}, "Invalid application bundle identifier."},
        {{"meeting-metadata", "--bundle-id", "com.example meet"}, "Invalid application bundle identifier."},
        {{"meeting-metadata", "--bundle-id", std::string(256, 'a')}, "Invalid application bundle identifier."},
        {{"meeting-metadata", "--bundle-id", "com.example.\xFF"}, "Invalid application bundle identifier."},
        {{"record", "--bundle-id", ""}, "Invalid application bundle identifier."},
        {{"record", "--bundle-id", std::string(256, 'a')}, "Invalid application bundle identifier."},
        {{"record", "--bundle-id", "com.example.\xFF", "--observe-health"}, "Invalid application bundle identifier."},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, harness::ExitStatus::exited(1));
        // Exactly the two keys type and message; the records are compared as parsed objects.
        const foundation::JsonObject expected{{"type", "error"}, {"message", c.message}};
        EXPECT_EQ(onlyRecord(outcome), expected) << c.message;
    }
}

TEST_F(CaptureProcess, ObservationCapabilities) {
    const Outcome outcome = run({"observation-capabilities"});
    EXPECT_EQ(outcome.status, harness::ExitStatus::exited(0));
    const foundation::JsonObject expected{
        {"type", "observation-capabilities"}, {"healthyIdle", true}, {"protocolVersion", "paired-native-idle-v1"}};
    EXPECT_EQ(onlyRecord(outcome), expected);
}

// "2026-09-05T05:33:20.123Z": UTC with milliseconds.
bool isTimestamp(std::string_view text) {
    // 'd' stands for any ASCII digit and every other character must match exactly.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// Builds a coregraphics state with ids 1 to count and no active or asleep keys; the expected
// records count such displays as active and awake.
std::string displays(int count) {
    std::string text = R"({"displays": [)";
    for (int i = 0; i < count; ++i) {
        text += (i > 0 ? "," : "") + std::string(R"({"id": )") + std::to_string(i + 1) + "}";
    }
    return text + "]}";
}

// Counts up to 64 online displays are reported; 65 is an error on the online query. A failing
// query reports which list failed and echoes its error code, and every error exits 1.
TEST_F(CaptureProcess, DisplayStatus) {
    struct Case {
        const char* name;
        std::optional<std::string> machine;  // coregraphics.json; none for the default displays
        foundation::JsonObject record;       // without observedAt
        int exitStatus;
    } cases[] = {
        {"DefaultMachine", std::nullopt,
         {{"type", "display-status"}, {"schemaVersion", 1}, {"status", "ok"}, {"onlineDisplayCount", 1},
          {"activeDisplayCount", 1}, {"asleepDisplayCount", 0}, {"state", "active-displays"}},
         0},
        {"NoDisplays", displays(0),
         {{"type", "display-status"}, {"schemaVersion", 1}, {"status", "ok"}, {"onlineDisplayCount", 0},
          {"activeDisplayCount", 0}, {"asleepDisplayCount", 0}, {"state", "no-online-displays"}},
         0},
        {"AllAsleep", R"({"displays": [{"id": 5, "active": false, "asleep": true}]})",
         {{"type", "display-status"}, {"schemaVersion", 1}, {"status", "ok"}, {"onlineDisplayCount", 1},
          {"activeDisplayCount", 0}, {"asleepDisplayCount", 1}, {"state", "all-displays-asleep"}},
         0},
        {"SixtyFour", displays(64),
         {{"type", "display-status"}, {"schemaVersion", 1}, {"status", "ok"}, {"onlineDisplayCount", 64},
          {"activeDisplayCount", 64}, {"asleepDisplayCount", 0}, {"state", "active-displays"}},
         0},
        {"SixtyFive", displays(65),
         {{"type", "display-status"}, {"schemaVersion", 1}, {"status", "error"}, {"query", "online"},
          {"reason", "display-limit-exceeded"}},
         1},
        {"OnlineQueryFails", R"({"onlineDisplayListError": 1001})",
         {{"type", "display-status"}, {"schemaVersion", 1}, {"status", "error"}, {"query", "online"},
          {"reason", "query-failed"}, {"errorCode", 1001}},
         1},
        {"ActiveQueryFails", R"({"activeDisplayListError": -5})",
         {{"type", "display-status"}, {"schemaVersion", 1}, {"status", "error"}, {"query", "active"},
          {"reason", "query-failed"}, {"errorCode", -5}},
         1},
    };
    for (const Case& c : cases) {
        // machine_ outlives the loop, so the default case removes the state a previous case wrote.
        if (c.machine) machine_.write("coregraphics", *c.machine);
        else machine_.remove("coregraphics");
        const Outcome outcome = run({"display-status"});
        EXPECT_EQ(outcome.status, harness::ExitStatus::exited(c.exitStatus)) << c.name;
        foundation::JsonObject record = onlyRecord(outcome);
        const foundation::JsonValue* observedAt = record.find("observedAt");
        ASSERT_NE(observedAt, nullptr) << c.name;
        EXPECT_TRUE(isTimestamp(observedAt->asString())) << observedAt->asString();
        // observedAt changes on every run, so it is checked for its shape and then removed before
        // the comparison.
        record.erase("observedAt");
        EXPECT_EQ(record, c.record) << c.name;
    }
}

// Only 501, 506, 508 and 509 are expected in the list; the others are the host's identifiers,
// Electron, or an accessory application.
constexpr const char* selectableAndHidden = R"({"runningApplications": [
    {"bundleIdentifier": "com.example.zoom", "localizedName": "zoom", "processIdentifier": 501},
    {"bundleIdentifier": "com.tarnel.desktop", "localizedName": "Tarnel", "processIdentifier": 502},
    {"bundleIdentifier": "com.tarnel.desktop.audio-capture", "processIdentifier": 503},
    {"bundleIdentifier": "com.tarnel.ovrelle", "localizedName": "Ovrelle", "processIdentifier": 504},
    {"bundleIdentifier": "com.github.Electron", "localizedName": "Electron", "processIdentifier": 505},
    {"bundleIdentifier": "com.example.Browser", "localizedName": "Browser", "processIdentifier": 506},
    {"bundleIdentifier": "com.example.menu", "localizedName": "Menu Extra", "activationPolicy": "accessory", "processIdentifier": 507},
    {"bundleIdentifier": "com.example.notes", "processIdentifier": 508},
    {"bundleIdentifier": "com.example.calls", "localizedName": "Calls/Video", "processIdentifier": 509}]})";

// Names sort regardless of case, so Browser comes before Calls/Video, and an application with no
// name sorts by its identifier.
TEST_F(CaptureProcess, ListIsSortedByNameWithoutTheHostsApplications) {
    machine_.write("appkit", selectableAndHidden);
    const Outcome outcome = run({"list"});
    EXPECT_EQ(outcome.status, harness::ExitStatus::exited(0));
    ASSERT_EQ(outcome.lines.size(), 1u);
    const foundation::JsonValue record = foundation::parseJson(outcome.lines.front());
    const foundation::JsonValue expected = foundation::parseJson(R"({"type":"sources","sources":[
        {"id":"com.example.Browser","name":"Browser"},
        {"id":"com.example.calls","name":"Calls/Video"},
        {"id":"com.example.notes","name":"com.example.notes"},
        {"id":"com.example.zoom","name":"zoom"}]})");
    EXPECT_EQ(record, expected);
    // The parsed comparison ignores escaping, so the raw line is checked for the slash written as
    // \/.
    EXPECT_NE(outcome.lines.front().find(R"("Calls\/Video")"), std::string::npos) << outcome.lines.front();
}

TEST_F(CaptureProcess, ListOnAMachineWithoutApplications) {
    const Outcome outcome = run({"list"});
    EXPECT_EQ(outcome.status, harness::ExitStatus::exited(0));
    EXPECT_EQ(outcome.lines, std::vector<std::string>{R"({"type":"sources","sources":[]})"});
}

// Every status exits 0 with one record. The window title is trimmed of its spaces and line feed, a
// missing screenCaptureAccess key gives denied, and the host's own application stays unavailable
// even when it has a window.
TEST_F(CaptureProcess, MeetingMetadataStatuses) {
    const std::string meet = R"({"runningApplications": [
        {"bundleIdentifier": "com.example.meet", "localizedName": "Meet", "processIdentifier": 4242},
        {"bundleIdentifier": "com.tarnel.desktop", "localizedName": "Tarnel", "processIdentifier": 4343}]})";
    const std::string call = R"({"kCGWindowOwnerPID": 4242, "kCGWindowLayer": 0, "kCGWindowName": "  Standup / Daily \n"})";
    struct Case {
        const char* name;
        std::string application;
        std::string coregraphics;
        std::string record;
    } cases[] = {
        {"Available", "com.example.meet", R"({"screenCaptureAccess": true, "windows": [)" + call + "]}",
         R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.example.meet","status":"available","windowTitle":"Standup \/ Daily"})"},
        {"Denied", "com.example.meet", R"({"windows": [)" + call + "]}",
         R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.example.meet","status":"denied"})"},
        {"NotRunning", "com.example.other", R"({"screenCaptureAccess": true})",
         R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.example.other","status":"unavailable","reason":"app-unavailable"})"},
        {"TheHostIsNotSelectable", "com.tarnel.desktop",
         R"({"screenCaptureAccess": true, "windows": [{"kCGWindowOwnerPID": 4343, "kCGWindowLayer": 0, "kCGWindowName": "Tarnel"}]})",
         R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.tarnel.desktop","status":"unavailable","reason":"app-unavailable"})"},
        {"NoWindowList", "com.example.meet", R"({"screenCaptureAccess": true, "windows": null})",
         R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.example.meet","status":"unavailable","reason":"query-failed"})"},
        {"NoWindow", "com.example.meet", R"({"screenCaptureAccess": true, "windows": []})",
         R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.example.meet","status":"unavailable","reason":"no-window-title"})"},
        {"TwoWindows", "com.example.meet", R"({"screenCaptureAccess": true, "windows": [)" + call + "," + call + "]}",
         R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.example.meet","status":"ambiguous"})"},
    };
    machine_.write("appkit", meet);
    for (const Case& c : cases) {
        machine_.write("coregraphics", c.coregraphics);
        const Outcome outcome = run({"meeting-metadata", "--bundle-id", c.application});
        EXPECT_EQ(outcome.status, harness::ExitStatus::exited(0)) << c.name;
        ASSERT_EQ(outcome.lines.size(), 1u) << c.name;
        // Compared as parsed JSON, so the order of keys and the escaping do not matter.
        EXPECT_EQ(foundation::parseJson(outcome.lines.front()), foundation::parseJson(c.record)) << c.name;
    }
}

// Enough applications that the sources record is several times a pipe's capacity.
std::string manyApplications(int count) {
    // Numbering from 100000 keeps every name the same length. Each sources entry is 91 bytes,
    // about 273,000 bytes for 3000 applications.
    std::string text = R"({"runningApplications": [)";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(100000 + i);
        text += (i > 0 ? "," : "");
        text += R"({"bundleIdentifier": "com.example.application)" + n +
                R"(", "localizedName": "Application )" + n + R"( with a long enough name", "processIdentifier": )" +
                std::to_string(10000 + i) + "}";
    }
    return text + "]}";
}

// A consumer that never reads: the record fails after its budget, the error record
// gets its own short budget and cannot be written either; the exit status says so.
TEST_F(CaptureProcess, ConsumerThatReadsNothing) {
    machine_.write("appkit", manyApplications(3000));
    harness::ProcessOptions options;
    // A 65,536-byte pipe holds only part of the record, so the writer stalls once it is full.
    options.outputPipeCapacity = 65536;
    const auto started = std::chrono::steady_clock::now();
    auto process = start({"list"}, options);
    process->stopReadingOutput();
    const auto status = process->wait(20s);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, harness::ExitStatus::exited(1));
    EXPECT_GE(elapsed, 1250ms);  // 1000 ms for the record, then 250 ms for the error record
    EXPECT_LT(elapsed, 8s);
    const std::string output = process->readAll(5s).value_or("");
    // Exactly a full pipe's worth of the record came through: its opening but no line feed,
    // because the error record could not be written after it.
    EXPECT_EQ(output.size(), 65536u);
    EXPECT_EQ(output.rfind(R"({"type":"sources","sources":[)", 0), 0u);
    EXPECT_EQ(output.find('\n'), std::string::npos);
    EXPECT_EQ(process->errorOutput(), "");
}

// The error record gets its own, shorter budget: with a standard output that is
// full from the start, a usage failure ends after about 250 ms, not 1000 ms.
TEST_F(CaptureProcess, ErrorRecordGivesUpAfterItsShortBudget) {
    harness::ProcessOptions options;
    // Standard output is full before the program writes anything, so even the usage error record
    // cannot be written.
    options.fillOutputPipe = true;
    const auto started = std::chrono::steady_clock::now();
    auto process = start({}, options);
    process->stopReadingOutput();
    const auto status = process->wait(20s);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, harness::ExitStatus::exited(1));
    // At least the error record's 250 ms budget and less than the record's 1000 ms.
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 1000ms);
    // Nothing at all may be readable afterwards.
    EXPECT_EQ(process->readAll(5s).value_or("?"), "");
    EXPECT_EQ(process->errorOutput(), "");
}

// A consumer that reads too slowly: the budget counts from the start of the line, so
// the record fails part-way and the error record follows the partial line.
TEST_F(CaptureProcess, SlowConsumerGetsThePartialLineThenTheErrorRecord) {
    machine_.write("appkit", manyApplications(3000));
    harness::ProcessOptions options;
    // A 4,096-byte pipe makes the write stall early.
    options.outputPipeCapacity = 4096;
    auto process = start({"list"}, options);
    process->stopReadingOutput();
    std::optional<std::string> line;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls every 50 ms until a whole line arrives, the output ends, or 20 s pass.
    while (!line && !process->outputEnded() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        line = process->readLine(0ms);
    }
    ASSERT_TRUE(line.has_value());
    const std::string errorRecord = std::string(R"({"type":"error","message":")") + stalled + R"("})";
    EXPECT_EQ(line->rfind(R"({"type":"sources","sources":[)", 0), 0u);
    ASSERT_GT(line->size(), errorRecord.size());
    // The error record is appended right after the partial sources text, so both end up on one
    // line.
    EXPECT_EQ(line->substr(line->size() - errorRecord.size()), errorRecord);
    EXPECT_EQ(process->wait(10s), harness::ExitStatus::exited(1));
    EXPECT_EQ(process->readAll(5s).value_or("?"), "");
    EXPECT_EQ(process->errorOutput(), "");
}

// A consumer that went away: the write fails with EPIPE instead of a SIGPIPE death.
TEST_F(CaptureProcess, ClosedConsumerEndsWithStatusOne) {
    machine_.write("appkit", manyApplications(3000));
    auto process = start({"list"});
    // The read end is closed before anything is read; the expected result is exit status 1 rather
    // than death by SIGPIPE.
    process->closeOutput();
    EXPECT_EQ(process->wait(20s), harness::ExitStatus::exited(1));
    EXPECT_EQ(process->errorOutput(), "");
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Info.plist holds exactly these string values, and both the test copy and the built
// tarnel-capture carry the same dictionary and identifier.
TEST(CaptureBundleTest, ExecutablesCarryTheirPropertyList) {
    const auto plist = foundation::parsePropertyListStrings(fileText(std::filesystem::path(TARNEL_SOURCE_DIR) / "capture/Info.plist"));
    const std::map<std::string, std::string, std::less<>> expected{
        {"CFBundleIdentifier", "com.tarnel.desktop.audio-capture"},
        {"CFBundleName", "Tarnel Audio Capture"},
        {"CFBundleVersion", "1"},
        {"NSAudioCaptureUsageDescription",
         "Tarnel records computer audio, either all computer audio or audio from an application you select, only "
         "while you have an active recording."},
    };
    EXPECT_EQ(plist, expected);
    for (const auto& executable : {harness::twin("tarnel-capture"), std::filesystem::path(TARNEL_BIN_DIR) / "tarnel-capture"}) {
        const foundation::Bundle bundle(executable);
        EXPECT_EQ(bundle.infoDictionary(), expected) << executable;
        EXPECT_EQ(bundle.bundleIdentifier(), "com.tarnel.desktop.audio-capture") << executable;
    }
    // This test program has no property list of its own.
    EXPECT_EQ(foundation::Bundle::mainBundle().bundleIdentifier(), std::nullopt);
}

// Only string values directly under the top dictionary are kept. Entities and numeric character
// references are decoded to UTF-8, <string/> gives an empty value, a comment containing <dict> is
// skipped, and booleans, integers, arrays and nested dictionaries are ignored.
TEST(PropertyListTest, StringValuesOfTheTopDictionary) {
    const auto values = foundation::parsePropertyListStrings(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a comment with <dict> inside -->
<plist version="1.0">
<dict>
  <key>Escaped</key><string>Fish &amp; Chips &lt;3 &#x1F3A7; &#233;</string>
  <key>Empty</key><string/>
  <key>Flag</key><true/>
  <key>List</key><array><string>ignored</string><dict><key>Inner</key><string>x</string></dict></array>
  <key>Count</key><integer>3</integer>
  <key>Last</key>
  <string>kept</string>
</dict>
</plist>)");
    // The two numeric references are expected as their UTF-8 bytes.
    const std::map<std::string, std::string, std::less<>> expected{
        {"Escaped", "Fish & Chips <3 \xF0\x9F\x8E\xA7 \xC3\xA9"}, {"Empty", ""}, {"Last", "kept"}};
    EXPECT_EQ(values, expected);
    // Text that is not a property list gives an empty map rather than an error.
    EXPECT_TRUE(foundation::parsePropertyListStrings("not a property list").empty());
}

}  // namespace
