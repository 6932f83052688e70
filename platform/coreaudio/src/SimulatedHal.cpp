/*
 * A simulated Core Audio HAL for tests. Each public call first goes through begin, which reloads
 * the test-supplied state and may inject a configured failure status. It then takes mutex_ to read
 * or change the tables of process, tap and aggregate-device objects, and writes a JSON entry to
 * the call log. Process objects come from the state's process specs that still have a live /proc
 * entry; taps resolve to shared lists of those processes' sound sources, and aggregate devices
 * hold the taps' cores and their IOProc runners. Listener notifications are posted, and listener
 * removal and object teardown wait on listeners_, only after mutex_ has been released.
 */
#include "SimulatedHal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <coreaudio/HostTime.h>
#include <simulator/SimulatedMac.h>

namespace coreaudio {
namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

// Emits the four bytes most significant first, so 0x61626364 becomes "abcd".
std::string fourCharText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xFF);
    return text;
}

void logCall(JsonObject entry) {
    try {
        simulator::appendLog("coreaudio", JsonValue(std::move(entry)));
    } catch (...) {
        // The call log is for tests to read; a log that cannot be written never
        // changes what the HAL answers.
    }
}

// Every log entry carries the call name and numeric status; any details are merged in after them
// with set.
void logStatus(const char* call, OSStatus status, JsonObject details = {}) {
    JsonObject entry{{"call", call}, {"status", static_cast<int>(status)}};
    for (auto& [key, value] : details) entry.set(key, value);
    logCall(std::move(entry));
}

// The start time of a live process (/proc/<pid>/stat field 22), or nullopt when
// the process does not exist or has exited (a zombie plays nothing).
std::optional<std::uint64_t> liveProcessStartTime(int pid) {
    // The start time lets a reused pid be told apart from the process that had it before.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file) return std::nullopt;
    std::string line;
    std::getline(file, line);
    // The command name (field 2) sits in parentheses and may itself hold spaces or ')', so the
    // last ')' marks where the fixed fields begin.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // The first token after the name is field 3, the process state.
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    fields >> state;
    // An empty state means the line was cut short; Z, X and x are processes that have exited or
    // are being reaped.
    if (state.empty() || state == "Z" || state == "X" || state == "x") return std::nullopt;
    std::string field;
    // Counting starts at 4 because field 3 was already read; a line with fewer than 22 fields ends
    // the loop on a failed read and yields nullopt.
    for (int index = 4; index <= 22 && fields >> field; ++index) {
        // stoull throws on a non-numeric field; each caller in this file runs inside a try that
        // turns the throw into kAudioHardwareUnspecifiedError.
        if (index == 22) return std::stoull(field);
    }
    return std::nullopt;
}

