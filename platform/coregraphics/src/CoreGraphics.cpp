/*
 * Simulated CoreGraphics calls that answer from the machine's "coregraphics" state, which each
 * call reads afresh through simulator::readState; nothing is kept between calls. Every call wraps
 * the file in a StateObject that allows only the known top-level keys. Both display-list calls go
 * through displayList, which first returns any configured per-list error and then filters the
 * displays that displays() parses. With no state file the machine has one online, active, awake
 * display, screen capture is refused and the window list is empty.
 */
#include <coregraphics/CoreGraphics.h>

#include <limits>
#include <vector>

#include <simulator/SimulatedMac.h>
#include <simulator/StateObject.h>

namespace {

// These defaults describe the built-in display returned when the state names no displays; parsed
// entries set every field from the entry or its own default.
struct Display {
    CGDirectDisplayID id = 1;
    bool online = true;
    bool active = true;
    bool asleep = false;
};

// The state file's top level, checked for misspelt keys.
std::optional<simulator::StateObject> stateObject(const std::optional<foundation::JsonValue>& file) {
    // No state file gives no StateObject, which every caller below treats as the built-in machine.
    if (!file) return std::nullopt;
    simulator::StateObject state("coregraphics", *file);
    state.allowOnlyKeys(
        {"displays", "onlineDisplayListError", "activeDisplayListError", "screenCaptureAccess", "windows"});
    return state;
}

// The machine's displays; the built-in machine has one awake display, online and active.
std::vector<Display> displays(const std::optional<simulator::StateObject>& state) {
    // Only an absent "displays" key gives the default display; an empty array gives a machine with
    // no displays at all.
    if (!state || !state->has("displays")) return {Display{}};
    std::vector<Display> result;
    const auto entries = state->objects("displays");
    result.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        entry.allowOnlyKeys({"id", "online", "active", "asleep"});
        Display display;
        // An entry without "id" takes its 1-based position, so the third entry defaults to id 3;
        // when two entries share an id, CGDisplayIsAsleep answers from the earlier one.
        const std::int64_t id = entry.optionalInteger("id").value_or(static_cast<std::int64_t>(i + 1));
        // The range check comes before the narrowing cast, so values such as -1 or 4294967296 are
        // reported rather than wrapped into another id.
        if (id < 0 || id > std::numeric_limits<CGDirectDisplayID>::max()) entry.fail("id", "must be a display identifier");
        display.id = static_cast<CGDirectDisplayID>(id);
        display.online = entry.optionalBoolean("online").value_or(true);
        display.active = entry.optionalBoolean("active").value_or(true);
        display.asleep = entry.optionalBoolean("asleep").value_or(false);
        result.push_back(display);
    }
    return result;
}

// Success when there is no state or the key is absent; otherwise the configured code, which must
// fit the 32-bit CGError.
CGError listError(const std::optional<simulator::StateObject>& state, std::string_view key) {
    if (!state) return kCGErrorSuccess;
    const std::int64_t error = state->optionalInteger(key).value_or(kCGErrorSuccess);
    if (error < std::numeric_limits<CGError>::min() || error > std::numeric_limits<CGError>::max()) {
        state->fail(key, "must be a 32-bit error code");
    }
    return static_cast<CGError>(error);
}

// With `out` null every matching display is counted and maxDisplays is ignored; otherwise at most
// maxDisplays ids are stored, e.g. three online displays and maxDisplays 2 store the first two ids
// and report 2.
CGError displayList(std::string_view errorKey, bool (*includes)(const Display&), std::uint32_t maxDisplays,
                    CGDirectDisplayID* out, std::uint32_t* displayCount) {
    const auto file = simulator::readState("coregraphics");
    const auto state = stateObject(file);
    // A null count pointer is refused before anything is written to `out`.
    if (displayCount == nullptr) return kCGErrorIllegalArgument;
    *displayCount = 0;
    if (const CGError error = listError(state, errorKey); error != kCGErrorSuccess) return error;
    std::uint32_t count = 0;
    for (const auto& display : displays(state)) {
        if (!includes(display)) continue;
        if (out != nullptr) {
            // With a buffer and maxDisplays 0, nothing is stored and the count stays 0.
            if (count == maxDisplays) break;
            out[count] = display.id;
        }
        ++count;
    }
    *displayCount = count;
    return kCGErrorSuccess;
}

}  // namespace

CGError CGGetOnlineDisplayList(std::uint32_t maxDisplays, CGDirectDisplayID* displays, std::uint32_t* displayCount) {
    return displayList(
        "onlineDisplayListError", [](const Display& d) { return d.online; }, maxDisplays, displays, displayCount);
}

CGError CGGetActiveDisplayList(std::uint32_t maxDisplays, CGDirectDisplayID* displays, std::uint32_t* displayCount) {
    return displayList(
        "activeDisplayListError", [](const Display& d) { return d.active; }, maxDisplays, displays, displayCount);
}

bool CGDisplayIsAsleep(CGDirectDisplayID display) {
    const auto file = simulator::readState("coregraphics");
    for (const auto& entry : displays(stateObject(file))) {
        if (entry.id == display) return entry.asleep;
    }
    return false;
}

// The built-in machine has not been granted screen recording.
bool CGPreflightScreenCaptureAccess() {
    // Capture is refused both when there is no state file and when the key is absent.
    const auto file = simulator::readState("coregraphics");
    const auto state = stateObject(file);
    return state && state->optionalBoolean("screenCaptureAccess").value_or(false);
}

// The simulated window list is the machine's "windows" value as written: the
// windows the query would return (desktop elements are not modelled, so every
// option returns the same list). null stands for a query that gives no list.
std::optional<foundation::JsonArray> CGWindowListCopyWindowInfo(CGWindowListOption, CGWindowID) {
    const auto file = simulator::readState("coregraphics");
    const auto state = stateObject(file);
    // No file or no "windows" key gives an empty list; only an explicit null gives none.
    if (!state) return foundation::JsonArray{};
    const foundation::JsonValue* windows = state->find("windows");
    if (windows == nullptr) return foundation::JsonArray{};
    if (windows->isNull()) return std::nullopt;
    if (!windows->isArray()) state->fail("windows", "must be an array or null");
    return windows->asArray();
}
