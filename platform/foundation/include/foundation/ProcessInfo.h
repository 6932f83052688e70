#pragma once
// Process and system information.

#include <string>

namespace foundation {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
};

// The simulated Mac's operating-system version and its display text
// (for example "Version 26.0 (Build 25A354)").
OperatingSystemVersion operatingSystemVersion();
std::string operatingSystemVersionString();
bool isOperatingSystemAtLeast(OperatingSystemVersion version);

// Seconds since boot on a monotonic clock.
double systemUptime();

// A fresh random UUID in upper-case canonical form.
std::string uuidString();

}  // namespace foundation
