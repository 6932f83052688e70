/*
 * Implements the public hardware C entry points by forwarding each call to the single SimulatedHal
 * instance and returning its status unchanged. The qualifier arguments of the property calls are
 * dropped, so the simulated HAL never sees them. The order rules (create an I/O proc before
 * starting it, stop before destroying) and the listener threading are those of SimulatedHal.
 */
#include <coreaudio/AudioHardware.h>

#include "SimulatedHal.h"

using coreaudio::SimulatedHal;

// The qualifier size and data are unused, so a property answers the same size whatever qualifier
// is passed.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        UInt32 /*qualifierDataSize*/, const void* /*qualifierData*/,
                                        UInt32* outDataSize) {
    return SimulatedHal::instance().getPropertyDataSize(objectID, address, outDataSize);
}

// ioDataSize is handed through as an in/out pointer, so the HAL both reads the caller's buffer
// size from it and writes back the size it filled.
OSStatus AudioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 /*qualifierDataSize*/, const void* /*qualifierData*/, UInt32* ioDataSize,
                                    void* outData) {
    return SimulatedHal::instance().getPropertyData(objectID, address, ioDataSize, outData);
}

OSStatus AudioObjectSetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 /*qualifierDataSize*/, const void* /*qualifierData*/, UInt32 dataSize,
                                    const void* data) {
    return SimulatedHal::instance().setPropertyData(objectID, address, dataSize, data);
}

// The same procedure and client data pair must be passed to the remove call to match this
// registration.
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener, void* inClientData) {
    return SimulatedHal::instance().addPropertyListener(inObjectID, inAddress, inListener, inClientData);
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener, void* inClientData) {
    return SimulatedHal::instance().removePropertyListener(inObjectID, inAddress, inListener, inClientData);
}

// The description is passed by pointer, and the tap's UID is taken from the description's UUID.
OSStatus AudioHardwareCreateProcessTap(const CATapDescription* inDescription, AudioObjectID* outTapID) {
    return SimulatedHal::instance().createProcessTap(inDescription, outTapID);
}

OSStatus AudioHardwareDestroyProcessTap(AudioObjectID inTapID) {
    return SimulatedHal::instance().destroyProcessTap(inTapID);
}

// The description is a JSON object that uses the key names declared in AudioHardware.h.
OSStatus AudioHardwareCreateAggregateDevice(const foundation::JsonObject* inDescription, AudioObjectID* outDeviceID) {
    return SimulatedHal::instance().createAggregateDevice(inDescription, outDeviceID);
}

OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID) {
    return SimulatedHal::instance().destroyAggregateDevice(inDeviceID);
}

// The returned ID is what AudioDeviceStart, AudioDeviceStop and AudioDeviceDestroyIOProcID take to
// name this procedure.
OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice, AudioDeviceIOProc inProc, void* inClientData,
                                   AudioDeviceIOProcID* outIOProcID) {
    return SimulatedHal::instance().createIOProcID(inDevice, inProc, inClientData, outIOProcID);
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID) {
    return SimulatedHal::instance().destroyIOProcID(inDevice, inIOProcID);
}

// Starting and stopping are per procedure ID, not per device.
OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
    return SimulatedHal::instance().start(inDevice, inProcID);
}

OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
    return SimulatedHal::instance().stop(inDevice, inProcID);
}
