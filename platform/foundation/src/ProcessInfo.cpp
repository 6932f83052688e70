// Process and system information: the simulated Mac's operating-system version, the
// monotonic uptime and random UUIDs.

#include "foundation/ProcessInfo.h"

#include <simulator/SimulatedMac.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace foundation {

// Reports the simulated machine's operating-system version as numbers, as display text and as an
// at-least check, reads the monotonic clock as seconds, and makes random UUID strings. The version
// functions keep no state: each call asks simulator::machine() anew, so every result matches
// whatever that returns at the time of the call.
OperatingSystemVersion operatingSystemVersion() {
    const simulator::Machine machine = simulator::machine();
    return OperatingSystemVersion{machine.osMajor, machine.osMinor, machine.osPatch};
}

std::string operatingSystemVersionString() {
    const simulator::Machine machine = simulator::machine();
    std::string text = "Version ";
    text.append(std::to_string(machine.osMajor)).append(".").append(std::to_string(machine.osMinor));
    // The patch part appears only when it is nonzero: 14, 2 and 0 give "Version 14.2 (Build …)",
    // while 14, 2 and 1 give "Version 14.2.1 (Build …)".
    if (machine.osPatch != 0) {
        text.append(".").append(std::to_string(machine.osPatch));
    }
    text.append(" (Build ").append(machine.osBuild).append(")");
    return text;
}

bool isOperatingSystemAtLeast(OperatingSystemVersion version) {
    const OperatingSystemVersion current = operatingSystemVersion();
    // Tuples compare element by element, so major decides first, then minor, then patch: current
    // 13.5.0 against 14.0.0 is false, and equal versions give true.
    return std::tie(current.majorVersion, current.minorVersion, current.patchVersion) >=
           std::tie(version.majorVersion, version.minorVersion, version.patchVersion);
}

double systemUptime() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        throw std::system_error(errno, std::generic_category(), "clock_gettime");
    }
    // tv_nsec stays below one billion, so the fraction is in [0, 1): 5 s and 250000000 ns give
    // 5.25.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string uuidString() {
    std::uint8_t bytes[16];
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked for, or be cut short by a signal, so the loop goes
    // on until all 16 are filled.
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    // These masks keep the low nibble of byte 6 and the low six bits of byte 8: 0xFF becomes 0x4F
    // and 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // A dash before bytes 4, 6, 8 and 10 gives groups of 8-4-4-4-12 uppercase hex digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace foundation
