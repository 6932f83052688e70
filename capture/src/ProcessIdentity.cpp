/*
 * Finds the Core Audio process objects whose process is provably the owner, or a descendant of it
 * run by the same user. lookupIdentity reads a process's parent, user and start time into a
 * ProcessIdentity. The start time tells a process apart from a later one that reuses its
 * identifier. provenDescendant walks parent links from a candidate up to the owner, then re-reads
 * every link to confirm the tree did not change. ownedAudioProcesses lists the system's audio
 * process objects and keeps those that pass this proof and still name the same process afterwards.
 */
#include <capture/ProcessIdentity.h>

#include <algorithm>
#include <array>
#include <optional>

#include <libproc/libproc.h>

#include <capture/Failure.h>

namespace capture {

namespace {

// The size of the BSD information record that proves a lookup.
constexpr int bsdInfoSize = 136;

constexpr std::string_view tooManyProcessesSentence =
    "macOS returned too many computer audio processes. Recording was not started.";
constexpr std::string_view processesChangedSentence =
    "Computer audio processes changed while preparing capture. Try recording again.";

bool sameStart(const ProcessIdentity& a, const ProcessIdentity& b) {
    return a.startSeconds == b.startSeconds && a.startMicroseconds == b.startMicroseconds;
}

// Orders start times by seconds, then by microseconds.
bool startedAfter(const ProcessIdentity& a, const ProcessIdentity& b) {
    return a.startSeconds > b.startSeconds ||
           (a.startSeconds == b.startSeconds && a.startMicroseconds > b.startMicroseconds);
}

constexpr AudioObjectPropertyAddress address(AudioObjectPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// The process identifier of a Core Audio process object, or nullopt when it cannot be read.
std::optional<std::int32_t> processIdentifier(const AudioObjectProperties& properties, AudioObjectID object) {
    std::int32_t pid = 0;
    UInt32 size = sizeof pid;
    const OSStatus status = properties.getData(object, address(kAudioProcessPropertyPID), size, &pid);
    // A failed read, or a reply of unexpected size, gives nullopt.
    if (status != noErr || size != sizeof pid) return std::nullopt;
    return pid;
}

}  // namespace

bool sameProcess(const ProcessIdentity& a, const ProcessIdentity& b) {
    // Both identities must have been read successfully and agree on PID, user and start time; the
    // parent is not compared.
    return a.valid && b.valid && a.pid == b.pid && a.uid == b.uid && sameStart(a, b);
}

ProcessIdentity lookupIdentity(std::int32_t pid) {
    // Identifiers below 1 are not looked up and give the default, invalid identity.
    if (pid < 1) return {};
    proc_bsdinfo info{};
    const int size = proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info);
    // The lookup counts only if it filled a record of the expected size for the same PID, the
    // process is not exiting, and a start time was recorded; otherwise the invalid identity is
    // returned.
    if (size != bsdInfoSize || static_cast<std::int32_t>(info.pbi_pid) != pid ||
        (info.pbi_flags & PROC_FLAG_INEXIT) != 0 || (info.pbi_start_tvsec == 0 && info.pbi_start_tvusec == 0)) {
        return {};
    }
    return ProcessIdentity{pid,
                           static_cast<std::int32_t>(info.pbi_ppid),
                           info.pbi_uid,
                           static_cast<std::int64_t>(info.pbi_start_tvsec),
                           static_cast<std::int64_t>(info.pbi_start_tvusec),
                           true};
}

bool provenDescendant(const ProcessIdentity& candidate, const ProcessIdentity& ancestor,
                      const IdentityLookup& lookup) {
    // The candidate and the ancestor must both be valid and share a user ID.
    if (!candidate.valid || !ancestor.valid || candidate.uid != ancestor.uid) return false;
    std::array<ProcessIdentity, maxAncestryChain> chain;
    std::size_t length = 0;
    ProcessIdentity current = candidate;
    // At most maxAncestryChain processes are visited; a longer chain returns false, as does a PID
    // seen twice, which would make a loop.
    while (length < chain.size()) {
        const bool seen = std::any_of(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(length),
                                      [&](const ProcessIdentity& entry) { return entry.pid == current.pid; });
        if (seen) return false;
        chain[length++] = current;

        if (current.pid == ancestor.pid) {
            if (!sameStart(current, ancestor)) return false;  // the identifier was reused
            // The tree must not have changed while it was walked.
            for (std::size_t i = 0; i < length; ++i) {
                const ProcessIdentity& entry = chain[i];
                // Every link, the candidate and the ancestor included, is read again and must
                // match its PID, parent, user and start time.
                const ProcessIdentity again = lookup(entry.pid);
                if (!again.valid || again.pid != entry.pid || again.ppid != entry.ppid || again.uid != entry.uid ||
                    !sameStart(again, entry)) {
                    return false;
                }
            }
            return true;
        }

        if (current.ppid < 2) return false;  // reached the first process or the kernel
        const ProcessIdentity parent = lookup(current.ppid);
        // A parent that started after the child is rejected, as is a parent run by a different
        // user.
        if (!parent.valid || startedAfter(parent, current) || parent.uid != candidate.uid) return false;
        current = parent;
    }
    return false;
}

AudioObjectProperties AudioObjectProperties::hal() {
    return AudioObjectProperties{
        [](AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size) {
            return AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size);
        },
        [](AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size, void* data) {
            return AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, data);
        },
    };
}