// Case-insensitive byte comparison with equal lengths required, so "Tap-A" matches "tap-a". It is
// used for tap UIDs; device UIDs are compared exactly.
bool sameUid(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Raw host-order bytes of a value; the result is always sizeof(T) long, e.g. 4 bytes for a UInt32.
template <typename T>
std::vector<unsigned char> bytesOf(const T& value) {
    std::vector<unsigned char> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

bool isGlobalMain(const AudioObjectPropertyAddress& address) {
    return address.mScope == kAudioObjectPropertyScopeGlobal && address.mElement == kAudioObjectPropertyElementMain;
}

// A boolean of a dictionary: a JSON boolean or a number (as a CFNumber would be).
std::optional<bool> flagOf(const JsonObject& description, const char* key, bool& valid) {
    // Three outcomes: an absent key gives nullopt and leaves valid untouched; a boolean or number
    // gives its truth value; any other type gives nullopt and clears valid. valid is never set
    // back to true, so a caller can check several keys and reject once.
    const JsonValue* value = description.find(key);
    if (value == nullptr) return std::nullopt;
    if (value->isBoolean()) return value->asBoolean();
    if (value->isNumber()) return value->asDouble() != 0;
    valid = false;
    return std::nullopt;
}

// Logs a listener added to or removed from `object` for `selector`.
void logListenerCall(const char* call, AudioObjectID object, AudioObjectPropertySelector selector) {
    logStatus(call, noErr, {{"object", static_cast<long long>(object)}, {"selector", fourCharText(selector)}});
}

JsonArray idArray(const std::vector<AudioObjectID>& ids) {
    JsonArray array;
    for (AudioObjectID id : ids) array.emplace_back(static_cast<long long>(id));
    return array;
}

JsonObject describeTap(const CATapDescription& description) {
    JsonArray bundles;
    for (const std::string& bundle : description.bundleIDs) bundles.emplace_back(bundle);
    return JsonObject{{"name", description.name},
                      {"uuid", description.UUID},
                      {"processes", idArray(description.processes)},
                      {"exclusive", description.isExclusive},
                      {"mixdown", description.isMixdown},
                      {"private", description.isPrivate},
                      {"muteBehavior", static_cast<int>(description.muteBehavior)},
                      {"bundleIDs", std::move(bundles)},
                      {"processRestore", description.isProcessRestoreEnabled}};
}

}  // namespace

// The local static is initialized once even when the first calls race, so every thread gets the
// same object.
SimulatedHal& SimulatedHal::instance() {
    // Never destroyed: I/O and listener threads may outlive main's return.
    static SimulatedHal* hal = new SimulatedHal();
    return *hal;
}

// The state is reloaded on every call, so a test can change objects, sizes or faults between two
// calls. If the state cannot be read, the call fails with an empty state and the error is logged.
SimulatedHal::Call SimulatedHal::begin(const char* operation, std::optional<AudioObjectPropertySelector> selector) {
    Call call;
    try {
        call.state = loadCoreAudioState();
    } catch (const std::exception& error) {
        call.status = kAudioHardwareUnspecifiedError;
        logStatus(operation, call.status, {{"stateError", error.what()}});
        return call;
    }
    // A fault keyed by operation and selector takes precedence; otherwise a fault keyed by the
    // operation alone applies to all its selectors.
    std::string key = selector ? operationKey(operation, *selector) : std::string(operation);
    auto fault = call.state.statuses.find(key);
    if (fault == call.state.statuses.end() && selector) {
        key = operation;
        fault = call.state.statuses.find(key);
    }
    if (fault == call.state.statuses.end()) return call;
    bool fails;
    {
        std::lock_guard lock(faultMutex_);
        auto& [text, calls] = faultCalls_[key];
        // The count restarts whenever the state's origin or the fault's text changes, so rewriting
        // a fault starts counting again from zero.
        const std::string identity = call.state.origin + '\n' + fault->second.text;
        if (text != identity) {
            text = identity;
            calls = 0;
        }
        ++calls;
        // The first afterCalls calls succeed and every later one fails. With afterCalls 2, calls 1
        // and 2 pass and call 3 onward returns the injected status.
        fails = calls > fault->second.afterCalls;
    }
    if (fails) {
        call.status = fault->second.status;
        JsonObject details{{"injected", true}};
        if (selector) details.set("selector", fourCharText(*selector));
        logStatus(operation, call.status, std::move(details));
    }
    return call;
}

// A size override from the state, looked up with the same precedence as faults in begin: operation
// plus selector first, then the operation alone.
std::optional<UInt32> SimulatedHal::reportedSize(const CoreAudioState& state, const char* operation,
                                                 AudioObjectPropertySelector selector) const {
    auto found = state.dataSizes.find(operationKey(operation, selector));
    if (found == state.dataSizes.end()) found = state.dataSizes.find(std::string_view(operation));
    if (found == state.dataSizes.end()) return std::nullopt;
    return found->second;
}

bool SimulatedHal::objectExists(AudioObjectID object) const {
    // processes_ keeps entries for processes that have left the list, so an exited process still
    // exists here; propertyValue then answers kAudioHardwareBadObjectError for its PID.
    return object == kAudioObjectSystemObject || processes_.contains(object) || taps_.contains(object) ||
           devices_.contains(object);
}

// Whether the object has the property at that address: 0, or the status to answer.
OSStatus SimulatedHal::propertyStatus(AudioObjectID object, const AudioObjectPropertyAddress& address) const {
    // A wildcard selector is accepted for any existing object so listeners can be registered on
    // it, but propertyValue refuses to read it.
    if (!objectExists(object)) return kAudioHardwareBadObjectError;
    const AudioObjectPropertySelector selector = address.mSelector;
    if (selector == kAudioObjectPropertySelectorWildcard) return noErr;
    bool known = false;
    if (object == kAudioObjectSystemObject) {
        known = selector == kAudioHardwarePropertyProcessObjectList && isGlobalMain(address);
    } else if (processes_.contains(object)) {
        known = selector == kAudioProcessPropertyPID && isGlobalMain(address);
    } else if (taps_.contains(object)) {
        known = (selector == kAudioTapPropertyFormat || selector == kAudioTapPropertyDescription ||
                 selector == kAudioTapPropertyUID) &&
                isGlobalMain(address);
    } else {
        // Reached only for an object that exists and is neither the system object, a process nor a
        // tap, so it is a device.
        const DeviceObject& device = devices_.at(object);
        if (selector == kAudioDevicePropertyStreamFormat) {
            // The stream format exists only in the input scope, and only on a device built with at
            // least one tap (hasInput).
            known = address.mScope == kAudioObjectPropertyScopeInput &&
                    address.mElement == kAudioObjectPropertyElementMain && device.core->hasInput;
        } else {
            known = (selector == kAudioDevicePropertyDeviceIsAlive || selector == kAudioDevicePropertyDeviceIsRunning) &&
                    isGlobalMain(address);
        }
    }
    return known ? noErr : kAudioHardwareUnknownPropertyError;
}

// The result is one of three forms: raw bytes, a pointer to a tap's description, or a pointer to a
// tap's UID. The pointers point into taps_ and stay valid only while mutex_ is held, so every
// caller copies them before unlocking.
SimulatedHal::PropertyValue SimulatedHal::propertyValue(AudioObjectID object,
                                                        const AudioObjectPropertyAddress& address,
                                                        const CoreAudioState& state) {
    PropertyValue value;
    value.status = propertyStatus(object, address);
    if (value.status != noErr) return value;
    if (address.mSelector == kAudioObjectPropertySelectorWildcard) {
        value.status = kAudioHardwareUnknownPropertyError;
        return value;
    }
    if (object == kAudioObjectSystemObject) {
        // The process list is rebuilt from the state first, so it reflects the processes that are
        // live at this moment.
        refreshWorld(state);
        value.bytes.resize(processList_.size() * sizeof(AudioObjectID));
        // The copy is skipped for an empty list, whose data pointer may be null.
        if (!value.bytes.empty()) std::memcpy(value.bytes.data(), processList_.data(), value.bytes.size());
        // Marks the list so getPropertyData can return only the whole IDs that fit in the caller's
        // buffer.
        value.variableSize = true;
    } else if (auto process = processes_.find(object); process != processes_.end()) {
        // A nullopt start time (the process exited) or a different one (the pid was reused) both
        // mean this object's process is gone.
        if (liveProcessStartTime(process->second.pid) != process->second.startTime) {
            value.status = kAudioHardwareBadObjectError;  // the process has exited
        } else {
            value.bytes = bytesOf(static_cast<std::int32_t>(process->second.pid));
        }
    } else if (auto tap = taps_.find(object); tap != taps_.end()) {
        if (address.mSelector == kAudioTapPropertyFormat) {
            // The format is read under the tap core's own mutex, which also guards the sources
            // that resolveTap replaces.
            std::lock_guard lock(tap->second.core->mutex);
            value.bytes = bytesOf(tap->second.core->format.description);
        } else if (address.mSelector == kAudioTapPropertyDescription) {
            value.description = &tap->second.description;
        } else {
            value.text = &tap->second.uid;
        }
    } else {
        const DeviceCore& core = *devices_.at(object).core;
        if (address.mSelector == kAudioDevicePropertyStreamFormat) {
            std::lock_guard lock(devices_.at(object).core->mutex);
            value.bytes = bytesOf(core.inputFormat.description);
        } else if (address.mSelector == kAudioDevicePropertyDeviceIsAlive) {
            // Answers 1 or 0 as a UInt32 from the core's atomic alive flag.
            value.bytes = bytesOf(UInt32{core.alive.load() ? 1u : 0u});
        } else {
            value.bytes = bytesOf(UInt32{core.isRunning() ? 1u : 0u});
        }
    }
    return value;
}

// Rebuilds processList_ from the state's specs, skipping any pid with no live process. processIds_
// maps each (pid, start time) pair to a stable object ID, so a restarted pid gets a new object
// while a still-running one keeps its ID. Processes missing from the state keep their entry with
// present cleared, and every tap is then re-resolved against the new list.
void SimulatedHal::refreshWorld(const CoreAudioState& state) {
    std::set<AudioObjectID> present;
    std::vector<AudioObjectID> list;
    for (const ProcessSpec& spec : state.processes) {
        const std::optional<std::uint64_t> startTime = liveProcessStartTime(spec.pid);
        if (!startTime) continue;
        auto [entry, added] = processIds_.try_emplace({spec.pid, *startTime}, 0);
        if (added) entry->second = nextObjectId_++;
        ProcessObject& process = processes_[entry->second];
        process.pid = spec.pid;
        process.startTime = *startTime;
        // The source is rebuilt only when the spec's plays value changed, so an unchanged spec
        // keeps the same SoundSource object.
        if (!process.source || !(process.source->spec() == spec.plays)) process.source = SoundSource::make(spec.plays);
        // A pid listed twice appears once in the list, and the later spec's plays value decides
        // its source.
        if (present.insert(entry->second).second) list.push_back(entry->second);
    }
    for (auto& [id, process] : processes_) process.present = present.contains(id);
    processList_ = std::move(list);
    for (auto& [id, tap] : taps_) resolveTap(tap);
}

// An exclusive tap takes every listed process except the ones its description names; otherwise it
// takes the named processes that are present, once each, in the order they are named, and ignores
// unknown IDs. An exclusive tap that names nothing takes all processes.
void SimulatedHal::resolveTap(TapObject& tap) {
    auto sources = std::make_shared<SourceList>();
    const std::vector<AudioObjectID>& listed = tap.description.processes;
    if (tap.description.isExclusive) {
        for (AudioObjectID id : processList_) {
            // Indexing with [] does not create entries here, because every ID in processList_ came
            // from processes_.
            if (std::find(listed.begin(), listed.end(), id) == listed.end()) sources->push_back(processes_[id].source);
        }
    } else {
        std::set<AudioObjectID> seen;
        for (AudioObjectID id : listed) {
            auto process = processes_.find(id);
            if (process != processes_.end() && process->second.present && seen.insert(id).second) {
                sources->push_back(process->second.source);
            }
        }
    }
    // A new list is swapped in under the core's mutex instead of being changed in place, so a
    // reader still holding the old shared_ptr keeps a consistent list.
    std::lock_guard lock(tap.core->mutex);
    tap.core->sources = std::move(sources);
}

OSStatus SimulatedHal::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                           UInt32* outSize) {
    static constexpr const char* operation = "AudioObjectGetPropertyDataSize";
    // Bad arguments return before begin, so they neither count toward injected faults nor appear
    // in the log.
    if (address == nullptr || outSize == nullptr) return kAudioHardwareIllegalOperationError;
    Call call = begin(operation, address->mSelector);
    if (call.status != noErr) return call.status;
    UInt32 size = 0;
    try {
        std::lock_guard lock(mutex_);
        PropertyValue value = propertyValue(object, *address, call.state);
        if (value.status != noErr) return value.status;
        // A description or UID is handed over as a C++ object, so its size is the size of that
        // type rather than of any encoded bytes.
        size = value.description ? sizeof(CATapDescription)
               : value.text      ? sizeof(std::string)
                                 : static_cast<UInt32>(value.bytes.size());
    } catch (const std::exception& error) {
        logStatus(operation, kAudioHardwareUnspecifiedError, {{"stateError", error.what()}});
        return kAudioHardwareUnspecifiedError;
    }
    *outSize = reportedSize(call.state, operation, address->mSelector).value_or(size);
    return noErr;
}

