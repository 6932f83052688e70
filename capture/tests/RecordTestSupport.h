#pragma once
// Shared pieces of the recording tests: the checker of a record stream (the audio
// and silence records must tile the timeline from frame 0, each frame once),
// processes that stand for applications, and the check of the HAL's call log that
// every Core Audio object a recording made is gone again.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <harness/Process.h>
#include <harness/TempMachine.h>

#include <foundation/Json.h>

namespace recordtest {

using namespace std::chrono_literals;

// Reads a recording's standard output record by record and checks each against
// the stream's rules as it arrives (failures are reported to the running test):
// `started` first; `audio` and `silence` each starting at the frame where the one
// before ended; `healthy-idle` records that do not advance the timeline; at most
// one `stopped` (with totalFrames where the last record ended) or `error`, after
// which nothing follows.
class RecordStream {
public:
    void add(const std::string& line);

    // Reads lines until `done` holds for the stream, the output ends or the
    // deadline passes; true when `done` held.
    template <typename Done>
    bool readUntil(harness::Process& process, Done done, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(*this)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            std::optional<std::string> line = process.readLine(left);
            if (!line) return done(*this);
            add(*line);
        }
        return true;
    }
    // Reads until at least `frames` frames are written (or the stream ended).
    bool readFrames(harness::Process& process, std::uint64_t frames, std::chrono::milliseconds timeout = 10s);
    // Reads to the end of the output.
    void readToEnd(harness::Process& process, std::chrono::milliseconds timeout = 15s);

    bool started() const { return started_; }
    bool ended() const { return stopped_.has_value() || error_.has_value(); }
    // Frames tiled so far (the timeline's end).
    std::uint64_t nextFrame() const { return nextFrame_; }
    const std::optional<foundation::JsonObject>& stopped() const { return stopped_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::vector<foundation::JsonObject>& records() const { return records_; }
    std::vector<foundation::JsonObject> recordsOfType(std::string_view type) const;

    std::uint64_t audioFrames() const { return audioFrames_; }
    // Largest absolute PCM16 sample of each channel over all audio, as a fraction of
    // full scale; and over the audio records from `record` on, or before `end`
    // (indexes into records()); channel 0 is the left one.
    double leftPeak() const { return leftPeak_; }
    double rightPeak() const { return rightPeak_; }
    double peakSince(std::size_t record, int channel) const { return peakOf(record, records_.size(), channel); }
    double peakOf(std::size_t first, std::size_t end, int channel) const;
    // How far the left channel's audio strays, as a fraction of full scale, from
    // one continuous tone of `amplitude` at `frequency` Hz whose phase is 0 at the
    // first audio frame (a 48 kHz source's sample 0): a frame lost, repeated or
    // misplaced anywhere on the timeline shows up as a large deviation.
    double toneDeviation(double amplitude, double frequency) const;
    // The largest second difference of the left channel's audio, |x[n-1] - 2x[n] + x[n+1]|
    // as a fraction of full scale, over the timeline frames n in [from, to) whose
    // neighbours are audio too: a smooth tone keeps it small, a click (a resampler
    // restarted, a frame lost or repeated) makes it jump.
    double largestSecondDifference(std::uint64_t from, std::uint64_t to) const;

private:
    std::vector<foundation::JsonObject> records_;
    std::vector<std::pair<double, double>> recordPeaks_;  // per record: (left, right)
    std::vector<std::int32_t> leftSamples_;               // by timeline frame; silence is noSample
    bool started_ = false;
    std::optional<foundation::JsonObject> stopped_;
    std::optional<std::string> error_;
    std::uint64_t nextFrame_ = 0;
    std::uint64_t audioFrames_ = 0;
    double leftPeak_ = 0;
    double rightPeak_ = 0;
};

// The silence records among the first `end` records of the stream that come after
// an audio record: audio lost amid a recording, where silence may only lead in
// before the first cycle (or, past `end`, pad up to the stop).
std::vector<foundation::JsonObject> silenceAmidAudio(const RecordStream& stream, std::size_t end);

// A process standing for an application (or any process that plays sound): it
// waits until the test ends it, and on request starts a child process of its own.
// A detached one is reparented away from the test, so it does not descend from it.
class StandIn {
public:
    explicit StandIn(bool detached = false);
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn();

    pid_t pid() const { return pid_; }
    // Starts a child of this process; returns its pid.
    pid_t startChild();
    // Ends the process (and its children) and reaps it.
    void end();

private:
    pid_t pid_ = -1;
    pid_t forked_ = -1;  // the process the test forked (the stand-in, or its short-lived parent)
    int command_ = -1;   // write end: one byte asks for a child
    int reply_ = -1;     // read end: the child's pid
    int life_ = -1;      // write end: its closing ends the stand-in and its children
};

// The JSON text of one process entry of coreaudio.json playing a 440 Hz tone.
std::string tone(pid_t pid, double amplitude, std::string_view channel = "both");
// coreaudio.json: the process entries, then further top-level members (", ..." text).
std::string coreAudio(const std::vector<std::string>& processes, std::string_view members = "");
// appkit.json with regular applications of (bundle identifier, pid).
std::string applications(const std::vector<std::pair<std::string, pid_t>>& entries);

// The HAL's call log of the machine, one object per call.
std::vector<foundation::JsonObject> callLog(const harness::TempMachine& machine);
// Checks that every tap, device, I/O procedure and listener the log shows created
// was destroyed or removed again, except those of the operations in `failing`
// (whose destroy calls were made to fail).
void expectCoreAudioReleased(const std::vector<foundation::JsonObject>& log,
                             const std::vector<std::string>& failing = {});
// How many successful calls of `call` the log holds.
std::size_t successfulCalls(const std::vector<foundation::JsonObject>& log, std::string_view call);

// The twin, started with the machine's environment.
std::unique_ptr<harness::Process> startTwin(const harness::TempMachine& machine, std::vector<std::string> arguments,
                                            harness::ProcessOptions options = {});
// The twin started through a shell that first reads one line of standard input
// and then becomes the twin (same pid): the test can name the twin's pid in the
// machine, or queue control input, before the program starts.
std::unique_ptr<harness::Process> startTwinOnGo(const harness::TempMachine& machine,
                                                std::vector<std::string> arguments);
// The twin started as the child of a shell, which thus is its parent (the host).
std::unique_ptr<harness::Process> startTwinUnderShell(const harness::TempMachine& machine,
                                                      std::vector<std::string> arguments);

}  // namespace recordtest
