#pragma once
// AudioToolbox's audio converter: sample-rate conversion of interleaved float32
// linear PCM, here over libsoxr.
//
// What this converter does:
// - Formats: both descriptions linear PCM, native-endian packed interleaved float32,
//   one frame per packet, the same channel count; any finite positive rates. Other
//   formats are refused with kAudioConverterErr_FormatNotSupported.
// - Equal rates copy the input unchanged; different rates resample with libsoxr,
//   whose output does not depend on how the input is divided into packets.
// - Timing: the output is aligned with the input (the normal priming): output frame
//   j is the signal at input time j / output rate, and once the input procedure has
//   reported the end of the stream the converter flushes its tail so that N input
//   frames give exactly round(N x output rate / input rate) output frames in all.
// - AudioConverterFillComplexBuffer pulls input through the input procedure until
//   the output buffer is full. When the procedure answers a nonzero status the call
//   returns the frames produced so far with that status and keeps everything it holds
//   (filter state, unconsumed input) for the next call. When the procedure answers 0
//   packets with status 0 the stream has ended: the tail is flushed, and later calls
//   produce nothing until AudioConverterReset.
// - Sample-rate-converter quality and prime method are read when the resampler is
//   created: at the first fill after AudioConverterNew or AudioConverterReset.
//
// On the simulated Mac a call can be made to fail: audiotoolbox.json
//   {"failures": {"new": -50, "setQuality": -50, "setPrimeMethod": -50, "fill": -50, "reset": -50}}
// names the status each call returns instead of doing its work (0 or absent: none).

#include <cstdint>

#include <coreaudio/CoreAudioTypes.h>

struct OpaqueAudioConverter;
using AudioConverterRef = OpaqueAudioConverter*;
using AudioConverterPropertyID = UInt32;

struct AudioStreamPacketDescription {
    std::int64_t mStartOffset = 0;
    UInt32 mVariableFramesInPacket = 0;
    UInt32 mDataByteSize = 0;
};

// The input procedure: asked for up to *ioNumberDataPackets packets, it sets the count
// it gives, points ioData's buffers at them (valid until it is called again or the fill
// returns) and returns 0, or returns a nonzero status meaning "no input for now".
using AudioConverterComplexInputDataProc = OSStatus (*)(AudioConverterRef converter, UInt32* ioNumberDataPackets,
                                                        AudioBufferList* ioData,
                                                        AudioStreamPacketDescription** outDataPacketDescription,
                                                        void* inUserData);

// Properties.
inline constexpr AudioConverterPropertyID kAudioConverterSampleRateConverterQuality = fourCharCode("srcq");
inline constexpr AudioConverterPropertyID kAudioConverterPrimeMethod = fourCharCode("prmm");

// Sample-rate-converter quality (a UInt32 from 0 to 0x7F).
inline constexpr UInt32 kAudioConverterQuality_Max = 0x7F;
inline constexpr UInt32 kAudioConverterQuality_High = 0x60;
inline constexpr UInt32 kAudioConverterQuality_Medium = 0x40;
inline constexpr UInt32 kAudioConverterQuality_Low = 0x20;
inline constexpr UInt32 kAudioConverterQuality_Min = 0;

// Prime methods (a UInt32). This converter always aligns its output with its input,
// which is the normal priming; the other two methods are refused.
inline constexpr UInt32 kConverterPrimeMethod_Pre = 0;
inline constexpr UInt32 kConverterPrimeMethod_Normal = 1;
inline constexpr UInt32 kConverterPrimeMethod_None = 2;

// Statuses.
inline constexpr OSStatus kAudioConverterErr_FormatNotSupported = static_cast<OSStatus>(fourCharCode("fmt?"));
inline constexpr OSStatus kAudioConverterErr_OperationNotSupported = static_cast<OSStatus>(fourCharCode("op??"));
inline constexpr OSStatus kAudioConverterErr_PropertyNotSupported = static_cast<OSStatus>(fourCharCode("prop"));
inline constexpr OSStatus kAudioConverterErr_InvalidInputSize = static_cast<OSStatus>(fourCharCode("insz"));
inline constexpr OSStatus kAudioConverterErr_InvalidOutputSize = static_cast<OSStatus>(fourCharCode("otsz"));
inline constexpr OSStatus kAudioConverterErr_UnspecifiedError = static_cast<OSStatus>(fourCharCode("what"));
inline constexpr OSStatus kAudioConverterErr_BadPropertySizeError = static_cast<OSStatus>(fourCharCode("!siz"));
// A null converter, procedure or buffer, or a property value out of range.
inline constexpr OSStatus kAudioConverterErr_ParameterError = -50;

OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
                           const AudioStreamBasicDescription* inDestinationFormat, AudioConverterRef* outAudioConverter);
OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter);
OSStatus AudioConverterReset(AudioConverterRef inAudioConverter);
OSStatus AudioConverterSetProperty(AudioConverterRef inAudioConverter, AudioConverterPropertyID inPropertyID,
                                   UInt32 inPropertyDataSize, const void* inPropertyData);
// *ioOutputDataPacketSize: in, the room in frames; out, the frames produced. The output
// list must hold one buffer; its mDataByteSize is set to the bytes produced.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef inAudioConverter,
                                         AudioConverterComplexInputDataProc inInputDataProc, void* inInputDataProcUserData,
                                         UInt32* ioOutputDataPacketSize, AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription);
