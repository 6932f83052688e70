#pragma once
// Stable process identities (identifier plus start time), a bounded, race-checked
// proof that one process descends from another, and the Core Audio process objects
// owned by a process tree.

#include <cstdint>
#include <functional>
#include <vector>

#include <coreaudio/AudioHardware.h>

namespace capture {

struct ProcessIdentity {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;
    std::int64_t startSeconds = 0;
    std::int64_t startMicroseconds = 0;
    bool valid = false;
};

// Both valid, with equal pid, uid and start time: the same process.
bool sameProcess(const ProcessIdentity& a, const ProcessIdentity& b);

// Looks up the identity of a process by its identifier; an invalid identity when
// there is no such process (or it cannot be proved, e.g. it is exiting).
using IdentityLookup = std::function<ProcessIdentity(std::int32_t pid)>;

// The system's identity lookup (libproc's BSD information of the process).
ProcessIdentity lookupIdentity(std::int32_t pid);

// Longest ancestry chain the proof walks.
inline constexpr std::size_t maxAncestryChain = 64;

// True when `candidate` is `ancestor` or one of its descendants, owned by the same
// user, proved by walking up through `lookup` and then looking every step up again
// to see that the tree did not change meanwhile.
bool provenDescendant(const ProcessIdentity& candidate, const ProcessIdentity& ancestor,
                      const IdentityLookup& lookup);

// Core Audio property reads, replaceable so that tests can script the HAL.
struct AudioObjectProperties {
    std::function<OSStatus(AudioObjectID, const AudioObjectPropertyAddress&, UInt32& size)> getDataSize;
    std::function<OSStatus(AudioObjectID, const AudioObjectPropertyAddress&, UInt32& size, void* data)> getData;

    // The HAL's own AudioObjectGetPropertyDataSize and AudioObjectGetPropertyData.
    static AudioObjectProperties hal();
};

// Largest process-object list accepted from Core Audio, in bytes (4096 objects).
inline constexpr UInt32 maxProcessListBytes = 16384;

// The Core Audio process objects whose processes are `owner` or its proved
// descendants, sorted ascending. Fails when Core Audio cannot list its processes
// or the list is too large or changes size while it is read; an object that cannot
// be read or proved is left out.
std::vector<AudioObjectID> ownedAudioProcesses(const ProcessIdentity& owner,
                                               const AudioObjectProperties& properties = AudioObjectProperties::hal(),
                                               const IdentityLookup& lookup = lookupIdentity);

}  // namespace capture
