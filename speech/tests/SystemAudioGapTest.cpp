/*
 * Tests the system-audio gap handling, from the planner's clock through padding to the watchdog. A
 * SystemAudioGapPlanner follows system audio on a 48 kHz frame clock. It turns each packet into no
 * gap, a gap or a SpeechFailure, and validateOutput checks converted pieces against its outputEnd.
 * appendWithInternalGapPadding drives the planner and a PCMConverter and hands silent spans to
 * GapPaddingServices, which FakeRun fakes with a clock that moves only when told and with recorded
 * deadlines. GapWatchdog is checked on the real steady clock through recorded arm, write and exit
 * actions.
 */
#include <speech/SystemAudioGap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace speech;
using namespace std::chrono_literals;
using avfaudio::AVAudioCommonFormat;
using avfaudio::AVAudioFormat;
using Clock = std::chrono::steady_clock;

// The analyzer's 16 kHz mono float format; converted pieces in these tests are measured in its 16
// kHz frames.
AVAudioFormat analyzerFormat() { return *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false); }

// The payload is frames × channels × 2 bytes, two bytes per sample, all set to one value, so 4,800
// stereo frames carry 19,200 bytes.
AudioPacket packetAtMs(Source source, int rate, int channels, double startMs, std::int64_t frames, std::uint8_t byte = 0) {
    return AudioPacket{source, rate, channels, startMs,
                       std::vector<std::uint8_t>(static_cast<std::size_t>(frames * channels * 2), byte)};
}

// A system-audio packet starting at a frame of the 48 kHz clock.
AudioPacket systemAt(std::int64_t frame, int rate = 48000, int channels = 2, std::int64_t frames = 4800,
                     std::uint8_t byte = 0x20) {
    // Dividing by 48 gives milliseconds that land exactly on the 48 kHz grid: frame 4,800 starts
    // at 100 ms, and the default 4,800 frames last 100 ms.
    return packetAtMs(Source::systemAudio, rate, channels, static_cast<double>(frame) / 48.0, frames, byte);
}

// Prints a time unreduced as value/timescale for failure messages, so 3300/16000 appears as
// written.
std::string text(CMTime time) { return std::to_string(time.value) + "/" + std::to_string(time.timescale); }

// --- the planner's clock

struct Step {
    AudioPacket packet;
    // A string_view is the exact SpeechFailure message the packet must throw.
    std::variant<std::monostate, SystemAudioGap, std::string_view> expected;  // no gap, a gap, or a refusal
};

struct PlannerCase {
    const char* name;
    std::vector<Step> steps;
};