OSStatus SimulatedHal::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                       UInt32* ioSize, void* outData) {
    static constexpr const char* operation = "AudioObjectGetPropertyData";
    // A read of zero bytes (an empty list into an empty buffer) needs no buffer.
    if (address == nullptr || ioSize == nullptr || (outData == nullptr && *ioSize != 0)) {
        return kAudioHardwareIllegalOperationError;
    }
    Call call = begin(operation, address->mSelector);
    if (call.status != noErr) return call.status;
    try {
        std::lock_guard lock(mutex_);
        PropertyValue value = propertyValue(object, *address, call.state);
        if (value.status != noErr) return value.status;
        if (value.description != nullptr) {
            // The value is assigned into outData, so the caller's buffer must hold a constructed
            // CATapDescription; the same holds for the std::string below.
            if (*ioSize < sizeof(CATapDescription)) return kAudioHardwareBadPropertySizeError;
            *static_cast<CATapDescription*>(outData) = *value.description;
            *ioSize = sizeof(CATapDescription);
            return noErr;
        }
        if (value.text != nullptr) {
            if (*ioSize < sizeof(std::string)) return kAudioHardwareBadPropertySizeError;
            *static_cast<std::string*>(outData) = *value.text;
            *ioSize = sizeof(std::string);
            return noErr;
        }
        std::size_t available = value.bytes.size();
        if (value.variableSize) {
            // The buffer is rounded down to whole IDs: with 4-byte IDs, a 10-byte buffer and three
            // processes, 10/4*4 = 8, so two IDs are returned. Fixed-size values that do not fit
            // fail instead.
            available = std::min<std::size_t>(available, *ioSize / sizeof(AudioObjectID) * sizeof(AudioObjectID));
        } else if (*ioSize < available) {
            return kAudioHardwareBadPropertySizeError;
        }
        const std::optional<UInt32> reported = reportedSize(call.state, operation, address->mSelector);
        // With an override, the copy is capped by it as well. With reported 2 and 8 bytes
        // available, 2 bytes are copied; with reported 100, 8 are copied. Either way ioSize is set
        // to the reported value.
        const std::size_t written = reported ? std::min<std::size_t>({available, *reported, *ioSize}) : available;
        if (written > 0) std::memcpy(outData, value.bytes.data(), written);
        *ioSize = reported ? *reported : static_cast<UInt32>(written);
        return noErr;
    } catch (const std::exception& error) {
        logStatus(operation, kAudioHardwareUnspecifiedError, {{"stateError", error.what()}});
        return kAudioHardwareUnspecifiedError;
    }
}

