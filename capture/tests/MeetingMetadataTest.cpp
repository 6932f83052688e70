// Meeting-window classification and the meeting-metadata answer.

#include <string>

#include <gtest/gtest.h>

#include <capture/MeetingMetadata.h>

namespace {

using namespace capture;

// Passed to every classification and answer call and echoed back as applicationId.
constexpr std::string_view app = "com.example.meet";

// Builds one window-list entry; a null name leaves the title key out entirely, the same as
// untitled gives.
foundation::JsonValue window(foundation::JsonValue pid, foundation::JsonValue layer, foundation::JsonValue name) {
    foundation::JsonObject entry{{"kCGWindowOwnerPID", std::move(pid)}, {"kCGWindowLayer", std::move(layer)}};
    if (!name.isNull()) entry.set("kCGWindowName", std::move(name));
    return entry;
}

foundation::JsonValue untitled(foundation::JsonValue pid, foundation::JsonValue layer) {
    return foundation::JsonObject{{"kCGWindowOwnerPID", std::move(pid)}, {"kCGWindowLayer", std::move(layer)}};
}

struct ClassifyCase {
    const char* name;
    // The process IDs of the application's running instances; empty means it is not running.
    std::vector<std::int32_t> pids;
    // No value stands for a window-list query that failed.
    std::optional<foundation::JsonArray> windows;
    std::string record;  // the expected record, serialised
};

// The unavailable record carries a reason, so it has five keys.
std::string unavailable(std::string_view reason) {
    return R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.example.meet","status":"unavailable","reason":")" +
           std::string(reason) + R"("})";
}
// The ambiguous record has no reason and no title.
const std::string ambiguous =
    R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.example.meet","status":"ambiguous"})";

std::string available(std::string_view title) {
    return R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.example.meet","status":"available","windowTitle":")" +
           std::string(title) + R"("})";
}

std::vector<ClassifyCase> classifyCases() {
    // Two spaces pad each side; the expected title has them trimmed away.
    const foundation::JsonValue meet = "  Cedar planning - Google Meet  ";
    // 4097 entries are over the limit and fail the query, while 4096 (4095 foreign plus the match
    // at the very end) are still read whole, so 4096 is the largest list accepted.
    foundation::JsonArray many(4097, window(99, 0, "Other"));
    foundation::JsonArray limit(4095, window(99, 0, "Other"));
    limit.push_back(window(42, 0, "Last"));
    // One layer-0 window of a listed process is needed for a title. Two or more give ambiguous,
    // even when one is untitled. The title is trimmed and must then be non-empty, at most 500
    // UTF-16 units, and free of line feeds and format characters. A malformed entry fails the
    // query unless ambiguity was already found. An owner that is not a number is not matched,
    // while an integral double is.
    return {
        {"OneWindowBesideAnother", {42}, foundation::JsonArray{window(99, 0, "Unrelated"), window(42, 0, meet)},
         available("Cedar planning - Google Meet")},
        {"NoPids", {}, foundation::JsonArray{window(42, 0, meet)}, unavailable("app-unavailable")},
        {"NoPidsNoList", {}, std::nullopt, unavailable("app-unavailable")},
        {"NoList", {42}, std::nullopt, unavailable("query-failed")},
        {"TooManyWindows", {42}, many, unavailable("query-failed")},
        {"WindowAtTheLimit", {42}, limit, available("Last")},
        {"EmptyList", {42}, foundation::JsonArray{}, unavailable("no-window-title")},
        {"OnlyForeignWindows", {42}, foundation::JsonArray{window(99, 0, "Unrelated")}, unavailable("no-window-title")},
        {"TwoWindows", {42}, foundation::JsonArray{window(42, 0, "One"), window(42, 0, "Two")}, ambiguous},
        {"SecondTitleNull", {42}, foundation::JsonArray{window(42, 0, "One"), untitled(42, 0)}, ambiguous},
        {"OneWindowPerInstance", {42, 43}, foundation::JsonArray{window(43, 0, "One"), window(42, 0, "Two")}, ambiguous},
        {"EmptyTitle", {42}, foundation::JsonArray{window(42, 0, "")}, unavailable("no-window-title")},
        {"BlankTitle", {42}, foundation::JsonArray{window(42, 0, " \n\t ")}, unavailable("no-window-title")},
        {"LineFeedInside", {42}, foundation::JsonArray{window(42, 0, "Cedar\nPlanning")}, unavailable("no-window-title")},
        {"FormatCharacterInside", {42}, foundation::JsonArray{window(42, 0, "Cedar\xE2\x80\x8BPlanning")},
         unavailable("no-window-title")},
        {"Title500", {42}, foundation::JsonArray{window(42, 0, std::string(500, 'x'))}, available(std::string(500, 'x'))},
        {"Title501", {42}, foundation::JsonArray{window(42, 0, std::string(501, 'x'))}, unavailable("no-window-title")},
        // 250 characters outside the Basic Multilingual Plane are 500 UTF-16 units.
        {"Title500Units", {42}, foundation::JsonArray{window(42, 0, [] {
             std::string t;
             // 250 copies of a four-byte sequence: 1000 bytes but 500 units, which is at the
             // limit.
             for (int i = 0; i < 250; ++i) t += "\xF0\x9F\x8E\xA7";
             return t;
         }())},
         [] {
             std::string t;
             for (int i = 0; i < 250; ++i) t += "\xF0\x9F\x8E\xA7";
             // The expected title is the same text, since there is nothing to trim.
             return available(t);
         }()},
        {"Title501Units", {42}, foundation::JsonArray{window(42, 0, [] {
             // The leading "x" adds one unit, making 501.
             std::string t = "x";
             for (int i = 0; i < 250; ++i) t += "\xF0\x9F\x8E\xA7";
             return t;
         }())},
         unavailable("no-window-title")},
        {"LayerOneOnly", {42}, foundation::JsonArray{window(42, 1, "Cedar planning - Google Meet")},
         unavailable("no-window-title")},
        {"LayerOneBesideLayerZero", {42}, foundation::JsonArray{window(42, 25, "Menu"), window(42, 0.0, "Call")},
         available("Call")},
        {"TitleNotText", {42}, foundation::JsonArray{window(42, 0, 7)}, unavailable("no-window-title")},
        {"UntitledWindow", {42}, foundation::JsonArray{untitled(42, 0)}, unavailable("no-window-title")},
        {"EntryNotADictionary", {42}, foundation::JsonArray{window(42, 0, "Call"), "window"}, unavailable("query-failed")},
        {"ForeignEntryNotADictionary", {42}, foundation::JsonArray{42, window(42, 0, "Call")}, unavailable("query-failed")},
        {"LayerNotANumber", {42}, foundation::JsonArray{window(42, "0", "Call")}, unavailable("query-failed")},
        {"LayerMissing", {42}, foundation::JsonArray{foundation::JsonObject{{"kCGWindowOwnerPID", 42}}},
         unavailable("query-failed")},
        // A window of another process is never looked at beyond its owner.
        {"ForeignLayerNotANumber", {42}, foundation::JsonArray{window(99, "x", "Other"), window(42, 0, "Call")},
         available("Call")},
        {"OwnerNotANumber", {42}, foundation::JsonArray{window("42", 0, "Call")}, unavailable("no-window-title")},
        {"OwnerAsIntegralDouble", {42}, foundation::JsonArray{window(42.0, 0, "Call")}, available("Call")},
        {"AmbiguityWinsOverLaterFailure", {42}, foundation::JsonArray{window(42, 0, "A"), window(42, 0, "B"), "junk"},
         ambiguous},
    };
}

