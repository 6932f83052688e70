#pragma once
// CoreGraphics: online and active display lists, display sleep state, the window
// list and the screen-capture preflight. Here the simulated Mac's (see
// docs/simulated-mac.md, coregraphics.json).

#include <cstdint>
#include <optional>
#include <string_view>

#include <foundation/Json.h>

using CGError = std::int32_t;
inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorFailure = 1000;
inline constexpr CGError kCGErrorIllegalArgument = 1001;
inline constexpr CGError kCGErrorInvalidConnection = 1002;
inline constexpr CGError kCGErrorCannotComplete = 1004;
inline constexpr CGError kCGErrorNoneAvailable = 1011;

using CGDirectDisplayID = std::uint32_t;
using CGWindowID = std::uint32_t;
using CGWindowListOption = std::uint32_t;

inline constexpr CGWindowID kCGNullWindowID = 0;
inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1u << 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 1u << 1;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 1u << 2;
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 1u << 3;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 1u << 4;

// Keys of a window-list entry.
inline constexpr std::string_view kCGWindowOwnerPID = "kCGWindowOwnerPID";  // a number
inline constexpr std::string_view kCGWindowLayer = "kCGWindowLayer";        // a number
inline constexpr std::string_view kCGWindowName = "kCGWindowName";          // text, may be absent

// The online (respectively active) displays: with `displays` null, `*displayCount`
// receives how many there are; otherwise at most `maxDisplays` identifiers are
// stored and `*displayCount` receives how many were.
CGError CGGetOnlineDisplayList(std::uint32_t maxDisplays, CGDirectDisplayID* displays, std::uint32_t* displayCount);
CGError CGGetActiveDisplayList(std::uint32_t maxDisplays, CGDirectDisplayID* displays, std::uint32_t* displayCount);

// True when the display is asleep (false for a display that does not exist).
bool CGDisplayIsAsleep(CGDirectDisplayID display);

// Whether screen capture is allowed, without asking the user.
bool CGPreflightScreenCaptureAccess();

// The windows as a list of dictionaries (property-list values, so an entry or a
// value may be of any type), or none when the window server gives no list.
std::optional<foundation::JsonArray> CGWindowListCopyWindowInfo(CGWindowListOption option,
                                                                CGWindowID relativeToWindow);
