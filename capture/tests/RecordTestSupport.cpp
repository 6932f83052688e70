/*
 * Supports the recording tests: RecordStream takes the twin's output one JSON line at a time,
 * checks each record against the stream's rules (started first, known keys, audio and silence
 * continuing the timeline, nothing after stopped or error), and keeps per-record peaks and
 * left-channel samples for later checks. StandIn forks a process whose pid the tests list as an
 * application, and which can fork further children on request; closing its pipes ends them all.
 * The remaining helpers build the simulated machine's coreaudio and appkit JSON texts, read the
 * Core Audio call log back to check that every object made was released, and start the twin
 * directly or under /bin/sh.
 */
#include "RecordTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include <foundation/Base64.h>

namespace recordtest {
namespace {

using foundation::JsonObject;
using foundation::JsonValue;

// Upper bound that frameMember allows for any frame count or frame position.
constexpr std::uint64_t timelineEnd = 29030400000;
// Lies outside the 16-bit range, so in leftSamples_ it marks frames that no audio record covered
// and can never be a real sample.
constexpr std::int32_t noSample = INT32_MIN;

// Sorted, so that add can compare a record's members with a list written in sorted order, whatever
// order the object holds them in.
std::vector<std::string> keysOf(const JsonObject& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The value of an integer member that must be a non-negative frame count.
std::optional<std::uint64_t> frameMember(const JsonObject& record, std::string_view key) {
    // A missing, non-integer, negative or too large member is reported as a failure and yields
    // nullopt, so the caller skips its timeline checks instead of aborting the test.
    const JsonValue* value = record.find(key);
    if (value == nullptr || !value->isInteger() || value->asInteger() < 0 ||
        static_cast<std::uint64_t>(value->asInteger()) > timelineEnd) {
        ADD_FAILURE() << "bad " << key << " in " << foundation::serializeJson(record);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value->asInteger());
}

// Closes every descriptor of a freshly forked process but `keep` (only calls that
// are safe after fork).
void closeOtherDescriptors(std::initializer_list<int> keep) {
    // Descriptors 0 to 2 stay open; only numbers below 4096 are closed.
    for (int fd = 3; fd < 4096; ++fd) {
        if (std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
    }
}

// A process that lives until `life` reaches end of file.
[[noreturn]] void liveUntilEnd(int life) {
    char byte;
    // Only end of file (read returning 0) ends the loop, and that comes once every write end of
    // `life` is closed.
    while (::read(life, &byte, 1) != 0) {
    }
    ::_exit(0);
}

// The stand-in's loop: a byte on `command` starts a child and answers its pid on
// `reply`; end of file on `command` or `life` ends it.
[[noreturn]] void serve(int command, int reply, int life) {
    for (;;) {
        pollfd fds[2] = {{command, POLLIN, 0}, {life, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        // Any event on `life`, including the hang-up when its write end closes, ends the loop
        // before a pending command is served.
        if (fds[1].revents != 0) ::_exit(0);
        char byte;
        // End of file on `command` means the test side closed it.
        if (::read(command, &byte, 1) <= 0) ::_exit(0);
        const pid_t child = ::fork();
        // The child keeps only `life`, so it exits when the test closes its end of that pipe.
        if (child == 0) {
            ::close(command);
            ::close(reply);
            liveUntilEnd(life);
        }
        (void)!::write(reply, &child, sizeof child);
    }
}

void makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

// Reads until a whole pid has arrived, since a pipe read may return fewer bytes; end of file or an
// error throws.
pid_t readPid(int fd) {
    pid_t pid = -1;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&pid);
    while (got < sizeof pid) {
        const ssize_t count = ::read(fd, bytes + got, sizeof pid - got);
        if (count <= 0) throw std::runtime_error("the stand-in process did not answer");
        got += static_cast<std::size_t>(count);
    }
    return pid;
}

}  // namespace

// A line that is not a JSON object is reported and dropped without changing any state. Every other
// record is kept, even one after the end, with a peak pair appended alongside so that recordPeaks_
// and records_ share indexes.
void RecordStream::add(const std::string& line) {
    JsonObject record;
    try {
        JsonValue value = foundation::parseJson(line);
        if (!value.isObject()) throw foundation::JsonError("not an object");
        record = value.asObject();
    } catch (const foundation::JsonError& error) {
        ADD_FAILURE() << "not a JSON object line (" << error.what() << "): " << line.substr(0, 200);
        return;
    }
    if (ended()) ADD_FAILURE() << "a record after the stream's end: " << line.substr(0, 200);
    records_.push_back(record);
    recordPeaks_.emplace_back(0.0, 0.0);
    const JsonValue* typeValue = record.find("type");
    const std::string type = typeValue != nullptr && typeValue->isString() ? typeValue->asString() : "";
    // Only started or error may open the stream.
    if (!started_ && type != "started" && type != "error") ADD_FAILURE() << "the stream did not begin with started";

    if (type == "started") {
        EXPECT_FALSE(started_) << "a second started record";
        started_ = true;
        EXPECT_EQ(keysOf(record), (std::vector<std::string>{"captureStartedAtMs", "channels", "sampleRate", "type"}));
        EXPECT_EQ(record.find("sampleRate")->asInteger(), 48000);
        EXPECT_EQ(record.find("channels")->asInteger(), 2);
        const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        const JsonValue* at = record.find("captureStartedAtMs");
        ASSERT_TRUE(at != nullptr && at->isInteger());
        // The start time must be within a minute of the test's own clock.
        EXPECT_LE(std::abs(at->asInteger() - nowMs), 60000) << "captureStartedAtMs is not the time of the recording";
    } else if (type == "audio") {
        EXPECT_EQ(keysOf(record), (std::vector<std::string>{"data", "peak", "startFrame", "type"}));
        const std::optional<std::uint64_t> start = frameMember(record, "startFrame");
        const JsonValue* data = record.find("data");
        const JsonValue* peak = record.find("peak");
        ASSERT_TRUE(data != nullptr && data->isString() && peak != nullptr && peak->isNumber());
        const std::optional<std::vector<std::uint8_t>> pcm = foundation::base64Decode(data->asString());
        ASSERT_TRUE(pcm.has_value()) << "audio data is not standard base64";
        // Whole stereo 16-bit frames of four bytes each, at least one and at most 8192 frames.
        ASSERT_TRUE(!pcm->empty() && pcm->size() % 4 == 0 && pcm->size() <= 32768)
            << "audio of " << pcm->size() << " bytes";
        double left = 0, right = 0;
        for (std::size_t i = 0; i + 3 < pcm->size(); i += 4) {
            // Each frame is little-endian: left sample, then right sample.
            const auto l = static_cast<std::int16_t>((*pcm)[i] | ((*pcm)[i + 1] << 8));
            const auto r = static_cast<std::int16_t>((*pcm)[i + 2] | ((*pcm)[i + 3] << 8));
            left = std::max(left, std::abs(l / 32768.0));
            right = std::max(right, std::abs(r / 32768.0));
        }
        // Allows one quantisation step of difference.
        EXPECT_NEAR(peak->asDouble(), std::max(left, right), 1.0 / 32768 + 1e-9) << "peak is not the chunk's peak";
        recordPeaks_.back() = {left, right};
        leftPeak_ = std::max(leftPeak_, left);
        rightPeak_ = std::max(rightPeak_, right);
        // Without a valid startFrame the timeline and the samples are left unchanged.
        if (start) {
            EXPECT_EQ(*start, nextFrame_) << "audio does not start where the timeline ended";
            const std::uint64_t frames = pcm->size() / 4;
            // Pads with noSample over frames covered only by silence. Example: audio fills frames
            // 0 to 4799, a silence of 1200 frames moves nextFrame_ to 6000, and the next audio at
            // 6000 first adds 1200 noSample entries.
            leftSamples_.resize(*start, noSample);
            for (std::size_t i = 0; i + 3 < pcm->size(); i += 4)
                leftSamples_.push_back(static_cast<std::int16_t>((*pcm)[i] | ((*pcm)[i + 1] << 8)));
            // audioFrames_ counts audio frames only, while nextFrame_ also advances over silence.
            nextFrame_ = *start + frames;
            audioFrames_ += frames;
        }
    } else if (type == "silence") {
        EXPECT_EQ(keysOf(record), (std::vector<std::string>{"frames", "startFrame", "type"}));
        const std::optional<std::uint64_t> start = frameMember(record, "startFrame");
        const std::optional<std::uint64_t> frames = frameMember(record, "frames");
        if (start && frames) {
            EXPECT_EQ(*start, nextFrame_) << "silence does not start where the timeline ended";
            // A silence record must cover at least one frame.
            EXPECT_GE(*frames, 1u);
            nextFrame_ = *start + *frames;
        }
    } else if (type == "healthy-idle") {
        EXPECT_EQ(keysOf(record),
                  (std::vector<std::string>{"atFrame", "deviceAlive", "deviceRunning", "formatUnchanged",
                                            "ringDrained", "sourceVerified", "startFrame", "type"}));
        for (const char* flag : {"deviceAlive", "deviceRunning", "formatUnchanged", "ringDrained", "sourceVerified"})
            EXPECT_EQ(*record.find(flag), JsonValue(true)) << flag;
        const std::optional<std::uint64_t> start = frameMember(record, "startFrame");
        const std::optional<std::uint64_t> at = frameMember(record, "atFrame");
        if (start && at) {
            EXPECT_LE(*start, *at);
            // A healthy-idle record may not point before the frames already written.
            EXPECT_GE(*at, nextFrame_) << "healthy-idle before the written timeline";
        }
    } else if (type == "stopped") {
        EXPECT_EQ(keysOf(record), (std::vector<std::string>{"discardedPreStartFrames", "totalFrames", "type"}));
        const std::optional<std::uint64_t> total = frameMember(record, "totalFrames");
        // Only the range of discardedPreStartFrames is checked; its value is not used.
        frameMember(record, "discardedPreStartFrames");
        if (total) {
            // totalFrames must equal the end of the timeline, silence included.
            EXPECT_EQ(*total, nextFrame_) << "totalFrames is not where the records ended";
        }
        stopped_ = record;
    } else if (type == "error") {
        EXPECT_EQ(keysOf(record), (std::vector<std::string>{"message", "type"}));
        const JsonValue* message = record.find("message");
        // A message that is not a string is kept as "?".
        error_ = message != nullptr && message->isString() ? message->asString() : std::string("?");
    } else {
        ADD_FAILURE() << "unexpected record: " << line.substr(0, 200);
    }
}

// Stops once the stream has ended or the timeline has reached `frames`, whichever comes first.
bool RecordStream::readFrames(harness::Process& process, std::uint64_t frames, std::chrono::milliseconds timeout) {
    return readUntil(
        process, [frames](const RecordStream& stream) { return stream.ended() || stream.nextFrame() >= frames; },
        timeout);
}

void RecordStream::readToEnd(harness::Process& process, std::chrono::milliseconds timeout) {
    // The predicate is never true, so reading goes on until the output ends or the timeout passes.
    readUntil(process, [](const RecordStream&) { return false; }, timeout);
    EXPECT_TRUE(process.outputEnded()) << "the output did not end";
    // Bytes left without a final line feed are never passed to add, so they are checked here.
    EXPECT_EQ(process.readAll(1s).value_or("?"), "") << "output after the last line feed";
    EXPECT_TRUE(ended()) << "the stream ended without stopped or error";
}

std::vector<JsonObject> RecordStream::recordsOfType(std::string_view type) const {
    std::vector<JsonObject> found;
    for (const JsonObject& record : records_) {
        const JsonValue* value = record.find("type");
        if (value != nullptr && value->isString() && value->asString() == type) found.push_back(record);
    }
    return found;
}

// Covers records from first up to but not including end, clipped to the records held; records that
// are not audio count as zero. Channel 0 is left; any other value is right.
double RecordStream::peakOf(std::size_t first, std::size_t end, int channel) const {
    double peak = 0;
    for (std::size_t i = first; i < std::min(end, recordPeaks_.size()); ++i)
        peak = std::max(peak, channel == 0 ? recordPeaks_[i].first : recordPeaks_[i].second);
    return peak;
}

double RecordStream::toneDeviation(double amplitude, double frequency) const {
    // Sample n is counted from the first real sample, gaps included, so the expected 48 kHz sine
    // keeps its phase across silence. fmod keeps the sine's argument within one cycle as n grows;
    // the result is the largest absolute difference, in full-scale units.
    const auto first = std::find_if(leftSamples_.begin(), leftSamples_.end(), [](std::int32_t s) { return s != noSample; });
    double deviation = 0;
    for (auto sample = first; sample != leftSamples_.end(); ++sample) {
        if (*sample == noSample) continue;
        const auto n = static_cast<double>(sample - first);
        const double expected = amplitude * std::sin(2 * M_PI * std::fmod(n * frequency / 48000, 1.0));
        deviation = std::max(deviation, std::abs(*sample / 32768.0 - expected));
    }
    return deviation;
}

double RecordStream::largestSecondDifference(std::uint64_t from, std::uint64_t to) const {
    double largest = 0;
    // Starts at 1 because each point needs a neighbour on either side; triples touching a gap are
    // skipped. Example: samples 0, 1000, 0 give |0 - 2000 + 0| / 32768, about 0.061.
    for (std::uint64_t n = std::max<std::uint64_t>(from, 1); n < to && n + 1 < leftSamples_.size(); ++n) {
        const std::int32_t before = leftSamples_[n - 1], at = leftSamples_[n], after = leftSamples_[n + 1];
        if (before == noSample || at == noSample || after == noSample) continue;
        largest = std::max(largest, std::abs(before - 2.0 * at + after) / 32768.0);
    }
    return largest;
}

// Only silence after the first audio record, among the first `end` records, is returned; leading
// silence is not.
std::vector<JsonObject> silenceAmidAudio(const RecordStream& stream, std::size_t end) {
    std::vector<JsonObject> found;
    bool audioSeen = false;
    for (std::size_t i = 0; i < std::min(end, stream.records().size()); ++i) {
        const JsonObject& record = stream.records()[i];
        const JsonValue* type = record.find("type");
        if (type == nullptr || !type->isString()) continue;
        if (type->asString() == "audio") audioSeen = true;
        if (type->asString() == "silence" && audioSeen) found.push_back(record);
    }
    return found;
}

StandIn::StandIn(bool detached) {
    int command[2], reply[2], life[2];
    makePipe(command);
    makePipe(reply);
    makePipe(life);
    forked_ = ::fork();
    if (forked_ < 0) throw std::runtime_error("fork failed");
    if (forked_ == 0) {
        ::close(command[1]);
        ::close(reply[0]);
        ::close(life[1]);
        closeOtherDescriptors({command[0], reply[1], life[0]});
        // When detached, the intermediate process exits at once, so the serving grandchild is no
        // child of the test and pid_ differs from forked_.
        if (detached && ::fork() != 0) ::_exit(0);  // the grandchild goes on, reparented
        const pid_t self = ::getpid();
        (void)!::write(reply[1], &self, sizeof self);
        serve(command[0], reply[1], life[0]);
    }
    ::close(command[0]);
    ::close(reply[1]);
    ::close(life[0]);
    command_ = command[1];
    reply_ = reply[0];
    life_ = life[1];
    // Reaps the exited intermediate process.
    if (detached) ::waitpid(forked_, nullptr, 0);
    pid_ = readPid(reply_);
}

StandIn::~StandIn() {
    end();
}

// Each byte written starts exactly one child, whose pid is read back.
pid_t StandIn::startChild() {
    const char byte = 'c';
    if (::write(command_, &byte, 1) != 1) throw std::runtime_error("the stand-in process is gone");
    return readPid(reply_);
}

void StandIn::end() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    // Only a direct child can be reaped; a detached grandchild is not this process's child.
    if (forked_ == pid_) ::waitpid(pid_, nullptr, 0);
    // Closing life_ gives every child from startChild end of file, so they exit as well.
    for (int* fd : {&command_, &reply_, &life_}) {
        ::close(*fd);
        *fd = -1;
    }
    pid_ = -1;
}

// Every tone is 440 Hz; `channel` and `amplitude` are passed through unchanged.
std::string tone(pid_t pid, double amplitude, std::string_view channel) {
    return foundation::serializeJson(JsonObject{
        {"pid", static_cast<int>(pid)},
        {"plays", JsonObject{{"type", "tone"}, {"frequency", 440}, {"amplitude", amplitude}, {"channel", channel}}},
    });
}

// `processes` are already serialised JSON objects, and `members` is raw text appended after the
// array. Example: two tones and a faults member give {"processes": [a,b], "faults": …}.
std::string coreAudio(const std::vector<std::string>& processes, std::string_view members) {
    std::string text = R"({"processes": [)";
    for (std::size_t i = 0; i < processes.size(); ++i) text += (i > 0 ? "," : "") + processes[i];
    text += "]";
    if (!members.empty()) text += ", " + std::string(members);
    return text + "}";
}

std::string applications(const std::vector<std::pair<std::string, pid_t>>& entries) {
    foundation::JsonArray list;
    for (const auto& [bundle, pid] : entries)
        list.emplace_back(JsonObject{{"bundleIdentifier", bundle}, {"processIdentifier", static_cast<int>(pid)}});
    return foundation::serializeJson(JsonObject{{"runningApplications", std::move(list)}});
}

// Each line of the coreaudio log holds one JSON object.
std::vector<JsonObject> callLog(const harness::TempMachine& machine) {
    std::vector<JsonObject> entries;
    for (const std::string& line : machine.log("coreaudio")) entries.push_back(foundation::parseJson(line).asObject());
    return entries;
}

// A status of 0 counts as success; entries with an injected status are not counted.
std::size_t successfulCalls(const std::vector<JsonObject>& log, std::string_view call) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const JsonObject& entry) {
        return entry.find("call")->asString() == call && entry.find("status")->asInteger() == 0;
    }));
}

