#pragma once
// The running applications a user may select for recording, and the `list` answer.

#include <cstdint>
#include <string_view>
#include <vector>

#include <appkit/NSWorkspace.h>
#include <foundation/Json.h>

namespace capture {

// Bundle identifiers of the maker's own software, which is never offered for
// recording. Every program of the maker is identified under makerBundlePrefix:
// the host is "com.tarnel.desktop" and its helpers and programs (this one is
// "com.tarnel.desktop.audio-capture") extend it; before its renaming the product
// was identified under "com.tarnel.ovrelle".
inline constexpr std::string_view makerBundlePrefix = "com.tarnel.";
inline constexpr std::string_view hostBundlePrefix = "com.tarnel.desktop";
inline constexpr std::string_view formerProductBundlePrefix = "com.tarnel.ovrelle";
// The unpackaged Electron shell that runs the host during development.
inline constexpr std::string_view developmentShellBundleIdentifier = "com.github.Electron";

// The running applications that may be selected, in the workspace's order:
// regular (Dock) applications that have not terminated, with a bundle identifier
// that is not empty and not the maker's own.
std::vector<NSRunningApplication> runningApplications();

// The process identifiers, ascending, of the selectable applications whose bundle
// identifier is exactly `bundleIdentifier`.
std::vector<std::int32_t> selectedApplicationPids(std::string_view bundleIdentifier);

// The `sources` record for `applications`: one {id, name} per bundle identifier
// (the name of the instance listed last wins; the bundle identifier when it has
// none), sorted by name with the localized case-insensitive comparison.
foundation::JsonObject sourcesRecord(const std::vector<NSRunningApplication>& applications);

}  // namespace capture
