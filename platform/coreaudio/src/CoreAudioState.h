#pragma once
// The simulated Mac's Core Audio state (coreaudio.json): which processes play what,
// the formats of taps and devices, the I/O buffer size and the faults to inject.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <coreaudio/CoreAudioTypes.h>
#include <foundation/Json.h>

namespace coreaudio {

enum class SampleFormat { Float32, Float64, Int16, Int24, Int32 };

// A stream format: the description the HAL reports, and the layout in which the
// simulated HAL fills buffers (which the description normally states too; a state
// may override single description fields to describe a malformed format).
struct StreamFormat {
    AudioStreamBasicDescription description{};
    SampleFormat sampleFormat = SampleFormat::Float32;
    bool interleaved = true;
    UInt32 channels = 2;

    // The well-formed linear PCM format with these properties.
    static StreamFormat make(double sampleRate, SampleFormat sampleFormat, bool interleaved, UInt32 channels);
    UInt32 bytesPerSample() const;
    double sampleRate() const { return description.mSampleRate; }
};

// The default tap format: 48 kHz float32 stereo interleaved.
StreamFormat defaultStreamFormat();

enum class ToneChannel { Both, Left, Right };

// What one process plays.
struct PlaySpec {
    enum class Kind { Silence, Tone, File };
    Kind kind = Kind::Silence;
    double frequency = 0;
    double amplitude = 0;
    ToneChannel channel = ToneChannel::Both;
    std::filesystem::path path;  // absolute
    bool loop = false;
    friend bool operator==(const PlaySpec&, const PlaySpec&) = default;
};

struct ProcessSpec {
    int pid = 0;
    PlaySpec plays;
};

// A status that a HAL operation returns instead of doing its work, once the
// operation has been called afterCalls times since the fault appeared.
struct StatusFault {
    OSStatus status = 0;
    std::uint64_t afterCalls = 0;
    std::string text;  // the fault as written, to notice when it changes
};

struct FormatChange {
    std::uint64_t atCycle = 0;
    StreamFormat format;
};

struct MissingHostTime {
    bool input = false;
    bool now = false;
    std::uint64_t fromCycle = 0;
};

struct CycleRange {
    std::uint64_t atCycle = 0;
    std::uint64_t count = 0;
};

struct DeviceFailure {
    std::uint64_t atCycle = 0;
    bool staysAlive = false;  // "not-running": alive but no longer running
};

// Faults of a running device, taken when the device starts.
struct IOFaults {
    std::optional<FormatChange> formatChange;
    std::optional<MissingHostTime> missingHostTime;
    std::vector<CycleRange> droppedCycles;
    double jitterFrames = 0;       // below 1
    std::uint64_t jitterSeed = 0;  // where the jitter's pseudo-random sequence starts at every device start
    double clockDriftPpm = 0;      // the device clock's rate against the host clock, in parts per million
    std::uint32_t stallAtStopMs = 0;
    std::optional<DeviceFailure> deviceFailure;

    bool dropped(std::uint64_t cycle) const;
};

struct CoreAudioState {
    std::vector<ProcessSpec> processes;
    StreamFormat tapFormat = defaultStreamFormat();
    std::optional<StreamFormat> deviceInputFormat;
    UInt32 bufferFrameSize = 512;
    std::map<std::string, StatusFault, std::less<>> statuses;   // by operation key
    std::map<std::string, UInt32, std::less<>> dataSizes;       // by operation key
    IOFaults io;
    // Where the state came from (the machine's directory; empty for the built-in
    // machine): a fault's call count starts again on another machine.
    std::string origin;
};

inline constexpr UInt32 kMaxBufferFrameSize = 8192;
inline constexpr UInt32 kMaxChannels = 8;
inline constexpr double kMaxClockDriftPpm = 10000;  // one percent either way

// Parses a coreaudio.json document; relative file paths are taken from `root`.
// Throws std::runtime_error naming what is wrong.
CoreAudioState parseCoreAudioState(const foundation::JsonValue& document, const std::filesystem::path& root);

// Reads the machine's coreaudio.json now; the defaults when there is none.
CoreAudioState loadCoreAudioState();

// "AudioObjectGetPropertyData:tfmt" style operation keys.
std::string operationKey(const char* operation, AudioObjectPropertySelector selector);

}  // namespace coreaudio