// Only a tap's description is writable. propertyStatus runs first, so a missing object or unknown
// property keeps its own status before the read-only check applies.
OSStatus SimulatedHal::setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address, UInt32 size,
                                       const void* data) {
    static constexpr const char* operation = "AudioObjectSetPropertyData";
    if (address == nullptr || data == nullptr) return kAudioHardwareIllegalOperationError;
    Call call = begin(operation, address->mSelector);
    if (call.status != noErr) return call.status;
    JsonObject logged;
    try {
        std::lock_guard lock(mutex_);
        const OSStatus status = propertyStatus(object, *address);
        if (status != noErr) return status;
        auto tap = taps_.find(object);
        if (tap == taps_.end() || address->mSelector != kAudioTapPropertyDescription) {
            return kAudioHardwareIllegalOperationError;  // read-only
        }
        if (size != sizeof(CATapDescription)) return kAudioHardwareBadPropertySizeError;
        // Processes are refreshed before the new description is resolved, so it matches against
        // the processes that are live now.
        refreshWorld(call.state);
        tap->second.description = *static_cast<const CATapDescription*>(data);
        resolveTap(tap->second);
        logged = describeTap(tap->second.description);
    } catch (const std::exception& error) {
        logStatus(operation, kAudioHardwareUnspecifiedError, {{"stateError", error.what()}});
        return kAudioHardwareUnspecifiedError;
    }
    // Posted after mutex_ is released, like every notification in this file.
    listeners_.post(object, *address);
    logged.set("tap", static_cast<long long>(object));
    logged.set("selector", "tdsc");
    logStatus(operation, noErr, std::move(logged));
    return noErr;
}