std::vector<AudioObjectID> ownedAudioProcesses(const ProcessIdentity& owner, const AudioObjectProperties& properties,
                                               const IdentityLookup& lookup) {
    constexpr AudioObjectPropertyAddress listAddress = address(kAudioHardwarePropertyProcessObjectList);
    UInt32 size = 0;
    OSStatus status = properties.getDataSize(kAudioObjectSystemObject, listAddress, size);
    if (status != noErr) failCoreAudio(operation::listProcesses, status);
    // A size above maxProcessListBytes, or one that is not a whole number of AudioObjectID
    // entries, fails.
    if (size > maxProcessListBytes || size % sizeof(AudioObjectID) != 0) fail(tooManyProcessesSentence);

    // One spare zero entry keeps the buffer addressable when the list is empty.
    std::vector<AudioObjectID> objects(size / sizeof(AudioObjectID) + 1, kAudioObjectUnknown);
    UInt32 returned = size;
    status = properties.getData(kAudioObjectSystemObject, listAddress, returned, objects.data());
    if (status != noErr) failCoreAudio(operation::listProcesses, status);
    // A reply larger than the first size, or not a whole number of entries, fails; a smaller reply
    // trims the vector to the entries returned.
    if (returned % sizeof(AudioObjectID) != 0 || returned > size) fail(processesChangedSentence);
    objects.resize(returned / sizeof(AudioObjectID));

    std::vector<AudioObjectID> owned;
    for (const AudioObjectID object : objects) {
        const auto pid = processIdentifier(properties, object);
        if (!pid) continue;
        const ProcessIdentity identity = lookup(*pid);
        // Objects whose PID or identity cannot be read, or whose user differs from the owner's,
        // are skipped rather than failing the call; an invalid owner leaves the result empty.
        if (!identity.valid || !owner.valid || identity.uid != owner.uid) continue;
        if (!provenDescendant(identity, owner, lookup)) continue;
        // The object must still stand for the same process after the proof.
        const auto pidAgain = processIdentifier(properties, object);
        if (!pidAgain || *pidAgain != *pid) continue;
        const ProcessIdentity identityAgain = lookup(*pidAgain);
        if (!sameProcess(identityAgain, identity)) continue;
        owned.push_back(object);
    }
    // The result is sorted by object ID, whatever order the system list had.
    std::sort(owned.begin(), owned.end());
    return owned;
}

}  // namespace capture
