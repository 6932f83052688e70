// The built-in self test: it passes with the program's own pieces, each group
// catches a broken piece with its own sentence, and the command writes exactly its
// one line.

#include <speech/SelfTest.h>

#include <speech/AudioPacket.h>

#include <harness/OneShot.h>
#include <harness/ScopedMachine.h>
#include <harness/TempMachine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "SpeechTestSupport.h"

namespace speech {
namespace {

constexpr const char* passed = "(passed)";

// Collapses a self-test run into one string: the failure's message, or the passed marker when
// runSelfTest returns.
std::string outcome(const SelfTestHooks& hooks) {
    try {
        runSelfTest(hooks);
    } catch (const SpeechFailure& failure) {
        return failure.message;
    }
    return passed;
}

// Group failures carry selfTestFailedPrefix before the group's name; some expected sentences below
// are bare messages without this prefix.
std::string failed(std::string_view name) { return std::string(selfTestFailedPrefix) + std::string(name); }

// A silent 16 kHz mono buffer of `frames` frames in `format`.
std::shared_ptr<avfaudio::AVAudioPCMBuffer> silentBuffer(avfaudio::AVAudioCommonFormat format,
                                                         avfaudio::AVAudioFrameCount frames) {
    // The format is non-interleaved mono at 16 kHz. A new buffer reports no valid frames until
    // setFrameLength is called.
    auto buffer = avfaudio::AVAudioPCMBuffer::make(*avfaudio::AVAudioFormat::make(format, 16000, 1, false), frames);
    buffer->setFrameLength(frames);
    return buffer;
}

// A converted piece of `frames` 16 kHz frames at `value`/`timescale` seconds.
ConvertedPiece piece(std::int64_t value, CMTimeScale timescale, avfaudio::AVAudioFrameCount frames) {
    // Start times are value/timescale, so cases can mix scales: piece(1000, 16000, 600) starts at
    // 3000/48000 s.
    return ConvertedPiece{silentBuffer(avfaudio::AVAudioCommonFormat::pcmFormatFloat32, frames), CMTimeMake(value, timescale)};
}

// The first packet of every internal padding case, which no other group sends.
const double paddingFirstMs = 29'024'600'000 / 48.0;

bool isSystemAudio(const AudioPacket& packet) { return packet.source == Source::systemAudio; }
bool everyPacket(const AudioPacket&) { return true; }

using ConvertHook = decltype(SelfTestHooks::convert);

// A converter whose output for the packets `affected` picks is changed by `change`.
ConvertHook changingOutput(std::function<bool(const AudioPacket&)> affected,
                           std::function<void(std::vector<ConvertedPiece>&)> change) {
    // The real converter runs first and sees the true packet; only the output handed back to the
    // self test is changed.
    return [affected, change](PCMConverter& converter, const AudioPacket& packet) {
        std::vector<ConvertedPiece> pieces = converter.convert(packet);
        if (affected(packet)) change(pieces);
        return pieces;
    };
}

// Output one frame short: the converted packet's last frame is lost.
void losingAFrame(std::vector<ConvertedPiece>& pieces) {
    // Empty output is left as it is.
    if (!pieces.empty()) pieces.back().buffer->setFrameLength(pieces.back().buffer->frameLength() - 1);
}

// A converter that takes each packet as starting where `startOf` puts it.
ConvertHook moving(std::function<double(const AudioPacket&)> startOf) {
    return [startOf](PCMConverter& converter, const AudioPacket& packet) {
        // Only the copy passed to the converter is moved, so the converter anchors its clock at
        // the moved start.
        AudioPacket moved = packet;
        moved.startMs = startOf(packet);
        return converter.convert(moved);
    };
}

// `piece`, except that it lets through the input `wanted` picks where it refuses it,
// answering as if that input were empty.
template <class Result, class... Arguments>
std::function<Result(Arguments...)> lettingThrough(std::function<Result(Arguments...)> piece,
                                                   std::type_identity_t<std::function<bool(Arguments...)>> wanted) {
    // type_identity_t keeps `wanted` out of template deduction, so Result and Arguments come from
    // `piece` alone and a plain lambda can be passed as `wanted`. A refusal of input that `wanted`
    // does not pick is rethrown unchanged; a picked one yields a value-initialized Result, which
    // for a vector of pieces is empty.
    return [piece, wanted](Arguments... arguments) -> Result {
        try {
            return piece(arguments...);
        } catch (const SpeechFailure&) {
            if (!wanted(arguments...)) throw;
            return Result{};
        }
    };
}

using Runs = std::vector<speechframework::TranscriptionRun>;

// Transcript timing whose answer for each list of runs `change` may alter.
decltype(SelfTestHooks::transcriptTiming) changingTiming(std::function<void(TranscriptTiming&, const Runs&)> change) {
    // The real timing is computed first, and then `change` edits the answer with the runs in view.
    return [change](const Runs& runs, CMTimeRange range) {
        TranscriptTiming timing = transcriptTiming(runs, range);
        change(timing, runs);
        return timing;
    };
}

// A planner whose answer for each packet `change` may alter.
decltype(SelfTestHooks::observe) changingGaps(std::function<void(std::optional<SystemAudioGap>&, const AudioPacket&)> change) {
    return [change](SystemAudioGapPlanner& planner, const AudioPacket& packet) {
        // The real planner observes the true packet, so its cursor advances as usual and only the
        // returned gap is changed.
        std::optional<SystemAudioGap> gap = planner.observe(packet);
        change(gap, packet);
        return gap;
    };
}

// A converter that quietly drops converted system audio starting before the end of
// what it handed out before: its output never overlaps, so neither the planner nor
// the padding's overlap check objects, and only the cases that must fail can tell.
void trimmingOverlap(SelfTestHooks& hooks) {
    // Holds, per converter address, the end time of the last piece passed on. It is shared by the
    // convert and flush hooks below and outlives this call.
    auto ends = std::make_shared<std::map<const PCMConverter*, CMTime>>();
    const auto trimmed = [ends](const PCMConverter& converter, const std::vector<ConvertedPiece>& pieces) {
        std::vector<ConvertedPiece> kept;
        for (const ConvertedPiece& piece : pieces) {
            auto end = ends->find(&converter);
            // A piece starting before the recorded end is skipped. The end is not updated for a
            // skipped piece.
            if (end != ends->end() && CMTimeCompare(piece.startTime, end->second) < 0) continue;
            // The end advances by the piece's frames at 16 kHz: a piece at 0 s with 1600 frames
            // records 0.1 s, so a following piece at 0.09 s would be dropped.
            kept.push_back(piece);
            (*ends)[&converter] = CMTimeAdd(piece.startTime, CMTimeMake(piece.buffer->frameLength(), 16'000));
        }
        return kept;
    };
    // Only system audio is tracked, and every system-audio converter is flushed at its
    // end, so a converter made later at the same address starts with nothing behind it.
    hooks.convert = [trimmed](PCMConverter& converter, const AudioPacket& packet) {
        // Microphone output bypasses the trimming and is never recorded in `ends`.
        std::vector<ConvertedPiece> pieces = converter.convert(packet);
        return isSystemAudio(packet) ? trimmed(converter, pieces) : pieces;
    };
    hooks.flush = [ends, trimmed](PCMConverter& converter) {
        // Only converters that already have a recorded end are trimmed; erasing the entry
        // afterwards clears the address for reuse.
        std::vector<ConvertedPiece> pieces = ends->contains(&converter) ? trimmed(converter, converter.flush()) : converter.flush();
        ends->erase(&converter);
        return pieces;
    };
}

// With default hooks every group uses the real implementations.
TEST(Selftest, PassesWithTheProgramsOwnPieces) { EXPECT_EQ(outcome(SelfTestHooks{}), passed); }

// One parameter row: the name becomes the test name, breakPiece edits a default hook set, and
// sentence is the message runSelfTest must fail with.
struct BrokenPiece {
    const char* name;
    std::function<void(SelfTestHooks&)> breakPiece;
    std::string sentence;
};

// Lets gtest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const BrokenPiece& piece, std::ostream* out) { *out << piece.name; }

const BrokenPiece brokenPieces[] = {
    {"TimingKeepsTheResultRange",
     [](SelfTestHooks& hooks) {
         hooks.transcriptTiming = changingTiming([](TranscriptTiming& timing, const Runs&) {
             // Overwrites the start only when runs were measured, so the line stops taking its
             // start from the speech bounds.
             if (!timing.runs.empty()) timing.startMs = 12'004;
         });
     },
     failed("speech bounds replace analysis range, preserving gaps")},
    {"TimingSplitsEqualTimes",
     [](SelfTestHooks& hooks) {
         hooks.transcriptTiming = changingTiming([](TranscriptTiming& timing, const Runs&) {
             if (timing.runs.size() == 1 && timing.runs[0].textEnd == 5) {
                 // Splits the single run ending at byte 5 into 0..3 and 3..5 with identical times,
                 // which the group requires to be merged into one.
                 timing.runs = {{0, 3, timing.startMs, timing.endMs}, {3, 5, timing.startMs, timing.endMs}};
             }
         });
     },
     failed("equal-time attributed subdivisions are coalesced")},
    {"TimingInventsFineTiming",
     [](SelfTestHooks& hooks) {
         hooks.transcriptTiming = changingTiming([](TranscriptTiming& timing, const Runs& runs) {
             // Labels the fallback for a lone "one" run as measured even though it has no fine
             // runs.
             if (runs.size() == 1 && runs[0].text == "one" && timing.runs.empty()) timing.timingSource = measuredTimingSource;
         });
     },
     failed("explicit coarse fallback without invented fine timing: zero duration")},
    {"TimingAcceptsAnInvalidRange",
     [](SelfTestHooks& hooks) {
         hooks.transcriptTiming = [](const Runs& runs, CMTimeRange range) {
             // Answers an invalid range with a default timing instead of the refusal the real
             // function gives.
             if (!CMTIMERANGE_IS_VALID(range)) return TranscriptTiming{};
             return transcriptTiming(runs, range);
         };
     },
     failed("invalid coarse ranges fail explicitly")},
    {"FramingYieldsAPartialLine",
     [](SelfTestHooks& hooks) {
         hooks.append = [](LineDecoder& decoder, std::string_view chunk) {
             FramedLines framed = decoder.append(chunk);
             // Hands out an unfinished 17-byte chunk as if it were a complete line.
             if (framed.lines.empty() && chunk.size() == 17) framed.lines.emplace_back(chunk);
             return framed;
         };
     },
     failed("partial framing")},
    {"FramingLosesTheLineThatEndsAChunk",
     [](SelfTestHooks& hooks) {
         hooks.append = [](LineDecoder& decoder, std::string_view chunk) {
             FramedLines framed = decoder.append(chunk);
             // Drops the last line whenever a chunk ends exactly on a newline.
             if (chunk.ends_with('\n') && !framed.lines.empty()) framed.lines.pop_back();
             return framed;
         };
     },
     failed("complete framing")},
    {"FinishRefusesACompleteLine",
     [](SelfTestHooks& hooks) {
         // Throws even when nothing is left, so a clean end of input is refused.
         hooks.finish = [](const LineDecoder&) { throw SpeechFailure{std::string(partialLineSentence)}; };
     },
     std::string(partialLineSentence)},
    {"ParsingReadsAudioAsStop",
     [](SelfTestHooks& hooks) { hooks.parseMessage = [](std::string_view) { return InputMessage{StopMessage{}}; }; },
     "Missing test packet"},
    {"ParsingDropsTheFractionOfTheStart",
     [](SelfTestHooks& hooks) {
         hooks.parseMessage = [](std::string_view line) {
             InputMessage message = parseMessage(line);
             // Truncation turns a start such as 112.5 ms into 112 ms.
             if (auto* packet = std::get_if<AudioPacket>(&message)) packet->startMs = std::trunc(packet->startMs);
             return message;
         };
     },
     failed("valid PCM parsing")},
    {"ParsingReads16kHzAudioAsStop",
     [](SelfTestHooks& hooks) {
         hooks.parseMessage = [](std::string_view line) {
             InputMessage message = parseMessage(line);
             // Only 16 kHz packets become stops; packets at other rates still parse normally.
             if (auto* packet = std::get_if<AudioPacket>(&message); packet && packet->sampleRate == 16000) {
                 message = StopMessage{};
             }
             return message;
         };
     },
     "Missing 16 kHz test packet"},
    {"ParsingCutsPacketsToOneSecond",
     [](SelfTestHooks& hooks) {
         hooks.parseMessage = [](std::string_view line) {
             InputMessage message = parseMessage(line);
             // More frames than the sample rate means more than one second. The data is cut to
             // sampleRate * channels * 2 bytes, one second at two bytes per sample.
             if (auto* packet = std::get_if<AudioPacket>(&message); packet && packet->frames() > packet->sampleRate) {
                 packet->data.resize(static_cast<std::size_t>(packet->sampleRate * packet->channels * 2));
             }
             return message;
         };
     },
     failed("16 kHz packet and duration cap")},
    {"ParsingAccepts44100Hz",
     [](SelfTestHooks& hooks) {
         // hooks.parseMessage still holds the default parser at this point, so the real parser is
         // wrapped and only its refusal of 44100 Hz lines is lifted.
         hooks.parseMessage = lettingThrough(hooks.parseMessage, [](std::string_view line) {
             return line.find(R"("sampleRate":44100)") != std::string_view::npos;
         });
     },
     failed("sample-rate allowlist and scaled packet cap")},
    {"ParsingTakesBooleansForNumbers",
     [](SelfTestHooks& hooks) {
         hooks.parseMessage = [](std::string_view line) {
             std::string fixed(line);
             // Every literal true becomes 1 before parsing, so a line that gives a boolean where a
             // number belongs gets through. The loop ends because the replacement contains no
             // "true".
             for (std::size_t at; (at = fixed.find("true")) != std::string::npos;) fixed.replace(at, 4, "1");
             return parseMessage(fixed);
         };
     },
     failed("strict numeric parsing")},
    {"FramingAcceptsAnOversizedLine",
     [](SelfTestHooks& hooks) {
         hooks.append = [](LineDecoder& decoder, std::string_view chunk) {
             // A chunk longer than maximumInputLineBytes never reaches the decoder; it yields no
             // lines instead of a refusal.
             return chunk.size() > maximumInputLineBytes ? FramedLines{} : decoder.append(chunk);
         };
     },
     failed("bounded parser")},
    {"FinishAcceptsAPartialLine", [](SelfTestHooks& hooks) { hooks.finish = [](const LineDecoder&) {}; },
     failed("partial EOF rejected")},
    {"ParsingAcceptsAPartialFrame",
     [](SelfTestHooks& hooks) {
         hooks.parseMessage = lettingThrough(hooks.parseMessage, [](std::string_view line) {
             // Lifts the real parser's refusal only for lines whose data field is "AA".
             return line.find(R"("data":"AA")") != std::string_view::npos;
         });
     },
     failed("invalid base64/frame alignment rejected")},
    {"NoOutputFormat",
     [](SelfTestHooks& hooks) { hooks.outputFormat = [] { return std::optional<avfaudio::AVAudioFormat>(); }; },
     "No test format"},
    {"ConversionDropsAFrame",
     [](SelfTestHooks& hooks) {
         hooks.flush = [](PCMConverter& converter) {
             std::vector<ConvertedPiece> pieces = converter.flush();
             // Trims two frames from the flushed tail, so a one-second packet yields 15998 of its
             // 16000 output frames.
             if (!pieces.empty() && pieces.back().buffer->frameLength() > 2) {
                 pieces.back().buffer->setFrameLength(pieces.back().buffer->frameLength() - 2);
             }
             return pieces;
         };
     },
     failed("resampling must preserve one-second duration: 15998")},
    {"ConversionRunsAMillisecondLate",
     [](SelfTestHooks& hooks) {
         hooks.convert = changingOutput(everyPacket, [](std::vector<ConvertedPiece>& pieces) {
             // Every piece is moved 1/1000 s later than the converter placed it.
             for (ConvertedPiece& piece : pieces) piece.startTime = CMTimeAdd(piece.startTime, CMTimeMake(1, 1000));
         });
     },
     failed("common timeline")},
    {"ConversionYields16BitSamples",
     [](SelfTestHooks& hooks) {
         hooks.convert = changingOutput(everyPacket, [](std::vector<ConvertedPiece>& pieces) {
             for (ConvertedPiece& piece : pieces) {
                 // Keeps each piece's length but swaps in 16-bit integer buffers, which the self
                 // test's sample check refuses with a bare sentence.
                 piece.buffer = silentBuffer(avfaudio::AVAudioCommonFormat::pcmFormatInt16, piece.buffer->frameLength());
             }
         });
     },
     "Invalid converted samples"},
    {"ConversionAddsNoiseToSilence",
     [](SelfTestHooks& hooks) {
         hooks.convert = changingOutput(everyPacket, [](std::vector<ConvertedPiece>& pieces) {
             // Writes a small nonzero value into the first sample of the first piece.
             if (!pieces.empty()) pieces.front().buffer->floatChannelData()[0][0] = 1e-3F;
         });
     },
     failed("silent PCM preserved")},
    {"ConversionLosesAFrameOfSmallMicrophonePackets",
     [](SelfTestHooks& hooks) {
         // Only microphone packets of exactly 97 frames lose a frame, so the loss shows only as
         // drift across many small packets.
         hooks.convert = changingOutput([](const AudioPacket& packet) { return !isSystemAudio(packet) && packet.frames() == 97; },
                                        losingAFrame);
     },
     failed("fractional-frame resampling must not drift")},
    {"RateChangeLosesAPacket",
     [](SelfTestHooks& hooks) {
         hooks.convert = [](PCMConverter& converter, const AudioPacket& packet) {
             // Swallows the 16 kHz packet starting at 600 ms, leaving a hole after the rate
             // change.
             if (packet.sampleRate == 16000 && packet.startMs == 600) return std::vector<ConvertedPiece>{};
             return converter.convert(packet);
         };
     },
     failed("rate changes preserve 400 ms")},
    {"ConversionLosesTheDiscontinuity",
     [](SelfTestHooks& hooks) {
         hooks.convert = [](PCMConverter& converter, const AudioPacket& packet) {
             AudioPacket moved = packet;
             // Moving the 2000 ms packet back to 112.5 ms makes the timeline continuous where it
             // must stay broken.
             if (moved.startMs == 2'000) moved.startMs = 112.5;
             return converter.convert(moved);
         };
     },
     failed("discontinuous timeline preserved")},
    {"ConversionAcceptsMicrophoneOverlap",
     [](SelfTestHooks& hooks) {
         // Lifts the converter's refusal only for microphone packets.
         hooks.convert = lettingThrough(hooks.convert, [](PCMConverter&, const AudioPacket& packet) { return !isSystemAudio(packet); });
     },
     failed("overlap rejected")},
    {"SourceLabelsSwapped",
     [](SelfTestHooks& hooks) {
         // Every wire value maps to microphone, so system audio gets the microphone's clock
         // tolerance.
         hooks.sourceFromWireValue = [](std::string_view) { return std::optional<Source>(Source::microphone); };
     },
     failed("source labels select the intended clock tolerance")},
    {"ConversionClosesAOneFrameSystemGap",
     [](SelfTestHooks& hooks) {
         hooks.convert = moving([](const AudioPacket& packet) {
             // 4801 / 48 ms is frame 4801 at 48 kHz; moving it to 100 ms (frame 4800) closes the
             // one-frame gap before it.
             return isSystemAudio(packet) && packet.startMs == 4'801 / 48.0 ? 100.0 : packet.startMs;
         });
     },
     failed("system gap 1 frames at 0: output bridged a gap or EOF")},
    {"FlushRepeatsTheTail",
     [](SelfTestHooks& hooks) {
         // A second flush of a converter hands out the first one's pieces again.
         auto tails = std::make_shared<std::map<const PCMConverter*, std::vector<ConvertedPiece>>>();
         // Any convert clears the stored tail, so only a flush that follows another flush with no
         // convert in between repeats it.
         hooks.convert = [tails](PCMConverter& converter, const AudioPacket& packet) {
             tails->erase(&converter);
             return converter.convert(packet);
         };
         hooks.flush = [tails](PCMConverter& converter) {
             std::vector<ConvertedPiece> pieces = converter.flush();
             // When a flush yields nothing, the previous flush's pieces are handed out again.
             if (pieces.empty() && tails->contains(&converter)) return (*tails)[&converter];
             (*tails)[&converter] = pieces;
             return pieces;
         };
     },
     failed("EOF does not duplicate converter tail")},
    {"FlushKeepsTheOldAnchor",
     [](SelfTestHooks& hooks) {
         // The first packet after the flush starts one frame after the flushed audio ended.
         hooks.convert = moving([](const AudioPacket& packet) {
             // 9602 / 48 ms becomes 9601 / 48 ms, one 48 kHz frame earlier, matching the
             // timestamps in the expected sentence.
             return isSystemAudio(packet) && packet.startMs == 9'602 / 48.0 ? 9'601 / 48.0 : packet.startMs;
         });
     },
     failed("post-flush converter uses a new anchor: output timestamp 9601/48000 expected 9602/48000, run 0 frame 0")},
    {"ConversionLosesAFrameOfSmallSystemPackets",
     [](SelfTestHooks& hooks) {
         // Only system packets of exactly 97 frames lose a frame; the expected sentence shows the
         // drift 525 frames into run 0.
         hooks.convert = changingOutput([](const AudioPacket& packet) { return isSystemAudio(packet) && packet.frames() == 97; },
                                        losingAFrame);
     },
     failed("fractional system packets do not reset or drift at 0: output timestamp 1578/48000 expected 1575/48000, "
            "run 0 frame 525")},
    {"ConversionAcceptsSystemOverlap",
     [](SelfTestHooks& hooks) {
         // Lifts the converter's refusal only for system-audio packets.
         hooks.convert = lettingThrough(hooks.convert, [](PCMConverter&, const AudioPacket& packet) { return isSystemAudio(packet); });
     },
     failed("sub-ms system overlap rejected")},
    {"JitterMovesTheAnchor",
     [](SelfTestHooks& hooks) {
         hooks.convert = [](PCMConverter& converter, const AudioPacket& packet) {
             AudioPacket moved = packet;
             // 100 ms is frame 4800 and 101 ms is frame 4848 at 48 kHz, the two timestamps the
             // expected sentence names.
             if (moved.source == Source::microphone && moved.startMs == 101) moved.startMs = 100;
             return converter.convert(moved);
         };
     },
     failed("microphone tolerates millisecond jitter after a format re-anchor: output timestamp 4800/48000 expected "
            "4848/48000, run 1 frame 0")},
    {"FormatChangeTo16kHzMonoStartsAFrameLate",
     [](SelfTestHooks& hooks) {
         hooks.convert = moving([](const AudioPacket& packet) {
             const bool late = isSystemAudio(packet) && packet.sampleRate == 16000 && packet.channels == 1;
             // 1 / 48 ms is one frame at 48 kHz, so the 16 kHz mono packets start one native frame
             // late.
             return late ? packet.startMs + 1 / 48.0 : packet.startMs;
         });
     },
     failed("system format changes preserve the high-origin frame clock: output timestamp 29030366401/48000 "
            "expected 29030366400/48000, run 0 frame 4800")},
    {"DownmixTakesTheLeftChannelOnly",
     [](SelfTestHooks& hooks) {
         hooks.convert = [](PCMConverter& converter, const AudioPacket& packet) {
             AudioPacket halved = packet;
             if (packet.channels == 2 && packet.sampleRate == 48000 && packet.startMs == 0) {
                 // In four-byte stereo frames, bytes 2 and 3 are the second channel's sample, so
                 // this zeroes that channel of the 48 kHz stereo packet at 0 ms.
                 for (std::size_t i = 2; i < halved.data.size(); i += 4) halved.data[i] = halved.data[i + 1] = 0;
             }
             return converter.convert(halved);
         };
     },
     failed("nonzero PCM downmix")},
    {"PlannerFillsBeforeTheFirstPacket",
     [](SelfTestHooks& hooks) {
         hooks.observe = [](SystemAudioGapPlanner& planner, const AudioPacket& packet) {
             std::optional<SystemAudioGap> gap = planner.observe(packet);
             // Adds a one-frame gap at frame 0 when the real planner reports none for the system
             // packet at 120'000 ms.
             if (!gap && packet.source == Source::systemAudio && packet.startMs == 120'000) gap = SystemAudioGap{0, 1};
             return gap;
         };
     },
     failed("no leading fill")},
    {"PlannerFillsBeforeMicrophonePackets",
     [](SelfTestHooks& hooks) {
         hooks.observe = changingGaps([](std::optional<SystemAudioGap>& gap, const AudioPacket& packet) {
             // Gives every microphone packet a gap, although microphone audio must leave the
             // system gap cursor alone.
             if (!isSystemAudio(packet)) gap = SystemAudioGap{0, silentSpanFrames};
         });
     },
     failed("microphone never changes the system gap cursor")},
    {"PlannerReportsAnEmptyGapBetweenContiguousPackets",
     [](SelfTestHooks& hooks) {
         hooks.observe = changingGaps([](std::optional<SystemAudioGap>& gap, const AudioPacket& packet) {
             // 5'764'800 is 120'100 ms at 48 frames per ms, so this reports an empty gap where
             // contiguous packets have none.
             if (!gap && isSystemAudio(packet) && packet.startMs == 120'100) gap = SystemAudioGap{5'764'800, 0};
         });
     },
     failed("no-gap input")},
    {"PlannerMissesALongGap",
     [](SelfTestHooks& hooks) {
         hooks.observe = changingGaps([](std::optional<SystemAudioGap>& gap, const AudioPacket&) {
             // 5'760'000 frames is 120 s at 48 kHz, so every gap of that length or longer
             // vanishes.
             if (gap && gap->frameCount >= 5'760'000) gap.reset();
         });
     },
     "Internal padding missed a 120 second gap."},
    {"GapSpansOutOfOrder",
     [](SelfTestHooks& hooks) {
         // The init-capture copies the real gapSpans before it is replaced, and the wrapper then
         // reverses its spans.
         hooks.gapSpans = [walk = hooks.gapSpans](const SystemAudioGap& gap) {
             auto spans = walk(gap);
             std::reverse(spans.begin(), spans.end());
             return spans;
         };
     },
     failed("bounded ordered gap spans")},
    {"PlannerLeavesOutAFrameOfEachGap",
     [](SelfTestHooks& hooks) {
         hooks.observe = changingGaps([](std::optional<SystemAudioGap>& gap, const AudioPacket&) {
             // Every reported gap comes out one frame short.
             if (gap) --gap->frameCount;
         });
     },
     failed("120 second gap planner preserves every native frame")},
    {"PlannerAcceptsAnOffGridStart",
     [](SelfTestHooks& hooks) {
         hooks.observe = [](SystemAudioGapPlanner& planner, const AudioPacket& packet) {
             AudioPacket snapped = packet;
             // Snapping the start to the nearest 48 kHz frame hides off-grid starts from the
             // planner.
             snapped.startMs = std::round(packet.startMs * 48) / 48;
             return planner.observe(snapped);
         };
     },
     failed("internal padding rejects overlap, off-grid time, and seven-day endpoint overflow")},
    {"ConversionHandsOutAnEmptyPiece",
     [](SelfTestHooks& hooks) {
         hooks.convert = changingOutput([](const AudioPacket& packet) { return packet.startMs == paddingFirstMs; },
                                        [](std::vector<ConvertedPiece>& pieces) {
                                            // Empties the first piece converted for the padding
                                            // packet while keeping it in the list.
                                            if (!pieces.empty()) pieces.front().buffer->setFrameLength(0);
                                        });
     },
     failed("internal padding converted chunks remain bounded")},
    {"PlannerMissesASubMillisecondGap",
     [](SelfTestHooks& hooks) {
         hooks.observe = changingGaps([](std::optional<SystemAudioGap>& gap, const AudioPacket&) {
             // Gaps of fewer than 48 frames, under one millisecond at 48 kHz, are dropped.
             if (gap && gap->frameCount < 48) gap.reset();
         });
     },
     "Internal padding missed a confirmed small gap."},
    {"ConversionTrimsOverlapInsteadOfRefusing", trimmingOverlap,
     failed("internal padding must reject unrepresentable converted overlap")},
    {"PlannerLeavesOutAFrameOfShortGaps",
     [](SelfTestHooks& hooks) {
         hooks.observe = changingGaps([](std::optional<SystemAudioGap>& gap, const AudioPacket&) {
             // Only gaps shorter than silentSpanFrames lose a frame; longer gaps stay exact.
             if (gap && gap->frameCount < silentSpanFrames) --gap->frameCount;
         });
     },
     failed("internal padding generated every exact gap input frame")},
    {"ConversionLosesThePaddedPacket",
     [](SelfTestHooks& hooks) {
         // Drops all converted output for the padding packet.
         hooks.convert = changingOutput([](const AudioPacket& packet) { return packet.startMs == paddingFirstMs; },
                                        [](std::vector<ConvertedPiece>& pieces) { pieces.clear(); });
     },
     failed("internal padding padding preserves resampled extent")},
    {"OutputValidationAcceptsOverlap",
     [](SelfTestHooks& hooks) {
         // Accepts every output, so overlapping converted samples pass unchecked.
         hooks.validateOutput = [](SystemAudioGapPlanner&, const std::vector<ConvertedPiece>&, Source) {};
     },
     failed("internal padding padding overlap 48000->16000 gap 2: 29024604802/48000 before 29024604803/48000")},
    {"OutputValidationRefusesInOtherWords",
     [](SelfTestHooks& hooks) {
         // The cases that must fail accept only the refusal of overlapping converted samples.
         hooks.validateOutput = [](SystemAudioGapPlanner& planner, const std::vector<ConvertedPiece>& pieces, Source source) {
             try {
                 planner.validateOutput(pieces, source);
             } catch (const SpeechFailure&) {
                 // Replaces the real refusal's message, so the expected bare sentence shows that
                 // this group fails only through this hook.
                 throw SpeechFailure{"Converted system audio overlapped."};
             }
         };
     },
     "Converted system audio overlapped."},
    {"ChannelDropsAValue",
     [](SelfTestHooks& hooks) {
         hooks.send = [](BoundedChannel<int>& channel, int value) {
             // Silently drops the value 40 and sends every other value.
             if (value != 40) channel.send(value);
         };
     },
     failed("bounded channel preserves order without drops")},
    {"LatchOpensAfterOneTask",
     [](SelfTestHooks& hooks) {
         hooks.finishOneTask = [](StreamCompletion& completion) {
             completion.decrementRemaining();
             // After the first decrement leaves one task, marking the completion cancelled lets it
             // release before the second task finishes.
             if (completion.remaining() == 1) completion.setCancelled();
             completion.releaseIfFinished();
         };
     },
     failed("successful speech waits for analysis and results")},
    {"CancelLeavesTheLatchClosed",
     [](SelfTestHooks& hooks) {
         // The waiter resumes without the latch, so that a cancel which never opens it
         // is seen by the check instead of leaving the waiter parked for good.
         hooks.wait = [](StreamCompletion&) {};
         // Without setting the cancelled state, releaseIfFinished never opens a latch that still
         // has tasks remaining.
         hooks.cancel = [](StreamCompletion& completion) { completion.releaseIfFinished(); };
     },
     failed("source failure releases completion without framework task cooperation")},
};

class EachGroup : public ::testing::TestWithParam<BrokenPiece> {};

TEST_P(EachGroup, CatchesItsBrokenPieceWithItsOwnSentence) {
    // Each row starts from a fresh default hook set, so rows cannot affect one another.
    SelfTestHooks hooks;
    GetParam().breakPiece(hooks);
    EXPECT_EQ(outcome(hooks), GetParam().sentence);
}

// Test names come from the row names, so each name must be unique and consist only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Selftest, EachGroup, ::testing::ValuesIn(brokenPieces),
                         [](const ::testing::TestParamInfo<BrokenPiece>& info) { return std::string(info.param.name); });

TEST(RequireConverterRuns, NamesHowTheOutputDiffersFromTheRuns) {
    // Read against the cases, run starts lie on the 48 kHz timeline and run lengths count 16 kHz
    // frames. The exact case fills run 0 with 1000 + 600 frames, the second piece starting at
    // 1000/16000 s where the first ends, and run 1 starts at 9600/48000 = 0.2 s.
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
            // The label given here is what each expected sentence starts with after the prefix.
            requireConverterRuns(c.output, runs, "label");
        } catch (const SpeechFailure& failure) {
            result = failure.message;
        }
        EXPECT_EQ(result, c.sentence) << c.name;
    }
}

TEST(SelftestCommand, WritesExactlyItsLineOnEverySystem) {
    // The selftest command runs once for each osVersion written to the machine file, and every run
    // must exit 0 and produce the same single line.
    for (const char* version : {"26.0", "25.6.1"}) {
        harness::TempMachine machine;
        machine.write("machine", std::string(R"({"osVersion":")") + version + "\"}");
        harness::OneShotRun run = harness::runOnce(harness::twin("tarnel-speech"),
                                                   {.arguments = {"selftest"}, .environment = machine.environment()});
        EXPECT_EQ(run.status, harness::ExitStatus::exited(0)) << version;
        // The output must be exactly one JSON line ending in a newline, and the error stream must
        // stay empty.
        EXPECT_EQ(run.output, "{\"ok\":true,\"type\":\"selftest\"}\n") << version;
        EXPECT_EQ(run.errorOutput, "") << version;
    }
}

}  // namespace
}  // namespace speech
