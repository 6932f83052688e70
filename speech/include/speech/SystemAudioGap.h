#pragma once
// The system-audio timeline and its silence padding.
//
// System audio keeps the recording's 48 kHz frame clock: every packet must start on
// an exact frame and may not overlap what came before, and every gap between two
// packets is filled with digital silence, so the system-audio analyzer sees one
// continuous, exactly timed signal however the host chunks or drops the capture
// stream. Converted system audio never overlaps itself. Microphone packets pass
// through without the clock (the converter's own tolerance applies to them).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <coremedia/CMTime.h>
#include <speech/AudioPacket.h>
#include <speech/PCMConverter.h>

namespace speech {

inline constexpr std::string_view invalidSystemAudioSentence = "Invalid system audio for the transcription timeline.";
inline constexpr std::string_view inexactSystemAudioTimestampSentence =
    "System audio did not have an exact bounded 48 kHz timestamp.";
inline constexpr std::string_view systemAudioPastTimelineSentence =
    "System audio exceeded the seven-day transcription timeline.";
inline constexpr std::string_view convertedOverlapSentence =
    "This system-audio gap or format transition cannot be represented without overlapping converted samples.";
inline constexpr std::string_view silentIntervalSentence =
    "On-device transcription could not process the silent interval within ten seconds. Audio recording continues.";

inline constexpr std::int64_t recordingFramesPerMs = 48;
// How far startMs x 48 may lie from a whole frame: floating-point noise only.
inline constexpr double systemAudioStartToleranceFrames = 4.8e-5;
// Seven days at 48 kHz: no system-audio packet may end after this frame.
inline constexpr std::int64_t recordingTimelineFrames = 29'030'400'000;
// Silence is made and converted in spans of at most 100 ms.
inline constexpr std::int64_t silentSpanFrames = 4800;
// How long padding a gap may go without handing a span to the analyzer.
inline constexpr std::chrono::seconds gapProgressDeadline{10};

// The 48 kHz frames missing between two system-audio packets.
struct SystemAudioGap {
    std::int64_t startFrame = 0;
    std::int64_t frameCount = 0;  // at least 1
    friend bool operator==(const SystemAudioGap&, const SystemAudioGap&) = default;
};

// The system-audio clock of one run, kept across all of its packets.
struct SystemAudioGapPlanner {
    std::optional<std::int64_t> nextFrame;  // the frame just after the last accepted system-audio packet
    std::optional<CMTime> outputEnd;        // the end of the last converted system-audio piece handed on

    // The gap before `packet`, or nullopt (a microphone packet, the first system-audio
    // packet, or one that continues the clock). Throws SpeechFailure when the packet
    // is invalid, off the frame grid, past the seven-day timeline, or overlaps; a
    // refused packet leaves the planner unchanged.
    std::optional<SystemAudioGap> observe(const AudioPacket& packet);

    // Checks that converted system-audio pieces never start before the previous
    // one's end (a hole is allowed) and moves outputEnd past them. Throws SpeechFailure
    // convertedOverlapSentence and then changes nothing. Nothing for the microphone.
    void validateOutput(const std::vector<ConvertedPiece>& pieces, Source source);
};

// What the watchdog of a gap does when padding made no progress in time, in this
// order: schedules the process's exit with status 1 at the latest 2.0 s later, writes
// the error record with silentIntervalSentence (which may block on a standard output
// nobody reads), then ends the process with status 1.
struct GapWatchdogActions {
    std::function<void()> armExitWatchdog;
    std::function<void(std::string_view sentence)> writeErrorRecord;
    std::function<void()> exit;
};

// The deadline of one gap's padding; destroying it cancels it.
class GapDeadline {
public:
    virtual ~GapDeadline() = default;
    // Progress was made: the deadline moves to `deadline`.
    virtual void postpone(std::chrono::steady_clock::time_point deadline) = 0;
};

// A thread that waits for the deadline on the monotonic clock and, unless cancelled
// or postponed first, carries out the actions. Destroying it cancels and joins it.
class GapWatchdog final : public GapDeadline {
public:
    GapWatchdog(std::chrono::steady_clock::time_point deadline, GapWatchdogActions actions);
    GapWatchdog(const GapWatchdog&) = delete;
    GapWatchdog& operator=(const GapWatchdog&) = delete;
    ~GapWatchdog() override;

    void postpone(std::chrono::steady_clock::time_point deadline) override;

private:
    void watch();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point deadline_;
    bool cancelled_ = false;
    GapWatchdogActions actions_;
    std::thread thread_;
};

// What padding and sending need of the run: the session of the packet's source, the
// calling task and the clock. The run command wires them to its session and task;
// tests pass fakes.
struct GapPaddingServices {
    // Hands one converted piece to the source's analyzer (the session channel's send,
    // which parks while the channel is full). Throws what the send throws.
    std::function<void(const ConvertedPiece&)> send;
    // Whether the source's recogniser has failed (asked of the failure record).
    std::function<bool()> sourceFailed;
    // Throws the calling task's cancellation when it has been cancelled.
    std::function<void()> checkCancellation;
    // The monotonic clock.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // How long padding may go without progress, in the clock's time (gapProgressDeadline
    // on a machine whose time runs at the real pace).
    std::chrono::nanoseconds progressDeadline = gapProgressDeadline;
    // Starts the deadline of one gap.
    std::function<std::unique_ptr<GapDeadline>(std::chrono::steady_clock::time_point)> startDeadline;
};

// Starts a GapWatchdog with `actions` for each gap.
std::function<std::unique_ptr<GapDeadline>(std::chrono::steady_clock::time_point)> gapWatchdogs(
    GapWatchdogActions actions);

// Hands `pieces` to the analyzer in order. Before each piece, and after a send that
// threw, a failed source drops the piece and the rest: false. Any other send failure
// is thrown. True when every piece was handed on.
bool sendPieces(const std::vector<ConvertedPiece>& pieces, const GapPaddingServices& services);

// Passes one accepted packet to its source's analyzer: observes it on the planner,
// pads a system-audio gap before it with silent 48 kHz spans of the packet's channel
// count (each converted, validated and sent), then converts, validates and sends the
// packet. The padding's deadline is a no-progress deadline: it moves forward each
// time a span's pieces have been handed on, so a long gap that is being worked
// through never trips it, while an analyzer that stops taking input does (the
// watchdog's actions, or silentIntervalSentence thrown by the loop itself). When the
// source fails during padding the call returns at once: nothing more of it would be
// sent. Throws the planner's, converter's and send's failures and the cancellation.
void appendWithInternalGapPadding(const AudioPacket& packet, SystemAudioGapPlanner& planner, PCMConverter& converter,
                                  const GapPaddingServices& services);

}  // namespace speech
