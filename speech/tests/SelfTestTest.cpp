// The built-in self test: it passes with the program's own pieces, each group
// catches a broken piece with its own sentence, and the command writes exactly its
// one line.

#include <speech/SelfTest.h>

#include <speech/AudioPacket.h>

#include <harness/OneShot.h>
#include <harness/ScopedMachine.h>
#include <harness/TempMachine.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SpeechTestSupport.h"

namespace speech {
namespace {

constexpr const char* passed = "(passed)";

std::string outcome(const SelfTestHooks& hooks) {
    try {
        runSelfTest(hooks);
    } catch (const SpeechFailure& failure) {
        return failure.message;
    }
    return passed;
}

std::string failed(std::string_view name) { return std::string(selfTestFailedPrefix) + std::string(name); }

// A converted piece of `frames` 16 kHz frames at `value`/`timescale` seconds.
ConvertedPiece piece(std::int64_t value, CMTimeScale timescale, avfaudio::AVAudioFrameCount frames) {
    auto format = avfaudio::AVAudioFormat::make(avfaudio::AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
    auto buffer = avfaudio::AVAudioPCMBuffer::make(*format, frames);
    buffer->setFrameLength(frames);
    return ConvertedPiece{buffer, CMTimeMake(value, timescale)};
}

TEST(Selftest, PassesWithTheProgramsOwnPieces) { EXPECT_EQ(outcome(SelfTestHooks{}), passed); }

TEST(Selftest, EachGroupCatchesItsBrokenPieceWithItsOwnSentence) {
    using Runs = std::vector<speechframework::TranscriptionRun>;
    struct Case {
        const char* name;
        std::function<void(SelfTestHooks&)> breakPiece;
        std::string sentence;
    };
    const Case cases[] = {
        {"TimingKeepsTheResultRange",
         [](SelfTestHooks& hooks) {
             hooks.transcriptTiming = [](const Runs& runs, CMTimeRange range) {
                 TranscriptTiming timing = transcriptTiming(runs, range);
                 if (!timing.runs.empty()) timing.startMs = 12'004;
                 return timing;
             };
         },
         failed("speech bounds replace analysis range, preserving gaps")},
        {"TimingSplitsEqualTimes",
         [](SelfTestHooks& hooks) {
             hooks.transcriptTiming = [](const Runs& runs, CMTimeRange range) {
                 TranscriptTiming timing = transcriptTiming(runs, range);
                 if (timing.runs.size() == 1 && timing.runs[0].textEnd == 5) {
                     timing.runs = {{0, 3, timing.startMs, timing.endMs}, {3, 5, timing.startMs, timing.endMs}};
                 }
                 return timing;
             };
         },
         failed("equal-time attributed subdivisions are coalesced")},
        {"TimingInventsFineTiming",
         [](SelfTestHooks& hooks) {
             hooks.transcriptTiming = [](const Runs& runs, CMTimeRange range) {
                 TranscriptTiming timing = transcriptTiming(runs, range);
                 if (runs.size() == 1 && runs[0].text == "one" && timing.runs.empty()) timing.timingSource = measuredTimingSource;
                 return timing;
             };
         },
         failed("explicit coarse fallback without invented fine timing: zero duration")},
        {"TimingAcceptsAnInvalidRange",
         [](SelfTestHooks& hooks) {
             hooks.transcriptTiming = [](const Runs& runs, CMTimeRange range) {
                 if (!CMTIMERANGE_IS_VALID(range)) return TranscriptTiming{};
                 return transcriptTiming(runs, range);
             };
         },
         failed("invalid coarse ranges fail explicitly")},
        {"FramingYieldsAPartialLine",
         [](SelfTestHooks& hooks) {
             hooks.append = [](LineDecoder& decoder, std::string_view chunk) {
                 FramedLines framed = decoder.append(chunk);
                 if (framed.lines.empty() && chunk.size() == 17) framed.lines.emplace_back(chunk);
                 return framed;
             };
         },
         failed("partial framing")},
        {"FramingAcceptsAnOversizedLine",
         [](SelfTestHooks& hooks) {
             hooks.append = [](LineDecoder& decoder, std::string_view chunk) {
                 return chunk.size() > maximumInputLineBytes ? FramedLines{} : decoder.append(chunk);
             };
         },
         failed("bounded parser")},
        {"FinishAcceptsAPartialLine", [](SelfTestHooks& hooks) { hooks.finish = [](const LineDecoder&) {}; },
         failed("partial EOF rejected")},
        {"ParsingTakesBooleansForNumbers",
         [](SelfTestHooks& hooks) {
             hooks.parseMessage = [](std::string_view line) {
                 std::string fixed(line);
                 for (std::size_t at; (at = fixed.find("true")) != std::string::npos;) fixed.replace(at, 4, "1");
                 return parseMessage(fixed);
             };
         },
         failed("strict numeric parsing")},
        {"ConversionDropsAFrame",
         [](SelfTestHooks& hooks) {
             hooks.flush = [](PCMConverter& converter) {
                 std::vector<ConvertedPiece> pieces = converter.flush();
                 if (!pieces.empty() && pieces.back().buffer->frameLength() > 2) {
                     pieces.back().buffer->setFrameLength(pieces.back().buffer->frameLength() - 2);
                 }
                 return pieces;
             };
         },
         failed("resampling must preserve one-second duration: 15998")},
        {"ConversionLosesTheDiscontinuity",
         [](SelfTestHooks& hooks) {
             hooks.convert = [](PCMConverter& converter, const AudioPacket& packet) {
                 AudioPacket moved = packet;
                 if (moved.startMs == 2'000) moved.startMs = 112.5;
                 return converter.convert(moved);
             };
         },
         failed("discontinuous timeline preserved")},
        {"RateChangeLosesAPacket",
         [](SelfTestHooks& hooks) {
             hooks.convert = [](PCMConverter& converter, const AudioPacket& packet) {
                 if (packet.sampleRate == 16000 && packet.startMs == 600) return std::vector<ConvertedPiece>{};
                 return converter.convert(packet);
             };
         },
         failed("rate changes preserve 400 ms")},
        {"JitterMovesTheAnchor",
         [](SelfTestHooks& hooks) {
             hooks.convert = [](PCMConverter& converter, const AudioPacket& packet) {
                 AudioPacket moved = packet;
                 if (moved.source == Source::microphone && moved.startMs == 101) moved.startMs = 100;
                 return converter.convert(moved);
             };
         },
         failed("microphone tolerates millisecond jitter after a format re-anchor: output timestamp 4800/48000 expected "
                "4848/48000, run 1 frame 0")},
        {"DownmixTakesTheLeftChannelOnly",
         [](SelfTestHooks& hooks) {
             hooks.convert = [](PCMConverter& converter, const AudioPacket& packet) {
                 AudioPacket halved = packet;
                 if (packet.channels == 2 && packet.sampleRate == 48000 && packet.startMs == 0) {
                     for (std::size_t i = 2; i < halved.data.size(); i += 4) halved.data[i] = halved.data[i + 1] = 0;
                 }
                 return converter.convert(halved);
             };
         },
         failed("nonzero PCM downmix")},
        {"SourceLabelsSwapped",
         [](SelfTestHooks& hooks) {
             hooks.sourceFromWireValue = [](std::string_view) { return std::optional<Source>(Source::microphone); };
         },
         failed("source labels select the intended clock tolerance")},
        {"FlushRepeatsTheTail",
         [](SelfTestHooks& hooks) {
             // A second flush of a converter hands out the first one's pieces again.
             auto tails = std::make_shared<std::map<const PCMConverter*, std::vector<ConvertedPiece>>>();
             hooks.convert = [tails](PCMConverter& converter, const AudioPacket& packet) {
                 tails->erase(&converter);
                 return converter.convert(packet);
             };
             hooks.flush = [tails](PCMConverter& converter) {
                 std::vector<ConvertedPiece> pieces = converter.flush();
                 if (pieces.empty() && tails->contains(&converter)) return (*tails)[&converter];
                 (*tails)[&converter] = pieces;
                 return pieces;
             };
         },
         failed("EOF does not duplicate converter tail")},
        {"PlannerFillsBeforeTheFirstPacket",
         [](SelfTestHooks& hooks) {
             hooks.observe = [](SystemAudioGapPlanner& planner, const AudioPacket& packet) {
                 std::optional<SystemAudioGap> gap = planner.observe(packet);
                 if (!gap && packet.source == Source::systemAudio && packet.startMs == 120'000) gap = SystemAudioGap{0, 1};
                 return gap;
             };
         },
         failed("no leading fill")},
        {"PlannerAcceptsAnOffGridStart",
         [](SelfTestHooks& hooks) {
             hooks.observe = [](SystemAudioGapPlanner& planner, const AudioPacket& packet) {
                 AudioPacket snapped = packet;
                 snapped.startMs = std::round(packet.startMs * 48) / 48;
                 return planner.observe(snapped);
             };
         },
         failed("internal padding rejects overlap, off-grid time, and seven-day endpoint overflow")},
        {"OutputValidationAcceptsOverlap",
         [](SelfTestHooks& hooks) {
             hooks.validateOutput = [](SystemAudioGapPlanner&, const std::vector<ConvertedPiece>&, Source) {};
         },
         failed("internal padding padding overlap 48000->16000 gap 2: 29024604802/48000 before 29024604803/48000")},
        {"ChannelDropsAValue",
         [](SelfTestHooks& hooks) {
             hooks.send = [](BoundedChannel<int>& channel, int value) {
                 if (value != 40) channel.send(value);
             };
         },
         failed("bounded channel preserves order without drops")},
        {"LatchOpensAfterOneTask",
         [](SelfTestHooks& hooks) {
             hooks.finishOneTask = [](StreamCompletion& completion) {
                 completion.decrementRemaining();
                 if (completion.remaining() == 1) completion.setCancelled();
                 completion.releaseIfFinished();
             };
         },
         failed("successful speech waits for analysis and results")},
    };
    for (const Case& c : cases) {
        SelfTestHooks hooks;
        c.breakPiece(hooks);
        EXPECT_EQ(outcome(hooks), c.sentence) << c.name;
    }
}

TEST(RequireConverterRuns, NamesHowTheOutputDiffersFromTheRuns) {
    const std::vector<ExpectedRun> runs{{0, 1600}, {9600, 800}};
    struct Case {
        const char* name;
        std::vector<ConvertedPiece> output;
        std::string sentence;
    };
    const Case cases[] = {
        {"Exact", {piece(0, 48000, 1000), piece(1000, 16000, 600), piece(9600, 48000, 800)}, passed},
        {"MissingTheLastBuffer", {piece(0, 48000, 1600)}, failed("label: missing output")},
        {"OneBufferBeyond", {piece(0, 48000, 1600), piece(9600, 48000, 800), piece(2400, 16000, 1)}, failed("label: extra output")},
        {"AcrossTheGap", {piece(0, 48000, 2400)}, failed("label: output bridged a gap or EOF")},
        {"OneFrameLate",
         {piece(1, 48000, 1600)},
         failed("label: output timestamp 1/48000 expected 0/48000, run 0 frame 0")},
    };
    for (const Case& c : cases) {
        std::string result = passed;
        try {
            requireConverterRuns(c.output, runs, "label");
        } catch (const SpeechFailure& failure) {
            result = failure.message;
        }
        EXPECT_EQ(result, c.sentence) << c.name;
    }
}

TEST(SelftestCommand, WritesExactlyItsLineOnEverySystem) {
    for (const char* version : {"26.0", "25.6.1"}) {
        harness::TempMachine machine;
        machine.write("machine", std::string(R"({"osVersion":")") + version + "\"}");
        harness::OneShotRun run = harness::runOnce(harness::twin("tarnel-speech"),
                                                   {.arguments = {"selftest"}, .environment = machine.environment()});
        EXPECT_EQ(run.status, harness::ExitStatus::exited(0)) << version;
        EXPECT_EQ(run.output, "{\"ok\":true,\"type\":\"selftest\"}\n") << version;
        EXPECT_EQ(run.errorOutput, "") << version;
    }
}

}  // namespace
}  // namespace speech