void PrintTo(const ClassifyCase& c, std::ostream* out) { *out << c.name; }

class ClassifyTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, Record) {
    const ClassifyCase& c = GetParam();
    // Classification uses only the arguments; no system is queried.
    EXPECT_EQ(foundation::serializeJson(classifyMeetingWindows(app, c.pids, c.windows)), c.record);
}

INSTANTIATE_TEST_SUITE_P(MeetingWindows, ClassifyTest, testing::ValuesIn(classifyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys counted: type, schemaVersion, applicationId and status, plus windowTitle or reason when
// there is one.
TEST(MeetingMetadataResultTest, FiveKeysWithTheTitleFourOtherwise) {
    const auto result = classifyMeetingWindows(app, {42}, foundation::JsonArray{window(42, 0, " Call ")});
    EXPECT_EQ(result.size(), 5u);
    EXPECT_EQ(meetingMetadataResult(app, "denied", std::nullopt).size(), 4u);
    EXPECT_EQ(meetingMetadataResult(app, "unavailable", "query-failed").size(), 5u);
}

// A scripted system: answers change from one call to the next as listed.
struct ScriptedSystem {
    // Each list gives the answer for successive calls; once it runs out, its last entry repeats,
    // so a list must hold at least one entry.
    std::vector<bool> preflight;
    std::vector<std::vector<std::int32_t>> pids;
    // The same answer for every call; no value means the window list could not be read.
    std::optional<foundation::JsonArray> windows;
    std::size_t preflightCalls = 0;
    std::size_t pidCalls = 0;
    std::size_t windowCalls = 0;

    // The three callbacks answer the access check, the instance lookup and the window list, in
    // that order; they capture this, so the ScriptedSystem must outlive the services.
    MeetingWindowServices services() {
        return {
            [this] { return preflight.at(std::min(preflightCalls++, preflight.size() - 1)); },
            [this](std::string_view) { return pids.at(std::min(pidCalls++, pids.size() - 1)); },
            [this] {
                ++windowCalls;
                return windows;
            },
        };
    }
};

// Access and instances are checked before and after the window query. Denial before it skips the
// query, and no instances skip it too. Denial after it, or an instance set that changes or
// empties, overrides a good window list.
TEST(MeetingMetadataAnswerTest, StatusesFromTheSystem) {
    const foundation::JsonArray call{window(42, 0, "Call")};
    const std::string denied =
        R"({"type":"meeting-metadata","schemaVersion":1,"applicationId":"com.example.meet","status":"denied"})";
    struct Case {
        const char* name;
        ScriptedSystem system;
        std::string record;
        std::size_t windowCalls;
    } cases[] = {
        {"Available", {{true}, {{42}}, call}, available("Call"), 1},
        {"DeniedBeforeTheQuery", {{false}, {{42}}, call}, denied, 0},
        {"DeniedAfterTheQuery", {{true, false}, {{42}}, call}, denied, 1},
        {"NotRunning", {{true}, {{}}, call}, unavailable("app-unavailable"), 0},
        {"InstancesChangedDuringTheQuery", {{true}, {{42}, {42, 43}}, call}, unavailable("app-unavailable"), 1},
        {"InstanceQuitDuringTheQuery", {{true}, {{42}, {}}, call}, unavailable("app-unavailable"), 1},
        {"NoWindowList", {{true}, {{42}}, std::nullopt}, unavailable("query-failed"), 1},
    };
    // Not const, because services() changes the call counters in the case's own system.
    for (Case& c : cases) {
        EXPECT_EQ(foundation::serializeJson(meetingMetadataAnswer(app, c.system.services())), c.record) << c.name;
        // The window-call count shows whether the window list was read at all, 0 when an earlier
        // answer settled the result.
        EXPECT_EQ(c.system.windowCalls, c.windowCalls) << c.name;
    }
}

}  // namespace
