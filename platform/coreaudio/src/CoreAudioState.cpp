#include "CoreAudioState.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <simulator/SimulatedMac.h>

namespace coreaudio {
namespace {

using foundation::JsonObject;
using foundation::JsonValue;

[[noreturn]] void invalid(const std::string& where, const std::string& what) {
    throw std::runtime_error("coreaudio.json: " + where + ": " + what);
}

const JsonObject& objectAt(const JsonValue& value, const std::string& where) {
    if (!value.isObject()) invalid(where, "must be an object");
    return value.asObject();
}

void allowOnly(const JsonObject& object, const std::string& where, std::initializer_list<std::string_view> keys) {
    for (const auto& [key, value] : object) {
        bool known = false;
        for (std::string_view allowed : keys) known = known || key == allowed;
        if (!known) invalid(where, "unknown key \"" + key + "\"");
    }
}

double numberAt(const JsonValue& value, const std::string& where) {
    if (!value.isNumber() || !std::isfinite(value.asDouble())) invalid(where, "must be a finite number");
    return value.asDouble();
}

std::uint64_t countAt(const JsonValue& value, const std::string& where) {
    if (!value.isInteger() || value.asInteger() < 0) invalid(where, "must be a non-negative integer");
    return static_cast<std::uint64_t>(value.asInteger());
}

UInt32 uint32At(const JsonValue& value, const std::string& where) {
    const std::uint64_t count = countAt(value, where);
    if (count > std::numeric_limits<UInt32>::max()) invalid(where, "is too large");
    return static_cast<UInt32>(count);
}

bool booleanAt(const JsonValue& value, const std::string& where) {
    if (!value.isBoolean()) invalid(where, "must be true or false");
    return value.asBoolean();
}

const std::string& stringAt(const JsonValue& value, const std::string& where) {
    if (!value.isString()) invalid(where, "must be a string");
    return value.asString();
}

std::uint32_t fourCharAt(const JsonValue& value, const std::string& where) {
    const std::string& text = stringAt(value, where);
    if (text.size() != 4) invalid(where, "must be a four-character code");
    return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
           (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

OSStatus statusAt(const JsonValue& value, const std::string& where) {
    if (value.isString()) return static_cast<OSStatus>(fourCharAt(value, where));
    if (!value.isInteger() || value.asInteger() < std::numeric_limits<OSStatus>::min() ||
        value.asInteger() > std::numeric_limits<OSStatus>::max()) {
        invalid(where, "must be a 32-bit status or a four-character code");
    }
    return static_cast<OSStatus>(value.asInteger());
}

SampleFormat sampleFormatAt(const JsonValue& value, const std::string& where) {
    const std::string& name = stringAt(value, where);
    if (name == "float32") return SampleFormat::Float32;
    if (name == "float64") return SampleFormat::Float64;
    if (name == "int16") return SampleFormat::Int16;
    if (name == "int24") return SampleFormat::Int24;
    if (name == "int32") return SampleFormat::Int32;
    invalid(where, "must be one of float32, float64, int16, int24, int32");
}

StreamFormat formatAt(const JsonValue& value, const std::string& where, const StreamFormat& base) {
    const JsonObject& object = objectAt(value, where);
    allowOnly(object, where,
              {"sampleRate", "sampleFormat", "interleaved", "channels", "formatId", "formatFlags", "bytesPerPacket",
               "framesPerPacket", "bytesPerFrame", "bitsPerChannel"});
    double rate = base.sampleRate();
    SampleFormat sampleFormat = base.sampleFormat;
    bool interleaved = base.interleaved;
    UInt32 channels = base.channels;
    if (const JsonValue* v = object.find("sampleRate")) {
        rate = numberAt(*v, where + ".sampleRate");
        if (rate <= 0 || rate > 1'000'000) invalid(where + ".sampleRate", "must lie in (0, 1000000]");
    }
    if (const JsonValue* v = object.find("sampleFormat")) sampleFormat = sampleFormatAt(*v, where + ".sampleFormat");
    if (const JsonValue* v = object.find("interleaved")) interleaved = booleanAt(*v, where + ".interleaved");
    if (const JsonValue* v = object.find("channels")) {
        channels = uint32At(*v, where + ".channels");
        if (channels < 1 || channels > kMaxChannels) invalid(where + ".channels", "must lie in 1...8");
    }
    StreamFormat format = StreamFormat::make(rate, sampleFormat, interleaved, channels);
    AudioStreamBasicDescription& d = format.description;
    if (const JsonValue* v = object.find("formatId")) d.mFormatID = fourCharAt(*v, where + ".formatId");
    if (const JsonValue* v = object.find("formatFlags")) d.mFormatFlags = uint32At(*v, where + ".formatFlags");
    if (const JsonValue* v = object.find("bytesPerPacket")) d.mBytesPerPacket = uint32At(*v, where + ".bytesPerPacket");
    if (const JsonValue* v = object.find("framesPerPacket")) {
        d.mFramesPerPacket = uint32At(*v, where + ".framesPerPacket");
    }
    if (const JsonValue* v = object.find("bytesPerFrame")) d.mBytesPerFrame = uint32At(*v, where + ".bytesPerFrame");
    if (const JsonValue* v = object.find("bitsPerChannel")) d.mBitsPerChannel = uint32At(*v, where + ".bitsPerChannel");
    return format;
}

PlaySpec playsAt(const JsonValue& value, const std::string& where, const std::filesystem::path& root) {
    const JsonObject& object = objectAt(value, where);
    PlaySpec spec;
    const JsonValue* type = object.find("type");
    if (type == nullptr) invalid(where, "needs a \"type\"");
    const std::string& kind = stringAt(*type, where + ".type");
    if (kind == "silence") {
        allowOnly(object, where, {"type"});
        spec.kind = PlaySpec::Kind::Silence;
    } else if (kind == "tone") {
        allowOnly(object, where, {"type", "frequency", "amplitude", "channel"});
        spec.kind = PlaySpec::Kind::Tone;
        const JsonValue* frequency = object.find("frequency");
        const JsonValue* amplitude = object.find("amplitude");
        if (frequency == nullptr || amplitude == nullptr) invalid(where, "a tone needs frequency and amplitude");
        spec.frequency = numberAt(*frequency, where + ".frequency");
        spec.amplitude = numberAt(*amplitude, where + ".amplitude");
        if (spec.frequency <= 0) invalid(where + ".frequency", "must be positive");
        if (spec.amplitude < 0) invalid(where + ".amplitude", "must not be negative");
        if (const JsonValue* channel = object.find("channel")) {
            const std::string& name = stringAt(*channel, where + ".channel");
            if (name == "both") spec.channel = ToneChannel::Both;
            else if (name == "left") spec.channel = ToneChannel::Left;
            else if (name == "right") spec.channel = ToneChannel::Right;
            else invalid(where + ".channel", "must be both, left or right");
        }
    } else if (kind == "file") {
        allowOnly(object, where, {"type", "path", "loop"});
        spec.kind = PlaySpec::Kind::File;
        const JsonValue* path = object.find("path");
        if (path == nullptr) invalid(where, "a file needs a path");
        spec.path = std::filesystem::path(stringAt(*path, where + ".path"));
        if (spec.path.is_relative()) spec.path = root / spec.path;
        if (const JsonValue* loop = object.find("loop")) spec.loop = booleanAt(*loop, where + ".loop");
    } else {
        invalid(where + ".type", "must be silence, tone or file");
    }
    return spec;
}

void parseFaults(const JsonValue& value, CoreAudioState& state) {
    const std::string where = "faults";
    const JsonObject& object = objectAt(value, where);
    allowOnly(object, where,
              {"statuses", "dataSizes", "formatChange", "missingHostTime", "droppedCycles", "jitterFrames",
               "stallAtStopMs", "deviceFailure"});
    if (const JsonValue* statuses = object.find("statuses")) {
        for (const auto& [key, spec] : objectAt(*statuses, where + ".statuses")) {
            const std::string at = where + ".statuses." + key;
            StatusFault fault;
            fault.text = foundation::serializeJson(spec, {.sortedKeys = true, .allowFragments = true});
            if (spec.isObject()) {
                const JsonObject& detail = spec.asObject();
                allowOnly(detail, at, {"status", "afterCalls"});
                const JsonValue* status = detail.find("status");
                if (status == nullptr) invalid(at, "needs a \"status\"");
                fault.status = statusAt(*status, at + ".status");
                if (const JsonValue* after = detail.find("afterCalls")) fault.afterCalls = countAt(*after, at + ".afterCalls");
            } else {
                fault.status = statusAt(spec, at);
            }
            state.statuses.emplace(key, std::move(fault));
        }
    }
    if (const JsonValue* sizes = object.find("dataSizes")) {
        for (const auto& [key, size] : objectAt(*sizes, where + ".dataSizes")) {
            state.dataSizes.emplace(key, uint32At(size, where + ".dataSizes." + key));
        }
    }
    IOFaults& io = state.io;
    if (const JsonValue* change = object.find("formatChange")) {
        const std::string at = where + ".formatChange";
        const JsonObject& detail = objectAt(*change, at);
        allowOnly(detail, at, {"atCycle", "format"});
        const JsonValue* cycle = detail.find("atCycle");
        const JsonValue* format = detail.find("format");
        if (cycle == nullptr || format == nullptr) invalid(at, "needs atCycle and format");
        io.formatChange = FormatChange{countAt(*cycle, at + ".atCycle"), formatAt(*format, at + ".format", state.tapFormat)};
    }
    if (const JsonValue* missing = object.find("missingHostTime")) {
        const std::string at = where + ".missingHostTime";
        const JsonObject& detail = objectAt(*missing, at);
        allowOnly(detail, at, {"timeStamp", "fromCycle"});
        MissingHostTime fault;
        const JsonValue* stamp = detail.find("timeStamp");
        if (stamp == nullptr) invalid(at, "needs a timeStamp");
        const std::string& which = stringAt(*stamp, at + ".timeStamp");
        if (which == "input") fault.input = true;
        else if (which == "now") fault.now = true;
        else if (which == "both") fault.input = fault.now = true;
        else invalid(at + ".timeStamp", "must be input, now or both");
        if (const JsonValue* from = detail.find("fromCycle")) fault.fromCycle = countAt(*from, at + ".fromCycle");
        io.missingHostTime = fault;
    }
    if (const JsonValue* dropped = object.find("droppedCycles")) {
        const std::string at = where + ".droppedCycles";
        if (!dropped->isArray()) invalid(at, "must be an array");
        for (const JsonValue& entry : dropped->asArray()) {
            const JsonObject& detail = objectAt(entry, at + "[]");
            allowOnly(detail, at + "[]", {"atCycle", "count"});
            const JsonValue* cycle = detail.find("atCycle");
            const JsonValue* count = detail.find("count");
            if (cycle == nullptr || count == nullptr) invalid(at + "[]", "needs atCycle and count");
            io.droppedCycles.push_back(CycleRange{countAt(*cycle, at + "[].atCycle"), countAt(*count, at + "[].count")});
        }
    }
    if (const JsonValue* jitter = object.find("jitterFrames")) {
        io.jitterFrames = numberAt(*jitter, where + ".jitterFrames");
        if (io.jitterFrames < 0 || io.jitterFrames >= 1) invalid(where + ".jitterFrames", "must lie in [0, 1)");
    }
    if (const JsonValue* stall = object.find("stallAtStopMs")) {
        io.stallAtStopMs = uint32At(*stall, where + ".stallAtStopMs");
    }
    if (const JsonValue* failure = object.find("deviceFailure")) {
        const std::string at = where + ".deviceFailure";
        const JsonObject& detail = objectAt(*failure, at);
        allowOnly(detail, at, {"atCycle", "becomes"});
        const JsonValue* cycle = detail.find("atCycle");
        const JsonValue* becomes = detail.find("becomes");
        if (cycle == nullptr || becomes == nullptr) invalid(at, "needs atCycle and becomes");
        const std::string& what = stringAt(*becomes, at + ".becomes");
        if (what != "not-running" && what != "not-alive") invalid(at + ".becomes", "must be not-running or not-alive");
        io.deviceFailure = DeviceFailure{countAt(*cycle, at + ".atCycle"), what == "not-running"};
    }
}

}  // namespace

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
    return 4;
}

StreamFormat defaultStreamFormat() { return StreamFormat::make(48'000, SampleFormat::Float32, true, 2); }

bool IOFaults::dropped(std::uint64_t cycle) const {
    for (const CycleRange& range : droppedCycles) {
        if (cycle >= range.atCycle && cycle - range.atCycle < range.count) return true;
    }
    return false;
}

CoreAudioState parseCoreAudioState(const JsonValue& document, const std::filesystem::path& root) {
    CoreAudioState state;
    const JsonObject& top = objectAt(document, "top level");
    allowOnly(top, "top level", {"processes", "tap", "device", "faults"});
    if (const JsonValue* processes = top.find("processes")) {
        if (!processes->isArray()) invalid("processes", "must be an array");
        std::size_t index = 0;
        for (const JsonValue& entry : processes->asArray()) {
            const std::string at = "processes[" + std::to_string(index++) + "]";
            const JsonObject& object = objectAt(entry, at);
            allowOnly(object, at, {"pid", "plays"});
            const JsonValue* pid = object.find("pid");
            if (pid == nullptr || !pid->isInteger() || pid->asInteger() < 1 ||
                pid->asInteger() > std::numeric_limits<int>::max()) {
                invalid(at + ".pid", "must be a process identifier of at least 1");
            }
            ProcessSpec spec;
            spec.pid = static_cast<int>(pid->asInteger());
            if (const JsonValue* plays = object.find("plays")) spec.plays = playsAt(*plays, at + ".plays", root);
            state.processes.push_back(std::move(spec));
        }
    }
    if (const JsonValue* tap = top.find("tap")) {
        const JsonObject& object = objectAt(*tap, "tap");
        allowOnly(object, "tap", {"format"});
        if (const JsonValue* format = object.find("format")) {
            state.tapFormat = formatAt(*format, "tap.format", defaultStreamFormat());
        }
    }
    if (const JsonValue* device = top.find("device")) {
        const JsonObject& object = objectAt(*device, "device");
        allowOnly(object, "device", {"inputFormat", "bufferFrameSize"});
        if (const JsonValue* format = object.find("inputFormat")) {
            state.deviceInputFormat = formatAt(*format, "device.inputFormat", state.tapFormat);
        }
        if (const JsonValue* size = object.find("bufferFrameSize")) {
            state.bufferFrameSize = uint32At(*size, "device.bufferFrameSize");
            if (state.bufferFrameSize < 1 || state.bufferFrameSize > kMaxBufferFrameSize) {
                invalid("device.bufferFrameSize", "must lie in 1...8192");
            }
        }
    }
    if (const JsonValue* faults = top.find("faults")) parseFaults(*faults, state);
    return state;
}

CoreAudioState loadCoreAudioState() {
    std::optional<JsonValue> document = simulator::readState("coreaudio");
    if (!document) return CoreAudioState{};
    std::optional<std::filesystem::path> root = simulator::machineRoot();
    CoreAudioState state = parseCoreAudioState(*document, root ? *root : std::filesystem::path{});
    state.origin = root ? root->string() : std::string{};
    return state;
}

std::string operationKey(const char* operation, AudioObjectPropertySelector selector) {
    std::string key(operation);
    key += ':';
    for (int shift = 24; shift >= 0; shift -= 8) key += static_cast<char>((selector >> shift) & 0xFF);
    return key;
}

}  // namespace coreaudio
