/*
 * Answers a meeting-metadata request with one JSON record. The record gives the title of the
 * selected application's single layer-0 window, or a status explaining why there is none.
 * meetingMetadataAnswer checks screen-capture access, the application's process identifiers and
 * the window list through MeetingWindowServices. It then rechecks the identifiers and the access,
 * and hands the results to classifyMeetingWindows. That function looks for exactly one owned
 * window on layer 0 and keeps its title only if usableTitle accepts it.
 * MeetingWindowServices::system supplies the live system calls; other services can be passed in
 * instead.
 */
#include <capture/MeetingMetadata.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <coregraphics/CoreGraphics.h>
#include <foundation/Text.h>

#include <capture/Applications.h>
#include <capture/Output.h>

namespace capture {

namespace {

foundation::JsonObject unavailable(std::string_view bundleIdentifier, std::string_view reason) {
    return meetingMetadataResult(bundleIdentifier, "unavailable", reason);
}

// A window-list number as an integer: an integer, or a double with an integral value.
std::optional<std::int64_t> integralNumber(const foundation::JsonValue& value) {
    // An owner PID stored as 1234.0 still matches, while 1234.5, NaN or infinity does not; the
    // 9e18 bound keeps the cast within int64.
    if (value.isInteger()) return value.asInteger();
    if (value.isDouble()) {
        const double number = value.asDouble();
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e18) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

bool ownedBy(const foundation::JsonObject& window, const std::vector<std::int32_t>& pids) {
    const foundation::JsonValue* owner = window.find(kCGWindowOwnerPID);
    // A missing or non-numeric owner counts as not owned, so that window is skipped rather than
    // failing the query.
    if (owner == nullptr || !owner->isNumber()) return false;
    const auto pid = integralNumber(*owner);
    return pid && std::find(pids.begin(), pids.end(), *pid) != pids.end();
}

// The trimmed title when it is usable: 1 to 500 UTF-16 units, no control character.
std::optional<std::string> usableTitle(const foundation::JsonValue* name) {
    if (name == nullptr || !name->isString()) return std::nullopt;
    // Trimming comes before the length check, so an all-whitespace title becomes empty and is
    // rejected.
    std::string title = foundation::trimming(name->asString(), foundation::CharacterSet::whitespacesAndNewlines);
    const std::size_t length = foundation::utf16Length(title);
    if (length < 1 || length > maxWindowTitleLength) return std::nullopt;
    for (const char32_t scalar : foundation::scalars(title)) {
        if (foundation::contains(foundation::CharacterSet::controlCharacters, scalar)) return std::nullopt;
    }
    return title;
}

}  // namespace

foundation::JsonObject meetingMetadataResult(std::string_view bundleIdentifier, std::string_view status,
                                             std::optional<std::string_view> reason) {
    foundation::JsonObject record{
        {"type", "meeting-metadata"},
        {"schemaVersion", 1},
        {"applicationId", bundleIdentifier},
        {"status", status},
    };
    if (reason) record.set("reason", *reason);
    return record;
}

foundation::JsonObject classifyMeetingWindows(std::string_view bundleIdentifier,
                                              const std::vector<std::int32_t>& pids,
                                              const std::optional<foundation::JsonArray>& windows) {
    if (pids.empty()) return unavailable(bundleIdentifier, "app-unavailable");
    // A missing list, or one longer than maxWindowListEntries, is a failed query.
    if (!windows || windows->size() > maxWindowListEntries) return unavailable(bundleIdentifier, "query-failed");

    const foundation::JsonObject* candidate = nullptr;
    for (const foundation::JsonValue& entry : *windows) {
        // A non-object entry fails the whole query, even one that would belong to another
        // application, because this check comes before ownership.
        if (!entry.isObject()) return unavailable(bundleIdentifier, "query-failed");
        const foundation::JsonObject& window = entry.asObject();
        if (!ownedBy(window, pids)) continue;
        const foundation::JsonValue* layerValue = window.find(kCGWindowLayer);
        // Only owned windows need a layer. For them a missing or non-numeric layer fails the
        // query, while a non-zero layer only skips the window.
        if (layerValue == nullptr || !layerValue->isNumber()) return unavailable(bundleIdentifier, "query-failed");
        if (layerValue->asDouble() != 0.0) continue;
        // A second owned layer-0 window makes the answer ambiguous whatever the titles are, and
        // the loop stops there.
        if (candidate != nullptr) return meetingMetadataResult(bundleIdentifier, "ambiguous", std::nullopt);
        candidate = &window;
    }

    // Without a candidate the name is null, so having no owned layer-0 window and having an
    // unusable title both report no-window-title.
    const auto title = usableTitle(candidate == nullptr ? nullptr : candidate->find(kCGWindowName));
    if (!title) return unavailable(bundleIdentifier, "no-window-title");
    foundation::JsonObject record = meetingMetadataResult(bundleIdentifier, "available", std::nullopt);
    record.set("windowTitle", *title);
    return record;
}

MeetingWindowServices MeetingWindowServices::system() {
    return MeetingWindowServices{
        [] { return CGPreflightScreenCaptureAccess(); },
        [](std::string_view bundleIdentifier) { return selectedApplicationPids(bundleIdentifier); },
        [] { return CGWindowListCopyWindowInfo(kCGWindowListExcludeDesktopElements, kCGNullWindowID); },
    };
}

foundation::JsonObject meetingMetadataAnswer(std::string_view bundleIdentifier, const MeetingWindowServices& services) {
    if (!services.screenCaptureAllowed()) return meetingMetadataResult(bundleIdentifier, "denied", std::nullopt);
    const std::vector<std::int32_t> pids = services.applicationPids(bundleIdentifier);
    if (pids.empty()) return unavailable(bundleIdentifier, "app-unavailable");
    // The list is not checked here; a missing one reaches classifyMeetingWindows and becomes
    // query-failed.
    const std::optional<foundation::JsonArray> windows = services.windowList();
    // The application's instances must not have changed while the windows were listed.
    if (services.applicationPids(bundleIdentifier) != pids) return unavailable(bundleIdentifier, "app-unavailable");
    // Access is checked again after listing, so a revocation during the query gives denied rather
    // than a title.
    if (!services.screenCaptureAllowed()) return meetingMetadataResult(bundleIdentifier, "denied", std::nullopt);
    return classifyMeetingWindows(bundleIdentifier, pids, windows);
}

void meetingMetadata(std::string_view bundleIdentifier) {
    emit(meetingMetadataAnswer(bundleIdentifier), recordBudget);
}

}  // namespace capture
