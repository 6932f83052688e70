/*
 * Checks fault injection in the simulated HAL, which is driven by the state's "faults" object.
 * RecordingScript makes the full sequence of HAL calls a recording needs and notes each call's
 * operation key and returned status. InjectedStatus runs that script once for each key in
 * kOperations and checks that only the named call returns the injected status. It also checks that
 * the injection is logged. Other tests cover a key without a property suffix, counting calls with
 * "afterCalls", and "dataSizes" overriding the size a read reports. Each run writes the state
 * without faults before cleanUp, so that teardown of what a failed call left behind does not hit
 * the fault again.
 */
#include <unistd.h>

#include <map>

#include "HalTestSupport.h"

namespace coreaudio::testing {
namespace {

// A listener callback that does nothing. It exists only so that adding and removing listeners can
// be exercised.
OSStatus ignoreListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*) { return noErr; }

// Every HAL call a recording makes, in its order: set-up, the running checks, a
// change of the tap's processes, and the teardown in reverse order. Each call's
// operation key and status is noted; calls that need an object that could not be
// made are left out. Objects that a failed teardown call left behind are removed
// afterwards without faults.
class RecordingScript {
public:
    // State moves forward through the member flags. A resource is marked as existing only when the
    // call that creates it returns noErr. Teardown then tries only what exists and clears a flag
    // only when its release succeeds. Whatever stays set is left for cleanUp.
    std::vector<std::pair<std::string, OSStatus>> run() {
        std::vector<AudioObjectID> processes;
        const AudioObjectPropertyAddress list{kAudioHardwarePropertyProcessObjectList, kAudioObjectPropertyScopeGlobal,
                                              kAudioObjectPropertyElementMain};
        UInt32 size = 0;
        if (note("AudioObjectGetPropertyDataSize:prs#",
                 AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &list, 0, nullptr, &size)) == noErr) {
            // The size is in bytes, and each id takes 4, so 12 bytes give three slots. The slots
            // are zero-filled before the read. If the read then fails, the tap below is built to
            // exclude those zero ids.
            processes.assign(size / 4, 0);
            if (note("AudioObjectGetPropertyData:prs#", AudioObjectGetPropertyData(kAudioObjectSystemObject, &list, 0,
                                                                                   nullptr, &size, processes.data())) ==
                noErr) {
                pid_t pid = 0;
                // Uses the first listed object. The state in these tests always holds this
                // process.
                note("AudioObjectGetPropertyData:ppid", processPid(processes.at(0), pid));
            }
        }
        CATapDescription description = CATapDescription::stereoGlobalTapButExcludeProcesses(processes);
        // Without a tap none of the remaining calls have an object to act on, so the script stops
        // here with only the calls noted so far.
        if (note("AudioHardwareCreateProcessTap", AudioHardwareCreateProcessTap(&description, &tap_)) != noErr) {
            return calls_;
        }
        AudioStreamBasicDescription format;
        note("AudioObjectGetPropertyData:tfmt", streamFormat(tap_, kAudioTapPropertyFormat, format));
        // The aggregate device is described from the tap's UUID. This ties the device to the tap
        // created above.
        const JsonObject aggregate = aggregateDescription(description.UUID);
        if (note("AudioHardwareCreateAggregateDevice", AudioHardwareCreateAggregateDevice(&aggregate, &device_)) ==
            noErr) {
            note("AudioObjectGetPropertyData:sfmt", streamFormat(device_, kAudioDevicePropertyStreamFormat, format));
            tapListener_ = note("AudioObjectAddPropertyListener:tfmt",
                                AudioObjectAddPropertyListener(tap_, &tapFormat_, ignoreListener, this)) == noErr;
            deviceListener_ = note("AudioObjectAddPropertyListener:sfmt",
                                   AudioObjectAddPropertyListener(device_, &deviceFormat_, ignoreListener, this)) ==
                              noErr;
            // recordingIO writes into recorder_, which is passed as the client data.
            if (note("AudioDeviceCreateIOProcID", AudioDeviceCreateIOProcID(device_, recordingIO, &recorder_,
                                                                              &proc_)) == noErr) {
                running_ = note("AudioDeviceStart", AudioDeviceStart(device_, proc_)) == noErr;
            }
            UInt32 value = 0;
            note("AudioObjectGetPropertyData:livn", flag(device_, kAudioDevicePropertyDeviceIsAlive, value));
            note("AudioObjectGetPropertyData:goin", flag(device_, kAudioDevicePropertyDeviceIsRunning, value));
        }
        const AudioObjectPropertyAddress tdsc{kAudioTapPropertyDescription, kAudioObjectPropertyScopeGlobal,
                                              kAudioObjectPropertyElementMain};
        // Clearing the excluded list changes the tap's description while it exists. This is the
        // "change of processes" step, and it runs whether or not the device was created.
        description.processes.clear();
        note("AudioObjectSetPropertyData:tdsc",
             AudioObjectSetPropertyData(tap_, &tdsc, 0, nullptr, sizeof description, &description));