// The check and the add happen under one hold of mutex_, so a concurrent destroy either finds the
// listener and removes it, or this call finds the object already gone.
OSStatus SimulatedHal::addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc proc, void* clientData) {
    static constexpr const char* operation = "AudioObjectAddPropertyListener";
    if (address == nullptr || proc == nullptr) return kAudioHardwareIllegalOperationError;
    Call call = begin(operation, address->mSelector);
    if (call.status != noErr) return call.status;
    {
        std::lock_guard lock(mutex_);
        const OSStatus status = propertyStatus(object, *address);
        if (status != noErr) return status;
        listeners_.add(object, *address, proc, clientData);
    }
    logListenerCall(operation, object, address->mSelector);
    return noErr;
}

OSStatus SimulatedHal::removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                              AudioObjectPropertyListenerProc proc, void* clientData) {
    static constexpr const char* operation = "AudioObjectRemovePropertyListener";
    if (address == nullptr || proc == nullptr) return kAudioHardwareIllegalOperationError;
    Call call = begin(operation, address->mSelector);
    if (call.status != noErr) return call.status;
    {
        std::lock_guard lock(mutex_);
        // Only the object's existence is checked here; an address or proc that was never added
        // makes remove return false, which is answered as kAudioHardwareIllegalOperationError.
        if (!objectExists(object)) return kAudioHardwareBadObjectError;
    }
    // Outside the table's lock: this waits for a call of the listener under way.
    if (!listeners_.remove(object, *address, proc, clientData)) return kAudioHardwareIllegalOperationError;
    logListenerCall(operation, object, address->mSelector);
    return noErr;
}

