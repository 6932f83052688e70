/*
 * Declares the basic Core Audio value types that the rest of the layer passes around: fixed-width
 * aliases, four-character codes, format flags, the stream description, buffer lists, time stamps
 * and property addresses. Every field has a default of zero, so a default-constructed description,
 * buffer or time stamp is all-zero and carries no valid-flags. The format flags and time-stamp
 * flags are single bits that callers combine with `|` and test with `&`. Property scopes and
 * several IDs are themselves four-character codes, so they share the packing done by fourCharCode.
 */
#pragma once
// Core Audio's basic types: statuses, four-character codes, stream descriptions,
// buffer lists and time stamps.

#include <cstdint>

using OSStatus = std::int32_t;
using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using UInt64 = std::uint64_t;
using Float64 = double;
using AudioObjectID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;
using AudioFormatID = std::uint32_t;
using AudioFormatFlags = std::uint32_t;

// A four-character code as Core Audio spells it: 'abcd' is 0x61626364.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    // Each character is cast through uint8_t first so that a char with its high bit set cannot
    // sign-extend into the upper bytes. For example, "lpcm" packs to 0x6C70636D. The parameter is
    // a five-element array, so only a four-character literal plus its terminator is accepted.
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr OSStatus noErr = 0;
// Object ID 0 is kept apart from any real object, and the system object has the fixed ID 1.
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr AudioFormatID kAudioFormatLinearPCM = fourCharCode("lpcm");

inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr AudioFormatFlags kAudioFormatFlagIsAlignedHigh = 1u << 4;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonMixable = 1u << 6;
// The LinearPCM names are aliases of the same bits as the general flags, so the two spellings can
// be mixed in one mask.
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsNonInterleaved = kAudioFormatFlagIsNonInterleaved;

// There is one Float64 followed by eight UInt32 fields, which gives the 40 bytes that the tap and
// stream format properties answer.
struct AudioStreamBasicDescription {
    Float64 mSampleRate = 0;
    AudioFormatID mFormatID = 0;
    AudioFormatFlags mFormatFlags = 0;
    UInt32 mBytesPerPacket = 0;
    UInt32 mFramesPerPacket = 0;
    UInt32 mBytesPerFrame = 0;
    UInt32 mChannelsPerFrame = 0;
    UInt32 mBitsPerChannel = 0;
    UInt32 mReserved = 0;
};

struct AudioBuffer {
    UInt32 mNumberChannels = 0;
    UInt32 mDataByteSize = 0;
    void* mData = nullptr;
};

// A buffer list with room for `mNumberBuffers` buffers; callers that build longer
// lists allocate the storage behind it, as on the platform.
struct AudioBufferList {
    UInt32 mNumberBuffers = 0;
    // Only one buffer is stored inline. A list of n buffers needs sizeof(AudioBufferList) + (n -
    // 1) * sizeof(AudioBuffer) bytes of storage.
    AudioBuffer mBuffers[1];
};

struct SMPTETime {
    std::int16_t mSubframes = 0;
    std::int16_t mSubframeDivisor = 0;
    UInt32 mCounter = 0;
    UInt32 mType = 0;
    UInt32 mFlags = 0;
    std::int16_t mHours = 0;
    std::int16_t mMinutes = 0;
    std::int16_t mSeconds = 0;
    std::int16_t mFrames = 0;
};

enum : UInt32 {
    // These bits go into AudioTimeStamp::mFlags and mark which fields hold meaningful values.
    // kAudioTimeStampSampleHostTimeValid is 3, so testing for it means checking that both bits are
    // set.
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
    kAudioTimeStampRateScalarValid = 1u << 2,
    kAudioTimeStampWordClockTimeValid = 1u << 3,
    kAudioTimeStampSMPTETimeValid = 1u << 4,
    kAudioTimeStampSampleHostTimeValid = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid,
};

// A reader should trust only the fields whose bit is set in mFlags. A default-constructed stamp
// has mFlags 0, so none of its fields count as valid.
struct AudioTimeStamp {
    Float64 mSampleTime = 0;
    UInt64 mHostTime = 0;
    Float64 mRateScalar = 0;
    UInt64 mWordClockTime = 0;
    SMPTETime mSMPTETime{};
    UInt32 mFlags = 0;
    UInt32 mReserved = 0;
};

// A property is named by this triple of selector, scope and element. The wildcard values for each
// part are declared with the hardware calls.
struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector = 0;
    AudioObjectPropertyScope mScope = 0;
    AudioObjectPropertyElement mElement = 0;
};

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCharCode("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCharCode("outp");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
