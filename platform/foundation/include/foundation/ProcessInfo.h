#pragma once
// Process and system information.

#include <string>

namespace foundation {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
};

// The simulated Mac's operating-system version and its display text: "Version
// major.minor", then ".patch" when the patch is not 0, then " (Build <build>)"
// (for example "Version 26.0 (Build 25A354)", "Version 26.1.2 (Build 25B78)").
OperatingSystemVersion operatingSystemVersion();
std::string operatingSystemVersionString();
bool isOperatingSystemAtLeast(OperatingSystemVersion version);

// Seconds since boot on the monotonic clock (time asleep not counted).
double systemUptime();

// A fresh random (version 4) UUID in upper-case canonical 8-4-4-4-12 form.
std::string uuidString();

}  // namespace foundation
