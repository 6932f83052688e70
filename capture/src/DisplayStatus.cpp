/*
 * Builds and emits one display-status JSON record counting the online, active and asleep displays.
 * The online and active lists are each read into a fixed-capacity DisplayList. A failed query, or
 * a list longer than displayLimit, turns into an error record that names the query, and the first
 * such failure ends the reading. Otherwise each online display is checked for sleep and the three
 * counts are classified by displayState. displayStatus emits the record and returns 1 when its
 * status is error.
 */
#include <capture/DisplayStatus.h>

#include <array>
#include <optional>
#include <string>

#include <coregraphics/CoreGraphics.h>
#include <foundation/Date.h>

#include <capture/Output.h>

namespace capture {

namespace {

struct DisplayList {
    std::array<CGDirectDisplayID, displayListCapacity> displays{};
    std::uint32_t count = 0;
};

using ListQuery = CGError (*)(std::uint32_t, CGDirectDisplayID*, std::uint32_t*);

foundation::JsonObject failureRecord(const std::string& observedAt, std::string_view query, std::string_view reason,
                                     std::optional<CGError> errorCode) {
    foundation::JsonObject record{
        {"type", "display-status"}, {"schemaVersion", 1}, {"status", "error"},
        {"observedAt", observedAt},  {"query", query},     {"reason", reason},
    };
    // errorCode appears only for a failed query, not for a list over the limit.
    if (errorCode) record.set("errorCode", *errorCode);
    return record;
}

// Reads one display list; the failure record when it cannot be read or is too long.
std::optional<foundation::JsonObject> readList(ListQuery query, std::string_view name, const std::string& observedAt,
                                               DisplayList& list) {
    const CGError error = query(displayListCapacity, list.displays.data(), &list.count);
    if (error != kCGErrorSuccess) return failureRecord(observedAt, name, "query-failed", error);
    // displayListCapacity bounds what the query can write, while displayLimit is checked
    // separately against the count it reports.
    if (list.count > displayLimit) return failureRecord(observedAt, name, "display-limit-exceeded", std::nullopt);
    return std::nullopt;
}

}  // namespace

std::string_view displayState(std::uint32_t online, std::uint32_t active, std::uint32_t asleep) {
    // Counts that cannot coexist are checked first. The subtraction is reached only when asleep <=
    // online, so it cannot wrap. For example, online 3, asleep 1 and active 3 gives 3 > 2, which
    // is inconsistent.
    if (asleep > online || active > online || active > online - asleep) return "inconsistent";
    if (online == 0) return "no-online-displays";
    // Reached only with online > 0; online 2 and asleep 2 forces active 0 and gives
    // all-displays-asleep.
    if (asleep == online) return "all-displays-asleep";
    if (active > 0) return "active-displays";
    return "no-active-displays";
}

foundation::JsonObject displayStatusRecord(std::chrono::system_clock::time_point observedAtTime) {
    // One timestamp serves every record this call can return.
    const std::string observedAt = foundation::iso8601WithFractionalSeconds(observedAtTime);
    DisplayList online;
    if (auto failure = readList(CGGetOnlineDisplayList, "online", observedAt, online)) return *std::move(failure);
    DisplayList active;
    if (auto failure = readList(CGGetActiveDisplayList, "active", observedAt, active)) return *std::move(failure);
    std::uint32_t asleep = 0;
    for (std::uint32_t i = 0; i < online.count; ++i) {
        if (CGDisplayIsAsleep(online.displays[i])) ++asleep;
    }
    return foundation::JsonObject{
        {"type", "display-status"},
        {"schemaVersion", 1},
        {"status", "ok"},
        {"observedAt", observedAt},
        {"onlineDisplayCount", online.count},
        {"activeDisplayCount", active.count},
        {"asleepDisplayCount", asleep},
        {"state", displayState(online.count, active.count, asleep)},
    };
}

int displayStatus() {
    const foundation::JsonObject record = displayStatusRecord(std::chrono::system_clock::now());
    emit(record, recordBudget);
    const foundation::JsonValue* status = record.find("status");
    return status != nullptr && status->asString() == "error" ? 1 : 0;
}

}  // namespace capture
