/*
 * Answers NSWorkspace queries from the simulated Mac's appkit state: the list of running
 * applications and two display accessibility flags. Each query reads the state again with
 * simulator::readState, wraps it in a StateObject and reads keys with defaults. A missing state
 * gives an empty list or false. The workspace object is a single function-local static, and none
 * of these queries reads a member of it.
 */
#include <appkit/NSWorkspace.h>

#include <limits>

#include <simulator/SimulatedMac.h>
#include <simulator/StateObject.h>

namespace {

NSApplicationActivationPolicy activationPolicy(const simulator::StateObject& entry) {
    const auto policy = entry.optionalString("activationPolicy");
    // A missing activationPolicy counts as regular. Any string other than the three names is
    // reported through fail on that key.
    if (!policy || *policy == "regular") return NSApplicationActivationPolicyRegular;
    if (*policy == "accessory") return NSApplicationActivationPolicyAccessory;
    if (*policy == "prohibited") return NSApplicationActivationPolicyProhibited;
    entry.fail("activationPolicy", "must be \"regular\", \"accessory\" or \"prohibited\"");
}

}  // namespace

// There is one workspace for the process, built on the first call. C++ runs this static's
// initialisation once, even when callers arrive concurrently.
NSWorkspace& NSWorkspace::sharedWorkspace() {
    static NSWorkspace workspace;
    return workspace;
}

// The built-in machine runs no application that could be selected.
std::vector<NSRunningApplication> NSWorkspace::runningApplications() const {
    std::vector<NSRunningApplication> applications;
    const auto state = simulator::readState("appkit");
    if (!state) return applications;
    const simulator::StateObject top("appkit", *state);
    const auto entries = top.optionalObjects("runningApplications");
    if (!entries) return applications;
    applications.reserve(entries->size());
    for (const auto& entry : *entries) {
        // Unknown keys in an entry are refused, so a misspelt key is reported instead of silently
        // falling back to a default.
        entry.allowOnlyKeys(
            {"bundleIdentifier", "localizedName", "activationPolicy", "terminated", "processIdentifier"});
        NSRunningApplication application;
        application.bundleIdentifier = entry.optionalString("bundleIdentifier");
        application.localizedName = entry.optionalString("localizedName");
        application.activationPolicy = activationPolicy(entry);
        application.terminated = entry.optionalBoolean("terminated").value_or(false);
        // Unlike the other keys, this one is read with integer rather than an optional getter. The
        // bound check stops the cast below from wrapping a value such as 2^31 where pid_t is 32
        // bits.
        const std::int64_t pid = entry.integer("processIdentifier");
        if (pid < std::numeric_limits<pid_t>::min() || pid > std::numeric_limits<pid_t>::max()) {
            entry.fail("processIdentifier", "must be a process identifier");
        }
        application.processIdentifier = static_cast<pid_t>(pid);
        applications.push_back(std::move(application));
    }
    return applications;
}

namespace {

// A display accessibility setting of appkit.json; off on the built-in machine and
// when the file does not name it.
bool accessibilitySetting(std::string_view key) {
    const auto state = simulator::readState("appkit");
    if (!state) return false;
    const simulator::StateObject top("appkit", *state);
    return top.optionalBoolean(key).value_or(false);
}

}  // namespace

// Each query rereads the state, so a changed appkit.json is seen on the next call.
bool NSWorkspace::accessibilityDisplayShouldReduceTransparency() const {
    return accessibilitySetting("accessibilityDisplayShouldReduceTransparency");
}

bool NSWorkspace::accessibilityDisplayShouldIncreaseContrast() const {
    return accessibilitySetting("accessibilityDisplayShouldIncreaseContrast");
}