        // Stop is tried only when a start succeeded. A failed stop leaves running_ set for
        // cleanUp.
        if (running_ && note("AudioDeviceStop", AudioDeviceStop(device_, proc_)) == noErr) running_ = false;
        if (proc_ && note("AudioDeviceDestroyIOProcID", AudioDeviceDestroyIOProcID(device_, proc_)) == noErr) {
            proc_ = nullptr;
            running_ = false;  // destroying a running procedure stops it
        }
        if (tapListener_ && note("AudioObjectRemovePropertyListener:tfmt",
                                 AudioObjectRemovePropertyListener(tap_, &tapFormat_, ignoreListener, this)) == noErr) {
            tapListener_ = false;
        }
        if (deviceListener_ &&
            note("AudioObjectRemovePropertyListener:sfmt",
                 AudioObjectRemovePropertyListener(device_, &deviceFormat_, ignoreListener, this)) == noErr) {
            deviceListener_ = false;
        }
        // The script counts destroying the device as ending its IO procedure and its running state
        // too. For that reason cleanUp does not stop or destroy the procedure again after this
        // succeeds.
        if (device_ && note("AudioHardwareDestroyAggregateDevice", AudioHardwareDestroyAggregateDevice(device_)) ==
                           noErr) {
            device_ = 0;
            proc_ = nullptr;
            running_ = false;
        }
        // The tap always exists here, because the script returned early when creating it failed.
        if (note("AudioHardwareDestroyProcessTap", AudioHardwareDestroyProcessTap(tap_)) == noErr) tap_ = 0;
        return calls_;
    }

    // With the faults gone: removes whatever a failed call left.
    void cleanUp() {
        // Follows the same reverse order as run's teardown. Each EXPECT_EQ requires that, once the
        // faults are gone, the leftover object can be released normally.
        if (running_) {
            EXPECT_EQ(AudioDeviceStop(device_, proc_), noErr);
        }
        if (proc_) {
            EXPECT_EQ(AudioDeviceDestroyIOProcID(device_, proc_), noErr);
        }
        // Destroying an object drops its listeners.
        if (tapListener_ && tap_) {
            EXPECT_EQ(AudioObjectRemovePropertyListener(tap_, &tapFormat_, ignoreListener, this), noErr);
        }
        if (deviceListener_ && device_) {
            EXPECT_EQ(AudioObjectRemovePropertyListener(device_, &deviceFormat_, ignoreListener, this), noErr);
        }
        if (device_) {
            EXPECT_EQ(AudioHardwareDestroyAggregateDevice(device_), noErr);
        }
        if (tap_) {
            EXPECT_EQ(AudioHardwareDestroyProcessTap(tap_), noErr);
        }
    }

private:
    // Records the key with the status and passes the status through, so a call can be noted and
    // tested in one expression.
    OSStatus note(const char* key, OSStatus status) {
        calls_.emplace_back(key, status);
        return status;
    }

    // The device's format listener uses the input scope. The tap's listener uses the global scope.
    const AudioObjectPropertyAddress tapFormat_{kAudioTapPropertyFormat, kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain};
    const AudioObjectPropertyAddress deviceFormat_{kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput,
                                                   kAudioObjectPropertyElementMain};
    std::vector<std::pair<std::string, OSStatus>> calls_;
    Recorder recorder_;
    AudioObjectID tap_ = 0;
    AudioObjectID device_ = 0;
    AudioDeviceIOProcID proc_ = nullptr;
    bool running_ = false;
    bool tapListener_ = false;
    bool deviceListener_ = false;
};

