/*
 * Filters the workspace's running applications down to live, regular applications with a nonempty
 * bundle identifier outside the excluded prefixes and identifier, then derives two things from
 * that one filtered list: the sorted process identifiers of a given bundle identifier, and a
 * "sources" JSON record with one entry per distinct identifier, ordered by localized name.
 */
#include <capture/Applications.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include <foundation/Text.h>

namespace capture {

namespace {

// A prefix longer than the text makes substr return the whole text, which then compares unequal,
// so short identifiers are simply not matched.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Only regular, unterminated applications that report a bundle identifier qualify, so later code
// may dereference bundleIdentifier without checking it.
bool selectable(const NSRunningApplication& application) {
    if (application.activationPolicy != NSApplicationActivationPolicyRegular || application.terminated) return false;
    if (!application.bundleIdentifier || application.bundleIdentifier->empty()) return false;
    const std::string_view identifier = *application.bundleIdentifier;
    return !startsWith(identifier, hostBundlePrefix) && !startsWith(identifier, formerProductBundlePrefix) &&
           identifier != developmentShellBundleIdentifier;
}

}  // namespace

std::vector<NSRunningApplication> runningApplications() {
    std::vector<NSRunningApplication> applications = NSWorkspace::sharedWorkspace().runningApplications();
    // erase_if keeps the workspace's order for the applications that remain.
    std::erase_if(applications, [](const NSRunningApplication& application) { return !selectable(application); });
    return applications;
}

std::vector<std::int32_t> selectedApplicationPids(std::string_view bundleIdentifier) {
    std::vector<std::int32_t> pids;
    for (const auto& application : runningApplications()) {
        if (*application.bundleIdentifier == bundleIdentifier) pids.push_back(application.processIdentifier);
    }
    // Sorted so that two readings can be compared with == regardless of the workspace's order.
    std::sort(pids.begin(), pids.end());
    return pids;
}

foundation::JsonObject sourcesRecord(const std::vector<NSRunningApplication>& applications) {
    // Keyed by identifier, so several instances of one application give a single entry, and the
    // last instance's name wins; with no name, the identifier doubles as the name.
    std::map<std::string, std::string> names;
    for (const auto& application : applications) {
        const std::string& identifier = application.bundleIdentifier.value_or(std::string());
        names[identifier] = application.localizedName.value_or(identifier);
    }
    std::vector<std::pair<std::string, std::string>> entries(names.begin(), names.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return foundation::localizedCaseInsensitiveCompare(a.second, b.second) < 0;
    });
    foundation::JsonArray sources;
    sources.reserve(entries.size());
    for (auto& [identifier, name] : entries) {
        sources.emplace_back(foundation::JsonObject{{"id", std::move(identifier)}, {"name", std::move(name)}});
    }
    return foundation::JsonObject{{"type", "sources"}, {"sources", std::move(sources)}};
}

}  // namespace capture
