#pragma once
// The simulated Mac's Core Audio hardware layer: the object table behind the HAL
// calls (system object, process objects, process taps, aggregate devices, I/O
// procedures), driven by coreaudio.json.
//
// One mutex guards the object table. Client procedures (I/O procedures, listeners)
// are never called while it is held, and every wait for a client procedure to
// return happens outside it, so a client may call the HAL from inside them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <coreaudio/AudioHardware.h>

#include "CoreAudioState.h"
#include "IOProcRunner.h"
#include "ListenerDispatcher.h"

namespace coreaudio {

class SimulatedHal {
public:
    static SimulatedHal& instance();

    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address, UInt32* outSize);
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address, UInt32* ioSize,
                             void* outData);
    OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address, UInt32 size,
                             const void* data);
    OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                 AudioObjectPropertyListenerProc proc, void* clientData);
    OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    AudioObjectPropertyListenerProc proc, void* clientData);
    OSStatus createProcessTap(const CATapDescription* description, AudioObjectID* outTap);
    OSStatus destroyProcessTap(AudioObjectID tap);
    OSStatus createAggregateDevice(const foundation::JsonObject* description, AudioObjectID* outDevice);
    OSStatus destroyAggregateDevice(AudioObjectID device);
    OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                            AudioDeviceIOProcID* outID);
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id);
    OSStatus start(AudioObjectID device, AudioDeviceIOProcID id);
    OSStatus stop(AudioObjectID device, AudioDeviceIOProcID id);

private:
    SimulatedHal() = default;

    struct ProcessObject {
        int pid = 0;
        std::uint64_t startTime = 0;
        std::shared_ptr<const SoundSource> source;
        bool present = false;
    };
    struct TapObject {
        CATapDescription description;
        std::string uid;
        std::shared_ptr<TapCore> core;
    };
    struct DeviceObject {
        std::string name;
        std::string uid;
        bool isPrivate = false;
        bool isStacked = false;
        bool tapAutoStart = false;
        std::shared_ptr<DeviceCore> core;
        std::map<AudioDeviceIOProcID, std::shared_ptr<IOProcRunner>> procs;
    };
    // A property's value as the HAL answers it.
    struct PropertyValue {
        OSStatus status = 0;
        std::vector<unsigned char> bytes;  // plain data
        bool variableSize = false;         // a list: a short buffer takes what fits
        const CATapDescription* description = nullptr;
        const std::string* text = nullptr;
    };
    struct Call {
        CoreAudioState state;
        OSStatus status = 0;
    };

    Call begin(const char* operation, std::optional<AudioObjectPropertySelector> selector);
    std::optional<UInt32> reportedSize(const CoreAudioState& state, const char* operation,
                                       AudioObjectPropertySelector selector) const;
    OSStatus propertyStatus(AudioObjectID object, const AudioObjectPropertyAddress& address) const;
    PropertyValue propertyValue(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                const CoreAudioState& state);
    void refreshWorld(const CoreAudioState& state);
    void resolveTap(TapObject& tap);
    bool objectExists(AudioObjectID object) const;

    std::mutex mutex_;
    AudioObjectID nextObjectId_ = 64;
    std::uintptr_t nextProcToken_ = 1;
    std::map<std::pair<int, std::uint64_t>, AudioObjectID> processIds_;
    std::map<AudioObjectID, ProcessObject> processes_;
    std::vector<AudioObjectID> processList_;
    std::map<AudioObjectID, TapObject> taps_;
    std::map<AudioObjectID, DeviceObject> devices_;

    std::mutex faultMutex_;
    std::map<std::string, std::pair<std::string, std::uint64_t>, std::less<>> faultCalls_;

    ListenerDispatcher listeners_;
};

}  // namespace coreaudio