// The keys in the order run() notes them. Each key becomes one InjectedStatus instance.
const char* const kOperations[] = {
    "AudioObjectGetPropertyDataSize:prs#",  "AudioObjectGetPropertyData:prs#",
    "AudioObjectGetPropertyData:ppid",      "AudioHardwareCreateProcessTap",
    "AudioObjectGetPropertyData:tfmt",      "AudioHardwareCreateAggregateDevice",
    "AudioObjectGetPropertyData:sfmt",      "AudioObjectAddPropertyListener:tfmt",
    "AudioObjectAddPropertyListener:sfmt",  "AudioDeviceCreateIOProcID",
    "AudioDeviceStart",                     "AudioObjectGetPropertyData:livn",
    "AudioObjectGetPropertyData:goin",      "AudioObjectSetPropertyData:tdsc",
    "AudioDeviceStop",                      "AudioDeviceDestroyIOProcID",
    "AudioObjectRemovePropertyListener:tfmt", "AudioObjectRemovePropertyListener:sfmt",
    "AudioHardwareDestroyAggregateDevice",  "AudioHardwareDestroyProcessTap",
};

class InjectedStatus : public HalTest, public ::testing::WithParamInterface<const char*> {};

// The named call, and only it, answers the injected status; the rest of the
// recording's calls go on as before.
TEST_P(InjectedStatus, FailsExactlyTheNamedCall) {
    const std::string operation = GetParam();
    const JsonObject processes{{"processes", JsonArray{silent(getpid())}}};
    // Each key is tried with two kinds of fault status: a four-character string, which is expected
    // as kAudioDevicePermissionsError, and a plain integer, -50, which is returned as it is.
    for (const JsonValue& status : {JsonValue("!hog"), JsonValue(-50)}) {
        SCOPED_TRACE(foundation::serializeJson(status, {.allowFragments = true}));
        const OSStatus expected = status.isString() ? static_cast<OSStatus>(kAudioDevicePermissionsError) : -50;
        JsonObject state = processes;
        state.set("faults", JsonObject{{"statuses", JsonObject{{operation, status}}}});
        writeState(state);
        RecordingScript script;
        const auto calls = script.run();
        // The fault is removed before cleanUp, so that releasing leftovers is not failed by the
        // same injected status.
        writeState(processes);
        script.cleanUp();

        bool seen = false;
        for (const auto& [key, result] : calls) {
            if (key == operation) {
                seen = true;
                EXPECT_EQ(result, expected) << key;
            } else {
                EXPECT_EQ(result, noErr) << key;
            }
        }
        // The named call must actually have been reached, so a key that no call uses cannot pass
        // by default.
        EXPECT_TRUE(seen);
        const std::vector<JsonObject> log = logEntries();
        // Also requires a log entry marked "injected" carrying the same numeric status.
        const bool logged = std::any_of(log.begin(), log.end(), [&](const JsonObject& entry) {
            return entry.contains("injected") && entry.find("status")->asInteger() == expected;
        });
        EXPECT_TRUE(logged);
    }
}