// The tap's UUID must be non-empty and must differ, ignoring case, from every existing tap's UID.
// Processes, taps and devices all draw IDs from nextObjectId_, so an ID never names objects in two
// tables.
OSStatus SimulatedHal::createProcessTap(const CATapDescription* description, AudioObjectID* outTap) {
    static constexpr const char* operation = "AudioHardwareCreateProcessTap";
    if (description == nullptr || outTap == nullptr) return kAudioHardwareIllegalOperationError;
    Call call = begin(operation, std::nullopt);
    if (call.status != noErr) return call.status;
    AudioObjectID id = 0;
    try {
        std::lock_guard lock(mutex_);
        if (description->UUID.empty()) return kAudioHardwareIllegalOperationError;
        for (const auto& [other, tap] : taps_) {
            if (sameUid(tap.uid, description->UUID)) return kAudioHardwareIllegalOperationError;
        }
        refreshWorld(call.state);
        id = nextObjectId_++;
        TapObject& tap = taps_[id];
        tap.description = *description;
        tap.uid = description->UUID;
        // The tap's format comes from the state at creation time and is kept in its shared core.
        tap.core = std::make_shared<TapCore>(id, call.state.tapFormat);
        resolveTap(tap);
    } catch (const std::exception& error) {
        logStatus(operation, kAudioHardwareUnspecifiedError, {{"stateError", error.what()}});
        return kAudioHardwareUnspecifiedError;
    }
    *outTap = id;
    JsonObject logged = describeTap(*description);
    logged.set("tap", static_cast<long long>(id));
    logStatus(operation, noErr, std::move(logged));
    return noErr;
}

// Devices built on the tap hold its core through shared_ptr, so the core outlives this erase;
// emptying its sources first is what silences them.
OSStatus SimulatedHal::destroyProcessTap(AudioObjectID tapId) {
    static constexpr const char* operation = "AudioHardwareDestroyProcessTap";
    Call call = begin(operation, std::nullopt);
    if (call.status != noErr) return call.status;
    {
        std::lock_guard lock(mutex_);
        auto tap = taps_.find(tapId);
        if (tap == taps_.end()) return kAudioHardwareBadObjectError;
        {
            // A device still reading the tap hears silence from now on.
            std::lock_guard coreLock(tap->second.core->mutex);
            tap->second.core->sources = std::make_shared<SourceList>();
        }
        taps_.erase(tap);
    }
    // Run after mutex_ is released, because removeAll waits for any listener call that is under
    // way.
    listeners_.removeAll(tapId);
    logStatus(operation, noErr, {{"tap", static_cast<long long>(tapId)}});
    return noErr;
}

