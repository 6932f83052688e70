#pragma once
// The description of a process tap: which processes it hears, how, and under which
// identity. A value type: copies are independent, and a copy keeps the UUID.

#include <string>
#include <vector>

#include <coreaudio/CoreAudioTypes.h>

// What happens to the tapped audio on its way to the speakers.
enum CATapMuteBehavior : int {
    CATapUnmuted = 0,          // the tapped audio still plays
    CATapMuted = 1,            // the tapped audio is silenced while the tap exists
    CATapMutedWhenTapped = 2,  // silenced only while the tap is being read
};

struct CATapDescription {
    // A fresh description: a mixdown of no process, with a new UUID.
    CATapDescription();

    // A stereo tap of the mix of the listed process objects.
    static CATapDescription stereoMixdownOfProcesses(std::vector<AudioObjectID> processes);
    // A stereo tap of every process object except the listed ones.
    static CATapDescription stereoGlobalTapButExcludeProcesses(std::vector<AudioObjectID> processes);

    std::string name;
    // Upper-case canonical UUID text; the UID of a tap made from this description.
    std::string UUID;
    // Process objects (AudioObjectIDs): the tapped ones, or the excluded ones when
    // isExclusive is set.
    std::vector<AudioObjectID> processes;
    bool isExclusive = false;
    bool isMixdown = true;
    bool isPrivate = false;
    CATapMuteBehavior muteBehavior = CATapUnmuted;
    std::vector<std::string> bundleIDs;
    bool isProcessRestoreEnabled = false;

    friend bool operator==(const CATapDescription&, const CATapDescription&) = default;
};
