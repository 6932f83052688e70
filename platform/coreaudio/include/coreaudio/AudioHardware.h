#pragma once
// The Core Audio hardware layer: audio objects and their properties, process
// objects, process taps, private aggregate devices, I/O procedures and listeners.
// Here it is the simulated Mac's HAL (see docs/simulated-mac.md, coreaudio.json).

#include <coreaudio/CATapDescription.h>
#include <coreaudio/CoreAudioTypes.h>
#include <coreaudio/HostTime.h>
#include <foundation/Json.h>

// Property selectors.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyProcessObjectList = fourCharCode("prs#");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyPID = fourCharCode("ppid");

// Status codes.
inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(fourCharCode("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(fourCharCode("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(fourCharCode("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(fourCharCode("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(fourCharCode("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(fourCharCode("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(fourCharCode("!dev"));
inline constexpr OSStatus kAudioHardwareBadStreamError = static_cast<OSStatus>(fourCharCode("!str"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = static_cast<OSStatus>(fourCharCode("unop"));
inline constexpr OSStatus kAudioDevicePermissionsError = static_cast<OSStatus>(fourCharCode("!hog"));

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierDataSize, const void* qualifierData,
                                        UInt32* outDataSize);
OSStatus AudioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData, UInt32* ioDataSize,
                                    void* outData);
OSStatus AudioObjectSetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                    const void* data);

// ---------------------------------------------------------------------------
// Objects, properties and keys.


inline constexpr AudioObjectPropertySelector kAudioObjectPropertySelectorWildcard = fourCharCode("****");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = fourCharCode("****");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFFu;

// Process taps: 'tfmt' answers an AudioStreamBasicDescription (40 bytes); 'tdsc'
// answers and takes a CATapDescription value (data size sizeof(CATapDescription),
// data pointing at the value); 'tuid' answers the tap's UID (its description's
// UUID) as a std::string value (data size sizeof(std::string), data pointing at a
// std::string that receives it), where the platform hands out a CFString.
inline constexpr AudioObjectPropertySelector kAudioTapPropertyFormat = fourCharCode("tfmt");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyDescription = fourCharCode("tdsc");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyUID = fourCharCode("tuid");

// Devices: 'sfmt' in the input scope answers the input stream's format (40 bytes);
// 'livn' and 'goin' answer a UInt32 0 or 1.
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat = fourCharCode("sfmt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormat = fourCharCode("sfmt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCharCode("livn");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunning = fourCharCode("goin");

// Keys of an aggregate device's description (a dictionary, modelled as a JSON object).
inline constexpr char kAudioAggregateDeviceNameKey[] = "name";
inline constexpr char kAudioAggregateDeviceUIDKey[] = "uid";
inline constexpr char kAudioAggregateDeviceIsPrivateKey[] = "private";
inline constexpr char kAudioAggregateDeviceIsStackedKey[] = "stacked";
inline constexpr char kAudioAggregateDeviceTapAutoStartKey[] = "tapautostart";
inline constexpr char kAudioAggregateDeviceSubDeviceListKey[] = "subdevices";
inline constexpr char kAudioAggregateDeviceTapListKey[] = "taps";
inline constexpr char kAudioSubTapUIDKey[] = "uid";
inline constexpr char kAudioSubTapDriftCompensationKey[] = "drift";

// ---------------------------------------------------------------------------
// Property listeners. A listener proc runs on the HAL's listener thread, never on
// the thread that changed the property. Removing a listener waits until a call of
// it already under way has returned (unless it is removed from inside that call).

using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID inObjectID, UInt32 inNumberAddresses,
                                                     const AudioObjectPropertyAddress* inAddresses,
                                                     void* inClientData);

OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener, void* inClientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener, void* inClientData);

// ---------------------------------------------------------------------------
// Process taps and aggregate devices.

OSStatus AudioHardwareCreateProcessTap(const CATapDescription* inDescription, AudioObjectID* outTapID);
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID inTapID);

// inDescription holds the keys above; "taps" is an array of objects with "uid" (a
// tap's UUID string) and "drift" (boolean).
OSStatus AudioHardwareCreateAggregateDevice(const foundation::JsonObject* inDescription,
                                            AudioObjectID* outDeviceID);
OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID);

// ---------------------------------------------------------------------------
// I/O procedures. A started procedure is called once per I/O cycle on a real-time
// thread of the device with the cycle's input buffers and time stamps.

using AudioDeviceIOProc = OSStatus (*)(AudioObjectID inDevice, const AudioTimeStamp* inNow,
                                       const AudioBufferList* inInputData, const AudioTimeStamp* inInputTime,
                                       AudioBufferList* outOutputData, const AudioTimeStamp* inOutputTime,
                                       void* inClientData);

struct OpaqueAudioDeviceIOProcID;
using AudioDeviceIOProcID = OpaqueAudioDeviceIOProcID*;

OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice, AudioDeviceIOProc inProc, void* inClientData,
                                   AudioDeviceIOProcID* outIOProcID);
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID);
OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