// The description is validated without the lock. Structural errors return at once; wrong flag
// types and a non-empty sub-device list only clear valid, and the call then fails with
// kAudioHardwareIllegalOperationError.
OSStatus SimulatedHal::createAggregateDevice(const JsonObject* description, AudioObjectID* outDevice) {
    static constexpr const char* operation = "AudioHardwareCreateAggregateDevice";
    if (description == nullptr || outDevice == nullptr) return kAudioHardwareIllegalOperationError;
    Call call = begin(operation, std::nullopt);
    if (call.status != noErr) return call.status;

    DeviceObject device;
    bool valid = true;
    const JsonValue* uid = description->find(kAudioAggregateDeviceUIDKey);
    if (uid == nullptr || !uid->isString() || uid->asString().empty()) return kAudioHardwareIllegalOperationError;
    device.uid = uid->asString();
    if (const JsonValue* name = description->find(kAudioAggregateDeviceNameKey)) {
        if (!name->isString()) return kAudioHardwareIllegalOperationError;
        device.name = name->asString();
    }
    device.isPrivate = flagOf(*description, kAudioAggregateDeviceIsPrivateKey, valid).value_or(false);
    device.isStacked = flagOf(*description, kAudioAggregateDeviceIsStackedKey, valid).value_or(false);
    device.tapAutoStart = flagOf(*description, kAudioAggregateDeviceTapAutoStartKey, valid).value_or(false);
    if (const JsonValue* subdevices = description->find(kAudioAggregateDeviceSubDeviceListKey)) {
        // The simulated Mac has no hardware devices that could join an aggregate.
        if (!subdevices->isArray() || !subdevices->asArray().empty()) valid = false;
    }
    std::vector<std::string> tapUids;
    if (const JsonValue* taps = description->find(kAudioAggregateDeviceTapListKey)) {
        if (!taps->isArray()) return kAudioHardwareIllegalOperationError;
        for (const JsonValue& entry : taps->asArray()) {
            const JsonValue* tapUid = entry.find(kAudioSubTapUIDKey);
            if (tapUid == nullptr || !tapUid->isString()) return kAudioHardwareIllegalOperationError;
            // The drift-compensation flag is only type-checked; its value is not stored.
            if (entry.isObject()) flagOf(entry.asObject(), kAudioSubTapDriftCompensationKey, valid);
            tapUids.push_back(tapUid->asString());
        }
    }
    if (!valid) return kAudioHardwareIllegalOperationError;

    AudioObjectID id = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [other, existing] : devices_) {
            // Device UIDs are compared exactly, unlike the case-insensitive tap UID match below.
            if (existing.uid == device.uid) return kAudioHardwareIllegalOperationError;
        }
        std::vector<std::shared_ptr<TapCore>> cores;
        for (const std::string& tapUid : tapUids) {
            auto tap = std::find_if(taps_.begin(), taps_.end(),
                                    [&](const auto& entry) { return sameUid(entry.second.uid, tapUid); });
            // Every listed tap must exist; one unknown UID fails the whole call with
            // kAudioHardwareBadObjectError and creates nothing.
            if (tap == taps_.end()) return kAudioHardwareBadObjectError;
            cores.push_back(tap->second.core);
        }
        // The format precedence is the state's deviceInputFormat, then the first listed tap's
        // format, then the default. With two taps of different formats, the device takes the first
        // tap's format.
        StreamFormat format = defaultStreamFormat();
        if (call.state.deviceInputFormat) {
            format = *call.state.deviceInputFormat;
        } else if (!cores.empty()) {
            std::lock_guard coreLock(cores.front()->mutex);
            format = cores.front()->format;
        }
        id = nextObjectId_++;
        // Only a device with at least one tap reports an input stream format.
        const bool hasInput = !cores.empty();
        device.core = std::make_shared<DeviceCore>(id, std::move(cores), std::move(format), hasInput);
        devices_.emplace(id, device);
    }
    *outDevice = id;
    JsonArray taps;
    for (const std::string& tapUid : tapUids) taps.emplace_back(tapUid);
    logStatus(operation, noErr,
              {{"device", static_cast<long long>(id)},
               {"name", device.name},
               {"uid", device.uid},
               {"private", device.isPrivate},
               {"taps", std::move(taps)}});
    return noErr;
}

// The device leaves the table before its runners stop, so a concurrent start or stop on it already
// gets kAudioHardwareBadDeviceError.
OSStatus SimulatedHal::destroyAggregateDevice(AudioObjectID deviceId) {
    static constexpr const char* operation = "AudioHardwareDestroyAggregateDevice";
    Call call = begin(operation, std::nullopt);
    if (call.status != noErr) return call.status;
    std::vector<std::shared_ptr<IOProcRunner>> runners;
    {
        std::lock_guard lock(mutex_);
        auto device = devices_.find(deviceId);
        if (device == devices_.end()) return kAudioHardwareBadDeviceError;
        for (auto& [token, runner] : device->second.procs) runners.push_back(runner);
        devices_.erase(device);
    }
    // The runners are stopped after mutex_ is released, then the device's listeners are dropped,
    // waiting as remove does.
    for (const std::shared_ptr<IOProcRunner>& runner : runners) runner->stop();
    listeners_.removeAll(deviceId);
    logStatus(operation, noErr, {{"device", static_cast<long long>(deviceId)}});
    return noErr;
}

OSStatus SimulatedHal::createIOProcID(AudioObjectID deviceId, AudioDeviceIOProc proc, void* clientData,
                                      AudioDeviceIOProcID* outID) {
    static constexpr const char* operation = "AudioDeviceCreateIOProcID";
    if (proc == nullptr || outID == nullptr) return kAudioHardwareIllegalOperationError;
    Call call = begin(operation, std::nullopt);
    if (call.status != noErr) return call.status;
    AudioDeviceIOProcID token = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto device = devices_.find(deviceId);
        if (device == devices_.end()) return kAudioHardwareBadDeviceError;
        // The token serves only as a key into procs; nothing in this file dereferences it.
        token = reinterpret_cast<AudioDeviceIOProcID>(nextProcToken_++ * 16);
        // The runner gets the device's shared core and a reference to the dispatcher, so it
        // outlives the device entry as long as someone still holds it.
        device->second.procs.emplace(token,
                                     std::make_shared<IOProcRunner>(device->second.core, proc, clientData, listeners_));
    }
    *outID = token;
    logStatus(operation, noErr, {{"device", static_cast<long long>(deviceId)}});
    return noErr;
}