// Replays only the successful calls: creations add an object and destructions remove it. I/O
// procedures are counted per device, and listeners are keyed by object and selector. A call name
// listed in `failing` skips the check for the object that call would have released.
void expectCoreAudioReleased(const std::vector<JsonObject>& log, const std::vector<std::string>& failing) {
    std::set<std::int64_t> taps, devices;
    std::map<std::int64_t, int> procs;
    std::set<std::pair<std::int64_t, std::string>> listeners;
    const auto integer = [](const JsonObject& entry, const char* key) { return entry.find(key)->asInteger(); };
    for (const JsonObject& entry : log) {
        if (entry.find("status")->asInteger() != 0) continue;
        const std::string& call = entry.find("call")->asString();
        if (call == "AudioHardwareCreateProcessTap") taps.insert(integer(entry, "tap"));
        else if (call == "AudioHardwareDestroyProcessTap") taps.erase(integer(entry, "tap"));
        else if (call == "AudioHardwareCreateAggregateDevice") devices.insert(integer(entry, "device"));
        else if (call == "AudioHardwareDestroyAggregateDevice") devices.erase(integer(entry, "device"));
        else if (call == "AudioDeviceCreateIOProcID") ++procs[integer(entry, "device")];
        else if (call == "AudioDeviceDestroyIOProcID") --procs[integer(entry, "device")];
        else if (call == "AudioObjectAddPropertyListener")
            listeners.emplace(integer(entry, "object"), entry.find("selector")->asString());
        else if (call == "AudioObjectRemovePropertyListener")
            listeners.erase({integer(entry, "object"), entry.find("selector")->asString()});
    }
    const auto excused = [&](std::string_view call) {
        return std::find(failing.begin(), failing.end(), call) != failing.end();
    };
    if (!excused("AudioHardwareDestroyProcessTap")) {
        EXPECT_TRUE(taps.empty()) << "a process tap was left behind";
    }
    if (!excused("AudioHardwareDestroyAggregateDevice")) {
        EXPECT_TRUE(devices.empty()) << "an aggregate device was left behind";
    }
    if (!excused("AudioDeviceDestroyIOProcID")) {
        for (const auto& [device, count] : procs) EXPECT_EQ(count, 0) << "an I/O procedure was left on " << device;
    }
    if (!excused("AudioObjectRemovePropertyListener")) {
        EXPECT_TRUE(listeners.empty()) << "a property listener was left behind";
    }
}

