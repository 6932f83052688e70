#pragma once
// The `meeting-metadata` answer: the title of a selected application's one
// normal-level window, or why there is none.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <foundation/Json.h>

namespace capture {

// The most window-list entries looked at, and the longest usable title in UTF-16 units.
inline constexpr std::size_t maxWindowListEntries = 4096;
inline constexpr std::size_t maxWindowTitleLength = 500;

// The record {type, schemaVersion, applicationId, status} plus `reason` when given.
foundation::JsonObject meetingMetadataResult(std::string_view bundleIdentifier, std::string_view status,
                                             std::optional<std::string_view> reason);

// Classifies the window list (none when the query gave none) for the application
// whose processes are `pids`: "available" with the title of its one layer-0 window,
// "ambiguous" when it has several, else "unavailable" with the reason.
foundation::JsonObject classifyMeetingWindows(std::string_view bundleIdentifier,
                                              const std::vector<std::int32_t>& pids,
                                              const std::optional<foundation::JsonArray>& windows);

// What the answer asks of the system, replaceable so that tests can script it.
struct MeetingWindowServices {
    std::function<bool()> screenCaptureAllowed;
    std::function<std::vector<std::int32_t>(std::string_view bundleIdentifier)> applicationPids;
    std::function<std::optional<foundation::JsonArray>()> windowList;

    // CoreGraphics' preflight and window list (on and off screen, without desktop
    // elements) and the selectable applications' pids.
    static MeetingWindowServices system();
};

// The meeting-metadata record for an already checked bundle identifier.
foundation::JsonObject meetingMetadataAnswer(std::string_view bundleIdentifier,
                                             const MeetingWindowServices& services = MeetingWindowServices::system());

// The `meeting-metadata` command: writes the answer.
void meetingMetadata(std::string_view bundleIdentifier);

}  // namespace capture