OSStatus SimulatedHal::destroyIOProcID(AudioObjectID deviceId, AudioDeviceIOProcID id) {
    static constexpr const char* operation = "AudioDeviceDestroyIOProcID";
    Call call = begin(operation, std::nullopt);
    if (call.status != noErr) return call.status;
    std::shared_ptr<IOProcRunner> runner;
    {
        std::lock_guard lock(mutex_);
        auto device = devices_.find(deviceId);
        if (device == devices_.end()) return kAudioHardwareBadDeviceError;
        auto proc = device->second.procs.find(id);
        if (proc == device->second.procs.end()) return kAudioHardwareIllegalOperationError;
        // The runner is moved out and erased under the lock, then stopped after the lock is
        // released.
        runner = std::move(proc->second);
        device->second.procs.erase(proc);
    }
    runner->stop();
    logStatus(operation, noErr, {{"device", static_cast<long long>(deviceId)}});
    return noErr;
}

OSStatus SimulatedHal::start(AudioObjectID deviceId, AudioDeviceIOProcID id) {
    static constexpr const char* operation = "AudioDeviceStart";
    // The device records its frame 0 as the call is made, not once the state is read
    // and the thread runs: a recorder that takes its origin just before the call sees
    // the first stamp at that origin, give or take the jitter.
    const std::uint64_t startHostTime = mach_absolute_time();
    if (id == nullptr) return kAudioHardwareIllegalOperationError;
    Call call = begin(operation, std::nullopt);
    if (call.status != noErr) return call.status;
    std::shared_ptr<IOProcRunner> runner;
    try {
        std::lock_guard lock(mutex_);
        auto device = devices_.find(deviceId);
        if (device == devices_.end()) return kAudioHardwareBadDeviceError;
        auto proc = device->second.procs.find(id);
        if (proc == device->second.procs.end()) return kAudioHardwareIllegalOperationError;
        // A device that is not alive answers kAudioHardwareBadDeviceError; one that is alive but
        // cannot run answers kAudioHardwareNotRunningError.
        if (!device->second.core->alive.load()) return kAudioHardwareBadDeviceError;
        if (!device->second.core->canRun.load()) return kAudioHardwareNotRunningError;
        // The taps' sources are refreshed so the IOProc starts with the processes that are live
        // now.
        refreshWorld(call.state);
        runner = proc->second;
    } catch (const std::exception& error) {
        logStatus(operation, kAudioHardwareUnspecifiedError, {{"stateError", error.what()}});
        return kAudioHardwareUnspecifiedError;
    }
    // Runs after mutex_ is released, with the buffer size and I/O settings from this call's state
    // and the host time taken on entry.
    runner->start(call.state.bufferFrameSize, call.state.io, startHostTime);
    listeners_.post(deviceId, {kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
                               kAudioObjectPropertyElementMain});
    logStatus(operation, noErr,
              {{"device", static_cast<long long>(deviceId)},
               {"bufferFrameSize", static_cast<long long>(call.state.bufferFrameSize)}});
    return noErr;
}

OSStatus SimulatedHal::stop(AudioObjectID deviceId, AudioDeviceIOProcID id) {
    static constexpr const char* operation = "AudioDeviceStop";
    if (id == nullptr) return kAudioHardwareIllegalOperationError;
    Call call = begin(operation, std::nullopt);
    if (call.status != noErr) return call.status;
    std::shared_ptr<IOProcRunner> runner;
    {
        std::lock_guard lock(mutex_);
        auto device = devices_.find(deviceId);
        if (device == devices_.end()) return kAudioHardwareBadDeviceError;
        auto proc = device->second.procs.find(id);
        if (proc == device->second.procs.end()) return kAudioHardwareIllegalOperationError;
        // The runner is copied rather than moved, so the IOProc stays registered and can be
        // started again.
        runner = proc->second;
    }
    runner->stop();
    // The notification is posted once the runner has stopped and the lock is released, as in
    // start.
    listeners_.post(deviceId, {kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
                               kAudioObjectPropertyElementMain});
    logStatus(operation, noErr, {{"device", static_cast<long long>(deviceId)}});
    return noErr;
}

}  // namespace coreaudio
