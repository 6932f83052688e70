#pragma once
// AppKit's shared workspace: its running applications and the display accessibility
// settings. Here the simulated Mac's
// (see docs/simulated-mac.md, appkit.json).

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

enum NSApplicationActivationPolicy : int {
    NSApplicationActivationPolicyRegular = 0,     // an ordinary application with a Dock icon
    NSApplicationActivationPolicyAccessory = 1,   // no Dock icon, may show windows
    NSApplicationActivationPolicyProhibited = 2,  // a background process
};

// A snapshot of one running application.
struct NSRunningApplication {
    std::optional<std::string> bundleIdentifier;  // none for an unbundled process
    std::optional<std::string> localizedName;
    NSApplicationActivationPolicy activationPolicy = NSApplicationActivationPolicyRegular;
    bool terminated = false;
    pid_t processIdentifier = -1;
};

class NSWorkspace {
public:
    static NSWorkspace& sharedWorkspace();

    // The applications running now, in the system's order. The simulated Mac's
    // list is read afresh at every call; a malformed state file throws
    // std::runtime_error naming the file and key.
    std::vector<NSRunningApplication> runningApplications() const;

    // The user's display accessibility settings, read afresh at every call (false on
    // the built-in machine).
    bool accessibilityDisplayShouldReduceTransparency() const;
    bool accessibilityDisplayShouldIncreaseContrast() const;

private:
    NSWorkspace() = default;
};
