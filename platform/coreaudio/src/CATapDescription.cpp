/*
 * Builds tap descriptions. Each construction draws a new UUID, while the two factories only fill
 * in the process list and the exclusive and mixdown flags.
 */
#include <coreaudio/CATapDescription.h>

#include <utility>

#include <foundation/ProcessInfo.h>

CATapDescription::CATapDescription() : UUID(foundation::uuidString()) {}

CATapDescription CATapDescription::stereoMixdownOfProcesses(std::vector<AudioObjectID> processes) {
    CATapDescription description;
    description.processes = std::move(processes);
    description.isExclusive = false;
    description.isMixdown = true;
    return description;
}

// Because isExclusive is set, the list names the processes to leave out, so an empty list taps
// every process.
CATapDescription CATapDescription::stereoGlobalTapButExcludeProcesses(std::vector<AudioObjectID> processes) {
    CATapDescription description;
    description.processes = std::move(processes);
    description.isExclusive = true;
    description.isMixdown = true;
    return description;
}