// The arguments and the machine's environment replace whatever `options` held for them.
std::unique_ptr<harness::Process> startTwin(const harness::TempMachine& machine, std::vector<std::string> arguments,
                                            harness::ProcessOptions options) {
    options.arguments = std::move(arguments);
    options.environment = machine.environment();
    return std::make_unique<harness::Process>(harness::twin("tarnel-capture"), std::move(options));
}

namespace {

// The twin's path becomes $0 of the script and `arguments` become $@.
std::unique_ptr<harness::Process> startThroughShell(const harness::TempMachine& machine, const char* script,
                                                    std::vector<std::string> arguments) {
    harness::ProcessOptions options;
    options.arguments = {"-c", script, harness::twin("tarnel-capture").string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = machine.environment();
    return std::make_unique<harness::Process>("/bin/sh", std::move(options));
}

}  // namespace

std::unique_ptr<harness::Process> startTwinOnGo(const harness::TempMachine& machine,
                                                std::vector<std::string> arguments) {
    // The shell waits for one input line, then exec replaces it with the twin, so the twin keeps
    // the shell's pid.
    return startThroughShell(machine, R"(read go && exec "$0" "$@")", std::move(arguments));
}

std::unique_ptr<harness::Process> startTwinUnderShell(const harness::TempMachine& machine,
                                                      std::vector<std::string> arguments) {
    // The trailing ":" means the twin is not the script's last command, so it runs as a child and
    // the shell stays its parent.
    return startThroughShell(machine, R"("$0" "$@"; :)", std::move(arguments));
}

}  // namespace recordtest
