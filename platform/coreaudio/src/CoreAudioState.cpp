/*
 * Turns the simulated machine's "coreaudio" state document into a CoreAudioState: the processes
 * and what each plays, the tap format, the device's input format and buffer size, and the injected
 * faults. Each helper reads one field through StateObject, rejects unknown keys with allowOnlyKeys
 * and reports a bad value with fail, naming the key. StreamFormat::make derives a consistent
 * stream description from rate, sample format, interleaving and channel count, and format lays
 * optional overrides over a base format. Parsing runs in a fixed order because later sections take
 * earlier ones as their base.
 */
#include "CoreAudioState.h"

#include <cmath>
#include <limits>
#include <string_view>

#include <simulator/SimulatedMac.h>
#include <simulator/StateObject.h>

namespace coreaudio {
namespace {

using foundation::JsonValue;
using simulator::StateObject;

// A negative integer such as -1 is reported before the cast to unsigned could turn it into a huge
// count.
std::uint64_t count(const StateObject& object, std::string_view key) {
    const std::int64_t value = object.integer(key);
    if (value < 0) object.fail(key, "must not be negative");
    return static_cast<std::uint64_t>(value);
}

// This builds on count. For example, 4294967296 passes as a count but fails here because it does
// not fit 32 bits.
UInt32 uint32(const StateObject& object, std::string_view key) {
    const std::uint64_t value = count(object, key);
    if (value > std::numeric_limits<UInt32>::max()) object.fail(key, "must fit 32 bits");
    return static_cast<UInt32>(value);
}

// The packing matches fourCharCode, applied to text read at run time.
std::uint32_t fourChar(const StateObject& object, std::string_view key, const std::string& text) {
    if (text.size() != 4) object.fail(key, "must be a four-character code");
    return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
           (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

// A status: a signed 32-bit integer or a four-character code such as "!hog".
OSStatus status(const StateObject& object, std::string_view key) {
    // A string value is packed as a four-character code, and anything else must be an integer in
    // the OSStatus range. For example, "!hog" and -50 are both accepted.
    const JsonValue* value = object.find(key);
    if (value != nullptr && value->isString()) return static_cast<OSStatus>(fourChar(object, key, value->asString()));
    const std::int64_t number = object.integer(key);
    if (number < std::numeric_limits<OSStatus>::min() || number > std::numeric_limits<OSStatus>::max()) {
        object.fail(key, "must be a 32-bit status or a four-character code");
    }
    return static_cast<OSStatus>(number);
}

SampleFormat sampleFormat(const StateObject& object, std::string_view key) {
    const std::string name = object.string(key);
    if (name == "float32") return SampleFormat::Float32;
    if (name == "float64") return SampleFormat::Float64;
    if (name == "int16") return SampleFormat::Int16;
    if (name == "int24") return SampleFormat::Int24;
    if (name == "int32") return SampleFormat::Int32;
    object.fail(key, "must be one of float32, float64, int16, int24, int32");
}

// Any key that is absent keeps the base's value. The rate, sample format, interleaving and channel
// count go through make, so the derived fields of the description agree with them. The raw
// description keys are applied after make, so they override the derived values.
StreamFormat format(const StateObject& object, const StreamFormat& base) {
    object.allowOnlyKeys({"sampleRate", "sampleFormat", "interleaved", "channels", "formatId", "formatFlags",
                          "bytesPerPacket", "framesPerPacket", "bytesPerFrame", "bitsPerChannel"});
    const double rate = object.optionalNumber("sampleRate").value_or(base.sampleRate());
    // Writing the check as !isfinite rejects NaN and infinities. A rate of 0 fails, while 1000000
    // is accepted.
    if (!std::isfinite(rate) || rate <= 0 || rate > 1'000'000) object.fail("sampleRate", "must lie in (0, 1000000]");
    const SampleFormat samples = object.has("sampleFormat") ? sampleFormat(object, "sampleFormat") : base.sampleFormat;
    const bool interleaved = object.optionalBoolean("interleaved").value_or(base.interleaved);
    UInt32 channels = base.channels;
    if (object.has("channels")) {
        channels = uint32(object, "channels");
        if (channels < 1 || channels > kMaxChannels) object.fail("channels", "must lie in 1...8");
    }
    StreamFormat result = StreamFormat::make(rate, samples, interleaved, channels);
    AudioStreamBasicDescription& d = result.description;
    if (object.has("formatId")) d.mFormatID = fourChar(object, "formatId", object.string("formatId"));
    if (object.has("formatFlags")) d.mFormatFlags = uint32(object, "formatFlags");
    if (object.has("bytesPerPacket")) d.mBytesPerPacket = uint32(object, "bytesPerPacket");
    if (object.has("framesPerPacket")) d.mFramesPerPacket = uint32(object, "framesPerPacket");
    if (object.has("bytesPerFrame")) d.mBytesPerFrame = uint32(object, "bytesPerFrame");
    if (object.has("bitsPerChannel")) d.mBitsPerChannel = uint32(object, "bitsPerChannel");
    return result;
}

// For "silence", no other key is allowed and the spec is returned as default-constructed. A tone's
// channel defaults to both.
PlaySpec plays(const StateObject& object, const std::filesystem::path& root) {
    PlaySpec spec;
    const std::string kind = object.string("type");
    if (kind == "silence") {
        object.allowOnlyKeys({"type"});
    } else if (kind == "tone") {
        object.allowOnlyKeys({"type", "frequency", "amplitude", "channel"});
        spec.kind = PlaySpec::Kind::Tone;
        spec.frequency = object.number("frequency");
        spec.amplitude = object.number("amplitude");
        if (!std::isfinite(spec.frequency) || spec.frequency <= 0) object.fail("frequency", "must be positive");
        if (!std::isfinite(spec.amplitude) || spec.amplitude < 0) object.fail("amplitude", "must not be negative");
        const std::string channel = object.optionalString("channel").value_or("both");
        if (channel == "left") spec.channel = ToneChannel::Left;
        else if (channel == "right") spec.channel = ToneChannel::Right;
        else if (channel != "both") object.fail("channel", "must be both, left or right");
    } else if (kind == "file") {
        object.allowOnlyKeys({"type", "path", "loop"});
        spec.kind = PlaySpec::Kind::File;
        spec.path = std::filesystem::path(object.string("path"));
        // A relative path is joined to the machine root, so "a.wav" under root /m becomes
        // /m/a.wav. With an empty root the path stays relative.
        if (spec.path.is_relative()) spec.path = root / spec.path;
        spec.loop = object.optionalBoolean("loop").value_or(false);
    } else {
        object.fail("type", "must be silence, tone or file");
    }
    return spec;
}

void faults(const StateObject& object, CoreAudioState& state) {
    object.allowOnlyKeys({"statuses", "dataSizes", "formatChange", "missingHostTime", "droppedCycles",
                          "jitterFrames", "jitterSeed", "clockDriftPpm", "stallAtStopMs", "deviceFailure"});
    if (std::optional<StateObject> statuses = object.optionalObject("statuses")) {
        for (const auto& [key, spec] : statuses->members()) {
            StatusFault fault;
            // Sorted keys make the same spec always serialize to the same text. allowFragments
            // lets a bare number or string be serialized.
            fault.text = foundation::serializeJson(spec, {.sortedKeys = true, .allowFragments = true});
            // A status fault is given either as an object with a status and an optional
            // afterCalls, or as the status value alone.
            if (spec.isObject()) {
                const StateObject detail = statuses->object(key);
                detail.allowOnlyKeys({"status", "afterCalls"});
                fault.status = status(detail, "status");
                if (detail.has("afterCalls")) fault.afterCalls = count(detail, "afterCalls");
            } else {
                fault.status = status(*statuses, key);
            }
            // emplace does not replace an entry that already exists under the key.
            state.statuses.emplace(key, std::move(fault));
        }
    }
    if (std::optional<StateObject> sizes = object.optionalObject("dataSizes")) {
        for (const auto& [key, size] : sizes->members()) state.dataSizes.emplace(key, uint32(*sizes, key));
    }
    IOFaults& io = state.io;
    if (std::optional<StateObject> change = object.optionalObject("formatChange")) {
        change->allowOnlyKeys({"atCycle", "format"});
        // The new format uses the already parsed tapFormat as its base, so any key it omits is
        // kept from the tap format.
        io.formatChange = FormatChange{count(*change, "atCycle"), format(change->object("format"), state.tapFormat)};
    }
    if (std::optional<StateObject> missing = object.optionalObject("missingHostTime")) {
        missing->allowOnlyKeys({"timeStamp", "fromCycle"});
        MissingHostTime fault;
        const std::string which = missing->string("timeStamp");
        // "both" sets both flags, and any other word leaves both false, which is then reported as
        // an error.
        fault.input = which == "input" || which == "both";
        fault.now = which == "now" || which == "both";
        if (!fault.input && !fault.now) missing->fail("timeStamp", "must be input, now or both");
        if (missing->has("fromCycle")) fault.fromCycle = count(*missing, "fromCycle");
        io.missingHostTime = fault;
    }
    if (std::optional<std::vector<StateObject>> dropped = object.optionalObjects("droppedCycles")) {
        for (const StateObject& range : *dropped) {
            range.allowOnlyKeys({"atCycle", "count"});
            io.droppedCycles.push_back(CycleRange{count(range, "atCycle"), count(range, "count")});
        }
    }
    if (std::optional<double> jitter = object.optionalNumber("jitterFrames")) {
        // The negated form also rejects NaN, because NaN fails both comparisons.
        if (!(*jitter >= 0 && *jitter < 1)) object.fail("jitterFrames", "must lie in [0, 1)");
        io.jitterFrames = *jitter;
    }
    if (object.has("jitterSeed")) io.jitterSeed = count(object, "jitterSeed");
    if (std::optional<double> drift = object.optionalNumber("clockDriftPpm")) {
        // As with jitter, the negated comparison makes NaN fail as well.
        if (!(*drift >= -kMaxClockDriftPpm && *drift <= kMaxClockDriftPpm))
            object.fail("clockDriftPpm", "must lie in [-10000, 10000]");
        io.clockDriftPpm = *drift;
    }
    if (object.has("stallAtStopMs")) io.stallAtStopMs = uint32(object, "stallAtStopMs");
    if (std::optional<StateObject> failure = object.optionalObject("deviceFailure")) {
        failure->allowOnlyKeys({"atCycle", "becomes"});
        const std::string becomes = failure->string("becomes");
        if (becomes != "not-running" && becomes != "not-alive") {
            failure->fail("becomes", "must be not-running or not-alive");
        }
        // The boolean is true for "not-running" and false for "not-alive".
        io.deviceFailure = DeviceFailure{count(*failure, "atCycle"), becomes == "not-running"};
    }
}

}  // namespace

// For 48000 Hz, float32, interleaved, 2 channels, this gives 32 bits per channel, 8 bytes per
// frame and per packet, and the flags IsFloat|IsPacked (0x9). Non-interleaved, a frame holds one
// channel, so it is 4 bytes.
StreamFormat StreamFormat::make(double sampleRate, SampleFormat sampleFormat, bool interleaved, UInt32 channels) {
    StreamFormat format;
    format.sampleFormat = sampleFormat;
    format.interleaved = interleaved;
    format.channels = channels;
    AudioStreamBasicDescription& d = format.description;
    d.mSampleRate = sampleRate;
    d.mFormatID = kAudioFormatLinearPCM;
    const bool isFloat = sampleFormat == SampleFormat::Float32 || sampleFormat == SampleFormat::Float64;
    d.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked |
                     (interleaved ? 0u : kAudioFormatFlagIsNonInterleaved);
    d.mBitsPerChannel = format.bytesPerSample() * 8;
    d.mBytesPerFrame = format.bytesPerSample() * (interleaved ? channels : 1);
    d.mBytesPerPacket = d.mBytesPerFrame;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = channels;
    return format;
}

UInt32 StreamFormat::bytesPerSample() const {
    switch (sampleFormat) {
        case SampleFormat::Float32: return 4;
        case SampleFormat::Float64: return 8;
        case SampleFormat::Int16: return 2;
        case SampleFormat::Int24: return 3;
        case SampleFormat::Int32: return 4;
    }
    // This return is reached only for a value outside the listed enumerators.
    return 4;
}

// The default is 48 kHz interleaved stereo float32, which is also the base for a tap format the
// document gives only in part.
StreamFormat defaultStreamFormat() { return StreamFormat::make(48'000, SampleFormat::Float32, true, 2); }

bool IOFaults::dropped(std::uint64_t cycle) const {
    for (const CycleRange& range : droppedCycles) {
        // Comparing cycle - atCycle < count avoids overflowing atCycle + count. With atCycle 10
        // and count 3, cycles 10, 11 and 12 are dropped. A count of 0 drops nothing.
        if (cycle >= range.atCycle && cycle - range.atCycle < range.count) return true;
    }
    return false;
}

CoreAudioState parseCoreAudioState(const JsonValue& document, const std::filesystem::path& root) {
    CoreAudioState state;
    const StateObject top("coreaudio", document);
    top.allowOnlyKeys({"processes", "tap", "device", "faults"});
    if (std::optional<std::vector<StateObject>> processes = top.optionalObjects("processes")) {
        for (const StateObject& process : *processes) {
            process.allowOnlyKeys({"pid", "plays"});
            const std::int64_t pid = process.integer("pid");
            // The pid must be positive and fit in an int, because it is stored in an int.
            if (pid < 1 || pid > std::numeric_limits<int>::max()) process.fail("pid", "must be a process identifier");
            ProcessSpec spec;
            spec.pid = static_cast<int>(pid);
            if (std::optional<StateObject> played = process.optionalObject("plays")) spec.plays = plays(*played, root);
            state.processes.push_back(std::move(spec));
        }
    }
    if (std::optional<StateObject> tap = top.optionalObject("tap")) {
        tap->allowOnlyKeys({"format"});
        if (std::optional<StateObject> tapFormat = tap->optionalObject("format")) {
            state.tapFormat = format(*tapFormat, defaultStreamFormat());
        }
    }
    if (std::optional<StateObject> device = top.optionalObject("device")) {
        device->allowOnlyKeys({"inputFormat", "bufferFrameSize"});
        if (std::optional<StateObject> inputFormat = device->optionalObject("inputFormat")) {
            // The device input format takes the tap format as its base, so the "tap" section must
            // be parsed first.
            state.deviceInputFormat = format(*inputFormat, state.tapFormat);
        }
        if (device->has("bufferFrameSize")) {
            state.bufferFrameSize = uint32(*device, "bufferFrameSize");
            if (state.bufferFrameSize < 1 || state.bufferFrameSize > kMaxBufferFrameSize) {
                device->fail("bufferFrameSize", "must lie in 1...8192");
            }
        }
    }
    // Faults are parsed last because a format change is based on the tap format set above.
    if (std::optional<StateObject> faultState = top.optionalObject("faults")) faults(*faultState, state);
    return state;
}

CoreAudioState loadCoreAudioState() {
    std::optional<JsonValue> document = simulator::readState("coreaudio");
    // With no coreaudio document, the state is entirely default.
    if (!document) return CoreAudioState{};
    std::optional<std::filesystem::path> root = simulator::machineRoot();
    // When no machine root exists, an empty path is used, so relative play paths stay relative and
    // origin stays empty.
    CoreAudioState state = parseCoreAudioState(*document, root ? *root : std::filesystem::path{});
    state.origin = root ? root->string() : std::string{};
    return state;
}

// The key is the operation, a colon, then the selector's four bytes. For example, operation "get"
// with 'sfmt' gives "get:sfmt".
std::string operationKey(const char* operation, AudioObjectPropertySelector selector) {
    std::string key(operation);
    key += ':';
    // Shifting from 24 down to 0 writes the most significant byte first, which is the order the
    // code is spelled in.
    for (int shift = 24; shift >= 0; shift -= 8) key += static_cast<char>((selector >> shift) & 0xFF);
    return key;
}

}  // namespace coreaudio