// Test names may hold only letters, digits and underscores. For example, "AudioDeviceStart" stays
// as it is, and each ':' or '#' in the other keys becomes '_'.
INSTANTIATE_TEST_SUITE_P(Operations, InjectedStatus, ::testing::ValuesIn(kOperations),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

using StatusFault = HalTest;

// A key without the ":xxxx" suffix matches reads of every property.
// "AudioObjectGetPropertyDataSize:prs#" does not start with "AudioObjectGetPropertyData:", because
// "Size" follows "Data", so size queries and the other calls still succeed.
TEST_F(StatusFault, AnUnqualifiedOperationFailsForEveryProperty) {
    writeState({{"processes", JsonArray{silent(getpid())}},
                {"faults", JsonObject{{"statuses", JsonObject{{"AudioObjectGetPropertyData", "what"}}}}}});
    RecordingScript script;
    const auto calls = script.run();
    writeState({});
    script.cleanUp();
    for (const auto& [key, result] : calls) {
        const bool read = key.starts_with("AudioObjectGetPropertyData:");
        EXPECT_EQ(result, read ? kAudioHardwareUnspecifiedError : noErr) << key;
    }
}

TEST_F(StatusFault, CountsCallsFromWhenTheFaultAppeared) {
    std::vector<AudioObjectID> objects;
    // The fault takes effect only after the given number of matching calls, counted from when it
    // was written.
    const auto after = [&](int calls) {
        writeState({{"faults", JsonObject{{"statuses", JsonObject{{"AudioObjectGetPropertyDataSize:prs#",
                                                                   JsonObject{{"status", "!hog"},
                                                                              {"afterCalls", calls}}}}}}}});
    };
    // With afterCalls 2, the first two list reads get through and every later read fails while the
    // fault stays.
    after(2);
    EXPECT_EQ(processList(objects), noErr);
    EXPECT_EQ(processList(objects), noErr);
    EXPECT_EQ(processList(objects), kAudioDevicePermissionsError);
    EXPECT_EQ(processList(objects), kAudioDevicePermissionsError);
    after(1);  // a changed fault counts afresh
    EXPECT_EQ(processList(objects), noErr);
    EXPECT_EQ(processList(objects), kAudioDevicePermissionsError);
    writeState({});
    EXPECT_EQ(processList(objects), noErr);
}

// operation is the fault key to override, selector is the property read, and reported is the size
// the read must hand back.
struct SizeCase {
    const char* operation;
    AudioObjectPropertySelector selector;
    UInt32 reported;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.operation << " = " << c.reported; }

class ReportedSize : public HalTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReportedSize, TheNamedReadReportsTheGivenSize) {
    const SizeCase c = GetParam();
    // The overridden size is reported in place of the real one. For one process the real value
    // would be 4 bytes, and the fault asks for 16'388 instead.
    writeState({{"processes", JsonArray{silent(getpid())}},
                {"faults", JsonObject{{"dataSizes", JsonObject{{c.operation, static_cast<long long>(c.reported)}}}}}});
    Chain chain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    ASSERT_EQ(chain.open(), noErr);
    // The process list is read from the system object, the tap format from the tap, and the stream
    // format from the aggregate device.
    const AudioObjectID object = c.selector == kAudioHardwarePropertyProcessObjectList ? kAudioObjectSystemObject
                                 : c.selector == kAudioTapPropertyFormat              ? chain.tap
                                                                                      : chain.device;
    const AudioObjectPropertyAddress address{
        c.selector,
        c.selector == kAudioDevicePropertyStreamFormat ? kAudioObjectPropertyScopeInput
                                                       : kAudioObjectPropertyScopeGlobal,
        kAudioObjectPropertyElementMain};
    // 64 bytes holds both a single id and a stream description, so a reported size larger than the
    // request never lets the call write past the buffer.
    unsigned char buffer[64] = {};
    UInt32 size = 0;
    if (std::string_view(c.operation).starts_with("AudioObjectGetPropertyDataSize")) {
        ASSERT_EQ(AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size), noErr);
    } else {
        // The request size is the property's real size: 4 for one id, or 40 for a stream
        // description. The reported size must then differ from what was asked for.
        size = c.selector == kAudioHardwarePropertyProcessObjectList ? 4 : 40;
        ASSERT_EQ(AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, buffer), noErr);
    }
    EXPECT_EQ(size, c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReportedSize,
    ::testing::Values(SizeCase{"AudioObjectGetPropertyDataSize:prs#", kAudioHardwarePropertyProcessObjectList, 16'388},
                      SizeCase{"AudioObjectGetPropertyData:prs#", kAudioHardwarePropertyProcessObjectList, 6},
                      SizeCase{"AudioObjectGetPropertyData:tfmt", kAudioTapPropertyFormat, 36},
                      SizeCase{"AudioObjectGetPropertyData:sfmt", kAudioDevicePropertyStreamFormat, 44}),
    [](const auto& info) {
        std::string name = info.param.operation;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

}  // namespace
}  // namespace coreaudio::testing
