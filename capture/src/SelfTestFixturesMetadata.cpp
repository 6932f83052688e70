// Meeting-window classification: the one usable title, and every way of having none.

#include <string>

#include <coregraphics/CoreGraphics.h>

#include "SelfTestFixtures.h"

namespace capture {

namespace selftestdetail {

namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

// The application the metadata fixtures ask about.
constexpr std::string_view testApplicationId = "com.tarnel.selftest.meeting";

JsonValue window(std::int32_t pid, std::int32_t layer, JsonValue title) {
    return JsonObject{
        {std::string(kCGWindowOwnerPID), pid},
        {std::string(kCGWindowLayer), layer},
        {std::string(kCGWindowName), std::move(title)},
    };
}

JsonObject expectedRecord(std::string_view status, std::optional<std::string_view> reason) {
    JsonObject record{
        {"type", "meeting-metadata"},
        {"schemaVersion", 1},
        {"applicationId", testApplicationId},
        {"status", status},
    };
    if (reason) record.set("reason", *reason);
    return record;
}

}  // namespace

void selectedAppMetadataFixture(const SelfTestHooks& hooks) {
    const JsonArray windows{
        window(99, 0, "Quarterly notes"),
        window(42, 0, "  Cedar planning - Google Meet  "),
    };
    JsonObject expected = expectedRecord("available", std::nullopt);
    expected.set("windowTitle", "Cedar planning - Google Meet");
    const JsonObject record = hooks.classifyMeetingWindows(testApplicationId, {42}, windows);
    check(record.size() == 5 && record == expected, "Selected-app metadata fixture failed.");
}

void metadataFallbackFixture(const SelfTestHooks& hooks) {
    struct Case {
        std::vector<std::int32_t> pids;
        std::optional<JsonArray> windows;
        std::string_view status;
        std::optional<std::string_view> reason;
    };
    const JsonValue meeting = window(42, 0, "Cedar planning - Google Meet");
    const Case cases[] = {
        // No pids.
        {{}, JsonArray{meeting}, "unavailable", "app-unavailable"},
        // No window list.
        {{42}, std::nullopt, "unavailable", "query-failed"},
        // An empty list.
        {{42}, JsonArray{}, "unavailable", "no-window-title"},
        // Only another application's window.
        {{42}, JsonArray{window(99, 0, "Cedar planning - Google Meet")}, "unavailable", "no-window-title"},
        // Two layer-0 windows.
        {{42}, JsonArray{meeting, window(42, 0, "Cedar planning - chat")}, "ambiguous", std::nullopt},
        // Two layer-0 windows, the second without a title.
        {{42}, JsonArray{meeting, window(42, 0, nullptr)}, "ambiguous", std::nullopt},
        // An empty title.
        {{42}, JsonArray{window(42, 0, "")}, "unavailable", "no-window-title"},
        // A title with a line feed.
        {{42}, JsonArray{window(42, 0, "Cedar\nPlanning")}, "unavailable", "no-window-title"},
        // A title of 501 characters.
        {{42}, JsonArray{window(42, 0, std::string(501, 'x'))}, "unavailable", "no-window-title"},
        // Only a window above the normal level.
        {{42}, JsonArray{window(42, 1, "Cedar planning - Google Meet")}, "unavailable", "no-window-title"},
        // One layer-0 window of each of the application's two processes.
        {{42, 43}, JsonArray{meeting, window(43, 0, "Cedar planning - Google Meet")}, "ambiguous", std::nullopt},
        // More windows than the list may hold.
        {{42}, JsonArray(4097, window(99, 0, "Other")), "unavailable", "query-failed"},
    };
    for (const Case& c : cases) {
        const JsonObject record = hooks.classifyMeetingWindows(testApplicationId, c.pids, c.windows);
        check(record == expectedRecord(c.status, c.reason), "Metadata fallback fixture failed.");
    }
}

}  // namespace selftestdetail

}  // namespace capture