TEST(SystemAudioGapPlannerObserve, FollowsTheFrameClock) {
    const std::monostate none;
    // A packet moves the clock by its length in 48 kHz frames, so 1,600 frames at 16 kHz move it
    // 4,800. A later start yields SystemAudioGap{expected frame, missing frames}. An earlier start
    // is refused and the clock is left as it was. A packet may end exactly at
    // recordingTimelineFrames but not past it. In the mixed case, 100 ms ends at frame 9,600 and
    // 199.979… ms is frame 9,599. Off-grid starts are inexact, while a start that is negative, NaN
    // or beyond seven days is invalid. So are 44.1 kHz, three channels, zero frames or a half
    // frame.
    const PlannerCase cases[] = {
        {"FirstPacketAtAnyExactFrameHasNoLeadingFill", {{systemAt(5'760'000), none}}},
        {"MicrophoneNeverMovesTheClock",
         {{systemAt(0), none},
          {packetAtMs(Source::microphone, 16000, 1, 50'000, 1600), none},
          {packetAtMs(Source::microphone, 48000, 2, 0, 4800), none},
          {systemAt(4'800), none}}},
        {"TwoMinutesLater", {{systemAt(0), none}, {systemAt(4'800 + 5'760'000), SystemAudioGap{4'800, 5'760'000}}}},
        {"OneFrameLater", {{systemAt(0), none}, {systemAt(4'801), SystemAudioGap{4'800, 1}}}},
        {"OneFrameEarlier", {{systemAt(0), none}, {systemAt(4'799), overlappingAudioSentence}}},
        {"FortyEightFramesEarlier", {{systemAt(0), none}, {systemAt(4'752), overlappingAudioSentence}}},
        {"ARefusalLeavesTheClockAsItWas",
         {{systemAt(0), none}, {systemAt(4'752), overlappingAudioSentence}, {systemAt(4'800), none}}},
        {"SixteenKilohertzStereoOccupiesThreeClockFramesEach",
         {{systemAt(0, 16000, 2, 1600), none}, {systemAt(4'800), none}, {systemAt(9'600, 16000, 1, 1600), none},
          {systemAt(14'401, 16000, 1, 1), SystemAudioGap{14'400, 1}}}},
        {"OffTheFrameGrid", {{packetAtMs(Source::systemAudio, 48000, 2, 200.001, 4800), inexactSystemAudioTimestampSentence}}},
        {"FrameWrittenWithFullPrecision", {{systemAt(9'601), none}, {systemAt(9'601 + 4'800), none}}},
        {"EndsExactlyAtTheSevenDayFrame", {{systemAt(recordingTimelineFrames - 4'800), none}}},
        {"SixteenKilohertzEndsExactlyAtTheSevenDayFrame", {{systemAt(recordingTimelineFrames - 4'800, 16000, 2, 1600), none}}},
        {"EndsOneFrameAfterTheSevenDayFrame",
         {{systemAt(recordingTimelineFrames - 4'799), systemAudioPastTimelineSentence}}},
        {"HundredMillisecondsOneFrameBeforeTheEnd",
         {{systemAt(recordingTimelineFrames - 1), systemAudioPastTimelineSentence}}},
        {"StartsAtTheSevenDayFrame", {{systemAt(recordingTimelineFrames, 48000, 2, 1), systemAudioPastTimelineSentence}}},
        {"RefusedOverlapOffGridAndSevenDayEndpoint",
         {{packetAtMs(Source::systemAudio, 48000, 2, 100, 4800), none},
          {packetAtMs(Source::systemAudio, 48000, 2, 199.97916666666666, 4800), overlappingAudioSentence},
          {packetAtMs(Source::systemAudio, 48000, 2, 604'799'999.9791666, 4800), systemAudioPastTimelineSentence},
          {packetAtMs(Source::systemAudio, 48000, 1, 200.001, 4800), inexactSystemAudioTimestampSentence}}},
        {"NegativeStart", {{packetAtMs(Source::systemAudio, 48000, 2, -1, 4800), invalidSystemAudioSentence}}},
        {"StartPastSevenDays",
         {{packetAtMs(Source::systemAudio, 48000, 2, 604'800'000.5, 1), invalidSystemAudioSentence}}},
        {"NotANumber", {{packetAtMs(Source::systemAudio, 48000, 2, std::nan(""), 4800), invalidSystemAudioSentence}}},
        {"UnknownRate", {{packetAtMs(Source::systemAudio, 44100, 2, 0, 4410), invalidSystemAudioSentence}}},
        {"ThreeChannels", {{packetAtMs(Source::systemAudio, 48000, 3, 0, 4800), invalidSystemAudioSentence}}},
        {"NoFrames", {{packetAtMs(Source::systemAudio, 48000, 2, 0, 0), invalidSystemAudioSentence}}},
        {"PartFrame",
         {{AudioPacket{Source::systemAudio, 48000, 2, 0, std::vector<std::uint8_t>(6)}, invalidSystemAudioSentence}}},
    };
    // Each case gets a fresh planner, so the clock carries over only between the steps of one
    // case.
    for (const PlannerCase& c : cases) {
        SystemAudioGapPlanner planner;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const std::string where = std::string(c.name) + " step " + std::to_string(i);
            try {
                // observe either returns the gap or throws; a return means the packet was
                // accepted.
                const std::optional<SystemAudioGap> gap = planner.observe(step.packet);
                if (const auto* expected = std::get_if<SystemAudioGap>(&step.expected)) {
                    EXPECT_EQ(gap, *expected) << where;
                } else {
                    EXPECT_EQ(gap, std::nullopt) << where;
                    EXPECT_FALSE(std::holds_alternative<std::string_view>(step.expected)) << where << ": accepted";
                }
            } catch (const SpeechFailure& failure) {
                // A throw must have been expected; the ASSERT ends the whole test, not only this
                // case.
                const auto* sentence = std::get_if<std::string_view>(&step.expected);
                ASSERT_NE(sentence, nullptr) << where << ": " << failure.message;
                EXPECT_EQ(failure.message, *sentence) << where;
            }
        }
    }
}

// --- converted output

ConvertedPiece piece(CMTime start, unsigned frames, double rate = 16000) {
    // A mono Float32 buffer at the given rate whose frameLength equals its capacity, so its end is
    // start plus frames.
    auto buffer = avfaudio::AVAudioPCMBuffer::make(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, rate, 1, false), frames);
    buffer->setFrameLength(frames);
    return ConvertedPiece{buffer, start};
}

TEST(SystemAudioGapPlannerValidateOutput, RefusesConvertedOverlapOnly) {
    struct Case {
        const char* name;
        Source source;
        std::optional<CMTime> outputEnd;
        std::vector<ConvertedPiece> pieces;
        bool accepted;
        std::optional<CMTime> endAfter;
    };
    // First case: 4,800/48,000 s plus 1,600 frames ends at 3,200/16,000, and the next piece ends
    // at 3,300/16,000. 297/48,000 equals 99/16,000, one frame before an end of 100/16,000. A
    // refused list leaves outputEnd unchanged, even when its first piece alone would fit.
    // Microphone pieces are neither checked nor counted.
    const Case cases[] = {
        {"FirstPiecesSetTheEnd", Source::systemAudio, std::nullopt,
         {piece(CMTimeMake(4800, 48000), 1600), piece(CMTimeMake(3200, 16000), 100)}, true, CMTimeMake(3300, 16000)},
        {"AHoleIsAllowed", Source::systemAudio, CMTimeMake(100, 16000), {piece(CMTimeMake(300, 16000), 10)}, true,
         CMTimeMake(310, 16000)},
        {"OneFrameOfOverlapIsRefused", Source::systemAudio, CMTimeMake(100, 16000), {piece(CMTimeMake(297, 48000), 10)},
         false, CMTimeMake(100, 16000)},
        {"OverlapWithinTheListIsRefused", Source::systemAudio, std::nullopt,
         {piece(CMTimeMake(0, 16000), 100), piece(CMTimeMake(99, 16000), 10)}, false, std::nullopt},
        {"AnEmptyListChangesNothing", Source::systemAudio, CMTimeMake(5, 16000), {}, true, CMTimeMake(5, 16000)},
        {"MicrophoneIsNotChecked", Source::microphone, CMTimeMake(100, 16000), {piece(CMTimeMake(0, 16000), 10)}, true,
         CMTimeMake(100, 16000)},
    };
    for (const Case& c : cases) {
        SystemAudioGapPlanner planner;
        // Set directly to stand for where earlier output ended.
        planner.outputEnd = c.outputEnd;
        try {
            planner.validateOutput(c.pieces, c.source);
            EXPECT_TRUE(c.accepted) << c.name;
        } catch (const SpeechFailure& failure) {
            EXPECT_FALSE(c.accepted) << c.name;
            EXPECT_EQ(failure.message, convertedOverlapSentence) << c.name;
        }
        // Checked first so the dereference below only runs when both hold a time.
        ASSERT_EQ(planner.outputEnd.has_value(), c.endAfter.has_value()) << c.name;
        if (c.endAfter) {
            // Compared by value, so an equal time held in another timescale still matches.
            EXPECT_EQ(CMTimeCompare(*planner.outputEnd, *c.endAfter), 0) << c.name << ": " << text(*planner.outputEnd);
        }
    }
}

// --- padding, with the session and the clock as fakes

// The run's side of padding: an analyzer that takes every piece, a clock that moves
// only when told, and deadlines that record what the padding asked of them.
struct FakeRun {
    // Construction records the first deadline and each postpone appends the new one. Destruction
    // clears deadlineActive, so a test can see that padding released its deadline.
    struct Deadline : GapDeadline {
        Deadline(FakeRun& run, Clock::time_point deadline) : run(run) { run.deadlines.push_back(deadline); }
        ~Deadline() override { run.deadlineActive = false; }
        void postpone(Clock::time_point deadline) override { run.deadlines.push_back(deadline); }
        FakeRun& run;
    };

    std::vector<ConvertedPiece> sent;
    std::vector<Clock::time_point> deadlines;  // the first deadline, then each postponed one
    // Set by startDeadline and cleared when the Deadline is destroyed.
    bool deadlineActive = false;
    bool failed = false;
    bool cancelled = false;
    // The fake now; it moves only when onSend or a test changes it.
    Clock::time_point time{};
    // Runs after each piece is recorded; a case uses it to move the clock, mark the source failed
    // or throw.
    std::function<void(FakeRun&)> onSend = [](FakeRun&) {};

    GapPaddingServices services() {
        GapPaddingServices services;
        // The piece is recorded before onSend runs, so a hook that throws still leaves that piece
        // in sent.
        services.send = [this](const ConvertedPiece& piece) {
            sent.push_back(piece);
            onSend(*this);
        };
        services.sourceFailed = [this] { return failed; };
        services.checkCancellation = [this] {
            // Cancellation is a plain runtime_error, not a SpeechFailure.
            if (cancelled) throw std::runtime_error("cancelled");
        };
        services.now = [this] { return time; };
        // Marks the deadline active before the Deadline records its first time.
        services.startDeadline = [this](Clock::time_point deadline) -> std::unique_ptr<GapDeadline> {
            deadlineActive = true;
            return std::make_unique<Deadline>(*this, deadline);
        };
        return services;
    }
};

// Every piece holds 1 to 8,192 frames and starts no earlier than the previous one's end.
testing::AssertionResult orderedAndBounded(const std::vector<ConvertedPiece>& pieces) {
    std::optional<CMTime> end;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto frames = pieces[i].buffer->frameLength();
        // Every piece must hold between 1 and maxPieceFrames frames.
        if (frames < 1 || frames > maxPieceFrames)
            return testing::AssertionFailure() << "piece " << i << " holds " << frames << " frames";
        // Touching the previous end is allowed; starting before it is not.
        if (end && CMTimeCompare(pieces[i].startTime, *end) < 0)
            return testing::AssertionFailure() << "piece " << i << " starts at " << text(pieces[i].startTime) << " before "
                                               << text(*end);
        // Ends are counted in 16 kHz frames, the analyzer's rate.
        end = CMTimeAdd(pieces[i].startTime, CMTimeMake(frames, 16000));
    }
    return testing::AssertionSuccess();
}

std::int64_t totalFrames(const std::vector<ConvertedPiece>& pieces) {
    std::int64_t frames = 0;
    for (const ConvertedPiece& piece : pieces) frames += piece.buffer->frameLength();
    return frames;
}

TEST(InternalGapPadding, FillsATwoMinuteGapInOrderedHundredMillisecondSpans) {
    FakeRun run;
    SystemAudioGapPlanner planner;
    PCMConverter converter(analyzerFormat());
    const GapPaddingServices services = run.services();
    // The first packet has nothing before it to fill.
    appendWithInternalGapPadding(systemAt(0), planner, converter, services);
    EXPECT_TRUE(run.deadlines.empty()) << "no gap, no deadline";
    // A gap of 5,760,000 frames, two minutes at 48 kHz, is padded before this packet goes on.
    appendWithInternalGapPadding(systemAt(4'800 + 5'760'000), planner, converter, services);
    // The converter may hold output back; the flushed tail is validated and then counted with what
    // padding sent.
    std::vector<ConvertedPiece> tail = converter.flush();
    planner.validateOutput(tail, Source::systemAudio);
    run.sent.insert(run.sent.end(), tail.begin(), tail.end());

    EXPECT_EQ(run.deadlines.size(), 1 + 1'200u) << "the first deadline, then one move per span";
    EXPECT_FALSE(run.deadlineActive);
    EXPECT_TRUE(orderedAndBounded(run.sent));
    EXPECT_EQ(CMTimeCompare(run.sent.front().startTime, kCMTimeZero), 0);
    // (4,800 + 5,760,000 + 4,800) / 3 = 1,923,200 frames at 16 kHz, covering both packets and the
    // gap.
    EXPECT_EQ(totalFrames(run.sent), (4'800 + 5'760'000 + 4'800) / 3) << "every frame of the gap is padded once";
}

// The thirteen transitions across a gap of G frames from a packet at rate A to one at
// rate B, near the end of the seven-day timeline. Before a 16 kHz packet, a gap that
// leaves remainder 2 in thirds would need converted silence reaching past the packet.
TEST(InternalGapPadding, RefusesOnlyGapsItCannotConvertWithoutOverlap) {
    struct Case {
        const char* name;
        int rateA;
        int rateB;
        std::int64_t gap;
        bool representable;
    };
    // Only a 16 kHz second packet after a gap with remainder 2 is refused: 2 frames and 4,802
    // frames. One frame, 4,801 frames, and any gap before a 48 kHz packet convert cleanly.
    const Case cases[] = {
        {"Full48To48TwoMinutes", 48000, 48000, 5'760'000, true},
        {"Full48To48OneFrame", 48000, 48000, 1, true},
        {"Full48To48TwoFrames", 48000, 48000, 2, true},
        {"Full48To48OneMillisecond", 48000, 48000, 48, true},
        {"Full48To48OneSpanAndAFrame", 48000, 48000, 4'801, true},
        {"Sixteen48OneFrame", 16000, 48000, 1, true},
        {"Sixteen48TwoFrames", 16000, 48000, 2, true},
        {"Full48To16OneFrame", 48000, 16000, 1, true},
        {"Full48To16TwoFrames", 48000, 16000, 2, false},
        {"Sixteen16OneFrame", 16000, 16000, 1, true},
        {"Sixteen16TwoFrames", 16000, 16000, 2, false},
        {"Sixteen16OneSpanAndAFrame", 16000, 16000, 4'801, true},
        {"Sixteen16OneSpanAndTwoFrames", 16000, 16000, 4'802, false},
    };
    constexpr std::int64_t firstFrame = 29'024'600'000;
    for (const Case& c : cases) {
        FakeRun run;
        SystemAudioGapPlanner planner;
        PCMConverter converter(analyzerFormat());
        const GapPaddingServices services = run.services();
        try {
            // Each packet holds rate/10 frames, which is 100 ms, so the second starts 4,800 clock
            // frames plus the gap after the first.
            appendWithInternalGapPadding(systemAt(firstFrame, c.rateA, 2, c.rateA / 10), planner, converter, services);
            appendWithInternalGapPadding(systemAt(firstFrame + 4'800 + c.gap, c.rateB, 2, c.rateB / 10), planner, converter,
                                         services);
            std::vector<ConvertedPiece> tail = converter.flush();
            planner.validateOutput(tail, Source::systemAudio);
            run.sent.insert(run.sent.end(), tail.begin(), tail.end());
            EXPECT_TRUE(c.representable) << c.name << ": accepted";
            // Both packets span 9,600 clock frames, so a one-frame gap expects (1 + 9,600)/3 ≈
            // 3,200.33, rounded to 3,200, with one frame of slack either way.
            EXPECT_LE(std::llabs(totalFrames(run.sent) - std::llround((c.gap + 9'600) / 3.0)), 1) << c.name;
        } catch (const SpeechFailure& failure) {
            EXPECT_FALSE(c.representable) << c.name << ": " << failure.message;
            EXPECT_EQ(failure.message, convertedOverlapSentence) << c.name;
        }
        // Even a refused case may only have sent ordered, bounded pieces and must have released
        // its deadline.
        EXPECT_TRUE(orderedAndBounded(run.sent)) << c.name;
        EXPECT_FALSE(run.deadlineActive) << c.name;
        // Refused cases count too: the first deadline plus one per span, rounded up. The
        // two-minute test's 1,200 spans imply 4,800-frame spans, so a 4,801-frame gap gives 3.
        EXPECT_EQ(run.deadlines.size(), 1 + static_cast<std::size_t>((c.gap + silentSpanFrames - 1) / silentSpanFrames))
            << c.name << ": one span per 100 ms of the gap";
    }
}

TEST(InternalGapPadding, MicrophonePacketsPassStraightThrough) {
    FakeRun run;
    SystemAudioGapPlanner planner;
    PCMConverter converter(analyzerFormat());
    appendWithInternalGapPadding(packetAtMs(Source::microphone, 16000, 1, 0, 1600), planner, converter, run.services());
    // A 60-second jump on the microphone starts no padding.
    appendWithInternalGapPadding(packetAtMs(Source::microphone, 16000, 1, 60'000, 1600), planner, converter, run.services());
    EXPECT_TRUE(run.deadlines.empty());
    // Microphone packets never start the system-audio clock.
    EXPECT_EQ(planner.nextFrame, std::nullopt);
    EXPECT_FALSE(run.sent.empty());
}

// The deadline counts from the last progress, not from the gap's start: a slow
// analyzer that keeps taking input works through any gap; one that stops does not.
TEST(InternalGapPadding, DeadlineIsOneOfNoProgress) {
    struct Case {
        const char* name;
        std::function<void(FakeRun&)> onSend;
        std::optional<std::string_view> failure;
    };
    // Nine seconds per piece never trips the deadline, because each span postpones it. A single
    // ten-second stall on the third send ends padding with silentIntervalSentence.
    const Case cases[] = {
        {"SlowAnalyzerTakesNineSecondsPerPiece", [](FakeRun& run) { run.time += 9s; }, std::nullopt},
        {"AnalyzerStallsTenSecondsOnTheThirdPiece",
         [](FakeRun& run) { run.time += run.sent.size() == 3 ? 10s : 1ms; }, silentIntervalSentence},
    };
    for (const Case& c : cases) {
        FakeRun run;
        run.onSend = c.onSend;
        SystemAudioGapPlanner planner;
        PCMConverter converter(analyzerFormat());
        const GapPaddingServices services = run.services();
        try {
            appendWithInternalGapPadding(systemAt(0), planner, converter, services);
            // A 480,000-frame gap is ten seconds, 100 spans of 4,800, so the slow case runs about
            // 900 s of fake time.
            appendWithInternalGapPadding(systemAt(4'800 + 480'000), planner, converter, services);
            EXPECT_FALSE(c.failure) << c.name << ": accepted";
            EXPECT_GT(run.time - Clock::time_point{}, 10s * 50) << c.name << ": the whole gap took far past one deadline";
        } catch (const SpeechFailure& failure) {
            ASSERT_TRUE(c.failure) << c.name << ": " << failure.message;
            EXPECT_EQ(failure.message, *c.failure) << c.name;
        }
        EXPECT_FALSE(run.deadlineActive) << c.name;
        // Each postponement moves the deadline strictly later.
        for (std::size_t i = 1; i < run.deadlines.size(); ++i) {
            EXPECT_GT(run.deadlines[i], run.deadlines[i - 1]) << c.name << ": deadline " << i;
        }
    }
}

TEST(InternalGapPadding, StopsForAFailedSourceAndPassesOtherFailures) {
    struct Case {
        const char* name;
        std::function<void(FakeRun&)> onSend;
        bool cancelledAtTheStart;
        bool throws;
        std::size_t sent;
    };
    // The gap of 48,000 frames is ten spans. A source that fails stops padding quietly after two
    // pieces, whether sourceFailed turns true after a send or send throws. The same throw with a
    // healthy source propagates. A cancellation set at the start throws before anything is sent.
    const Case cases[] = {
        {"SourceFailsDuringPadding", [](FakeRun& run) { run.failed = run.sent.size() == 2; }, false, false, 2},
        {"SendThrowsBecauseTheSourceFailed",
         [](FakeRun& run) {
             if (run.sent.size() == 2) {
                 run.failed = true;
                 throw SpeechFailure{"Speech input was closed."};
             }
         },
         false, false, 2},
        {"SendThrowsForAnotherReason",
         [](FakeRun& run) {
             if (run.sent.size() == 2) throw SpeechFailure{"Speech input was closed."};
         },
         false, true, 2},
        {"TaskCancelled", [](FakeRun&) {}, true, true, 0},
    };
    for (const Case& c : cases) {
        FakeRun run;
        SystemAudioGapPlanner planner;
        PCMConverter converter(analyzerFormat());
        // A one-frame packet ends at frame 1, so the packet at 48,001 leaves a 48,000-frame gap.
        appendWithInternalGapPadding(systemAt(0, 48000, 2, 1), planner, converter, run.services());
        // Drops the first packet's output so only padding is counted.
        run.sent.clear();
        run.onSend = c.onSend;
        run.cancelled = c.cancelledAtTheStart;
        bool threw = false;
        try {
            appendWithInternalGapPadding(systemAt(1 + 48'000), planner, converter, run.services());
        } catch (...) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws) << c.name;
        EXPECT_EQ(run.sent.size(), c.sent) << c.name << ": nothing more is handed on";
        EXPECT_FALSE(run.deadlineActive) << c.name;
        // At most the first deadline and two postponements.
        EXPECT_LE(run.deadlines.size(), 3u) << c.name << ": the span loop was left at once";
    }
}

// --- the watchdog on the real clock

struct RecordedActions {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::promise<void> exited;

    // The actions record in the order called, and exit fulfils the promise the tests wait on.
    GapWatchdogActions actions() {
        return GapWatchdogActions{
            [this] { record("arm"); },
            [this](std::string_view sentence) { record("write " + std::string(sentence)); },
            [this] {
                record("exit");
                exited.set_value();
            },
        };
    }
    void record(std::string call) {
        // The mutex guards calls between the watchdog's actions and the test's reads.
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

TEST(GapWatchdogOnTheMonotonicClock, ArmsTheExitBeforeWritingTheRecord) {
    RecordedActions recorded;
    {
        // 20 ms ahead; the wait allows up to 60 s before failing.
        GapWatchdog watchdog(Clock::now() + 20ms, recorded.actions());
        ASSERT_EQ(recorded.exited.get_future().wait_for(60s), std::future_status::ready);
    }
    // The exit is armed before the record is written, and exit comes last.
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"arm", "write " + std::string(silentIntervalSentence), "exit"}));
}

TEST(GapWatchdogOnTheMonotonicClock, NeverActsOncePostponedOrCancelled) {
    RecordedActions recorded;
    {
        // Destroyed long before its deadline.
        GapWatchdog watchdog(Clock::now() + 1h, recorded.actions());
    }
    {
        // Starts just under an hour away and is postponed to two hours, then destroyed before
        // either.
        GapWatchdog watchdog(Clock::now() - 1s + 1h, recorded.actions());
        watchdog.postpone(Clock::now() + 2h);
    }
    // Read under the lock, as the actions record.
    std::lock_guard lock(recorded.mutex);
    EXPECT_TRUE(recorded.calls.empty());
}

TEST(GapWatchdogOnTheMonotonicClock, ActsAtAnEarlierPostponedDeadline) {
    RecordedActions recorded;
    GapWatchdog watchdog(Clock::now() + 1h, recorded.actions());
    // Moving the deadline earlier brings the action forward from an hour to 10 ms.
    watchdog.postpone(Clock::now() + 10ms);
    EXPECT_EQ(recorded.exited.get_future().wait_for(60s), std::future_status::ready);
}

}  // namespace
