/*
 * Checks the speech pipeline end to end through a table of hooks, each of which defaults to the
 * real call: line framing and message validation, transcript timing, PCM conversion and its
 * timeline, system-audio gap padding, the bounded channel and the completion latch. Every failed
 * check throws a SpeechFailure whose message is selfTestFailedPrefix plus the check's name, so the
 * first failure ends the run. Rejection tests throw a sentinel to tell an accepted input apart
 * from the expected refusal. Converter timestamps are compared exactly against the recording's
 * frame clock by requireConverterRuns. selftest runs every group with the default hooks and emits
 * one selftest line only when all of them pass.
 */
#include <speech/SelfTest.h>

#include <speech/AudioPacket.h>
#include <speech/InputMessage.h>
#include <speech/LineDecoder.h>

#include <speech/ProtocolOutput.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <foundation/Base64.h>
#include <foundation/Json.h>
#include <foundation/ProcessInfo.h>

namespace speech {

namespace {

using foundation::JsonObject;
using foundation::JsonValue;

// Every self-test failure is a SpeechFailure carrying one sentence, the same failure type the code
// under test raises.
[[noreturn]] void fail(std::string_view sentence) { throw SpeechFailure{std::string(sentence)}; }

// A failed check reports selfTestFailedPrefix followed by the check's name.
void check(bool passed, std::string_view name) {
    if (!passed) fail(std::string(selfTestFailedPrefix) + std::string(name));
}

// Runs `operation`, which must refuse its input with a SpeechFailure. Returning
// normally fails the check; any other kind of failure ends the self test unchanged.
void requireRejection(std::string_view sentinel, std::string_view name, const std::function<void()>& operation) {
    try {
        operation();
        // Reaching this line means the operation accepted its input. The sentinel is thrown into
        // the catch below, which turns it into the named check failure.
        fail(sentinel);
    } catch (const SpeechFailure& failure) {
        // Only the sentinel becomes a check failure. Any other SpeechFailure is the refusal under
        // test and is swallowed.
        if (failure.message == sentinel) fail(std::string(selfTestFailedPrefix) + std::string(name));
    }
}

// Encodes `bytes` zero bytes, which is silent 16-bit PCM of that size.
std::string zeroBase64(std::size_t bytes) { return foundation::base64Encode(std::vector<std::uint8_t>(bytes, 0)); }

// The test message: 4,800 frames of 48 kHz mono silence from the microphone at 12.5 ms.
JsonObject testMessage() {
    // 9,600 bytes at one channel and two bytes per sample make the 4,800 frames, which is 100 ms
    // at 48 kHz.
    return JsonObject{{"type", "audio"},   {"source", "microphone"}, {"sampleRate", 48000},
                      {"channels", 1},     {"startMs", 12.5},        {"data", zeroBase64(9600)}};
}

std::string serialized(const JsonObject& message) { return foundation::serializeJson(JsonValue(message)); }

// Takes the message by value, so each call overrides fields on a fresh copy and leaves the
// original untouched.
JsonObject replacing(JsonObject message, std::initializer_list<JsonObject::Member> members) {
    for (const auto& [key, value] : members) message.set(key, value);
    return message;
}

// Feeds a chunk and raises the framing failure it held back, as a reader does.
std::vector<std::string> appendRaising(const SelfTestHooks& hooks, LineDecoder& decoder, std::string_view chunk) {
    FramedLines framed = hooks.append(decoder, chunk);
    // The decoder returns framing errors beside the lines it did frame. Throwing here makes each
    // such error end the check, as a reader would.
    if (framed.failure) throw *framed.failure;
    return std::move(framed.lines);
}

const AudioPacket& packetOf(const InputMessage& message, std::string_view missing) {
    // Fails with `missing` when the parsed message is not the AudioPacket alternative.
    const AudioPacket* packet = std::get_if<AudioPacket>(&message);
    if (packet == nullptr) fail(missing);
    return *packet;
}

void framingAndValidation(const SelfTestHooks& hooks) {
    const std::string message = serialized(testMessage());
    LineDecoder decoder;
    // 17 bytes with no newline must not yield a line yet. The decoder keeps them buffered for the
    // next append.
    check(appendRaising(hooks, decoder, std::string_view(message).substr(0, 17)).empty(), "partial framing");
    // The rest of the message plus its newline must complete exactly one line.
    std::vector<std::string> lines = appendRaising(hooks, decoder, std::string(message.substr(17)) + "\n");
    check(lines.size() == 1, "complete framing");
    // Nothing is pending after the newline, so finish must not raise.
    hooks.finish(decoder);

    InputMessage parsed = hooks.parseMessage(lines.front());
    const AudioPacket& packet = packetOf(parsed, "Missing test packet");
    check(packet.frames() == 4800 && packet.startMs == 12.5, "valid PCM parsing");

    // 64,000 bytes of mono 16-bit audio at 16 kHz is 32,000 frames, two seconds, and must still be
    // accepted.
    InputMessage sixteen =
        hooks.parseMessage(serialized(replacing(testMessage(), {{"sampleRate", 16000}, {"data", zeroBase64(64000)}})));
    const AudioPacket& sixteenPacket = packetOf(sixteen, "Missing 16 kHz test packet");
    check(sixteenPacket.sampleRate == 16000 && sixteenPacket.frames() == 32000, "16 kHz packet and duration cap");

    struct RateAndSize {
        int sampleRate;
        std::size_t bytes;
    };
    // 64,002 and 192,002 bytes are each one mono frame past two seconds at 16 kHz and 48 kHz, so
    // the cap scales with the rate. 8 kHz and 44.1 kHz must be refused even with a small
    // 3,200-byte packet.
    for (RateAndSize variant : {RateAndSize{16000, 64002}, RateAndSize{48000, 192002}, RateAndSize{8000, 3200},
                                RateAndSize{44100, 3200}}) {
        requireRejection("Accepted unsupported rate or duration", "sample-rate allowlist and scaled packet cap", [&] {
            hooks.parseMessage(serialized(
                replacing(testMessage(), {{"sampleRate", variant.sampleRate}, {"data", zeroBase64(variant.bytes)}})));
        });
    }

    // true in place of a number must be refused for each of the three numeric fields.
    for (const char* key : {"channels", "sampleRate", "startMs"}) {
        requireRejection("Accepted a boolean number", "strict numeric parsing",
                         [&] { hooks.parseMessage(serialized(replacing(testMessage(), {{key, true}}))); });
    }

    // One byte over maximumInputLineBytes with no newline must be refused during append, before
    // any line ends.
    requireRejection("Accepted oversized line", "bounded parser", [&] {
        LineDecoder oversized;
        appendRaising(hooks, oversized, std::string(maximumInputLineBytes + 1, 'A'));
    });

    // An unfinished JSON fragment left without a newline must make finish raise at EOF.
    requireRejection("Accepted truncated JSON", "partial EOF rejected", [&] {
        LineDecoder truncated;
        appendRaising(hooks, truncated, R"({"type":)");
        hooks.finish(truncated);
    });

    // With two channels each frame is four bytes. Each of these data values must be refused,
    // either as bad base64 or as a size that is not a whole number of frames.
    for (const char* data : {"AA", "!!!!", "AAA="}) {
        requireRejection("Accepted invalid PCM", "invalid base64/frame alignment rejected", [&] {
            hooks.parseMessage(serialized(replacing(testMessage(), {{"channels", 2}, {"data", data}})));
        });
    }
}

// --- transcript timing

using speechframework::TranscriptionRun;

// Uses whole milliseconds on a 1,000 timescale, so A below spans 14,647 to 14,800 ms and B spans
// 15,050 to 16,200 ms.
CMTimeRange milliseconds(CMTimeValue start, CMTimeValue duration) {
    return CMTimeRangeMake(CMTimeMake(start, 1000), CMTimeMake(duration, 1000));
}

TranscriptionRun timed(std::string text, CMTimeRange range) { return {std::move(text), true, range}; }
// An untimed run has its timing flag false and kCMTimeRangeInvalid as its range.
TranscriptionRun untimed(std::string text) { return {std::move(text), false, kCMTimeRangeInvalid}; }

std::string textOf(const std::vector<TranscriptionRun>& runs) {
    std::string text;
    for (const TranscriptionRun& run : runs) text += run.text;
    return text;
}

void transcriptTimingSelftest(const SelfTestHooks& hooks) {
    const CMTimeRange A = milliseconds(14'647, 153);
    const CMTimeRange B = milliseconds(15'050, 1'150);
    // R is the coarse analysis range, 12,004 to 12,006 ms. Every fallback below must report
    // exactly these bounds.
    const CMTimeRange R = milliseconds(12'004, 2);
    const auto timing = [&](const std::vector<TranscriptionRun>& runs, CMTimeRange range) {
        return hooks.transcriptTiming(runs, range);
    };

    const std::vector<TranscriptionRun> first{timed("Hi", A), untimed(", "), timed("世界", B), untimed("!")};
    // The bounds come from the timed runs, A's start 14,647 through B's end 16,200, replacing R.
    // The untimed pieces here are only punctuation and spaces.
    TranscriptTiming measured = timing(first, R);
    check(measured.startMs == 14'647 && measured.endMs == 16'200 && measured.timingSource == measuredTimingSource,
          "speech bounds replace analysis range, preserving gaps");
    check(textOf(first) == "Hi, 世界!", "timing extraction preserves exact text");
    // Offsets count UTF-16 units: "Hi" is 0 to 2, ", " is 2 to 4 and "世界" is 4 to 6. The untimed
    // pieces get no run of their own. Run 0 ends at A's 14,800 and run 1 starts at B's 15,050, so
    // the gap between them is kept.
    check(measured.runs.size() == 2 && measured.runs[0].textStart == 0 && measured.runs[0].textEnd == 2 &&
              measured.runs[1].textStart == 4 && measured.runs[1].textEnd == 6 && measured.runs[0].endMs == 14'800 &&
              measured.runs[1].startMs == 15'050,
          "measured text runs retain their gaps and exact offsets");

    // Two runs sharing range A merge into one run that covers "hello", text offsets 0 to 5.
    TranscriptTiming merged = timing({timed("hel", A), timed("lo", A)}, R);
    check(merged.startMs == 14'647 && merged.endMs == 14'800 && merged.timingSource == measuredTimingSource,
          "equal attributed ranges are valid");
    check(merged.runs.size() == 1 && merged.runs[0].textEnd == 5, "equal-time attributed subdivisions are coalesced");

    // The emoji takes two UTF-16 units, the space one, "e" plus its combining accent two, and the
    // last space one. That puts "世界" at 6 to 8.
    TranscriptTiming utf16 = timing({timed("\U0001F642 e\u0301 ", A), timed("世界", B)}, R);
    check(utf16.runs.size() == 2 && utf16.runs[1].textStart == 6 && utf16.runs[1].textEnd == 8,
          "run offsets use UTF-16, including emoji and combining marks");

    TranscriptTiming phrase = timing({timed("a measured phrase", A)}, R);
    check(phrase.runs.size() == 1 && phrase.runs[0].textEnd == 17, "a measured multiword run is not split into guessed words");

    // The second run starts 100 ms before the first ends. Starts and ends still both ascend, so
    // the bounds stay 14,000 to 16,000 ms as given.
    TranscriptTiming overlapping = timing({timed("one ", milliseconds(14'000, 1'000)), timed("two", milliseconds(14'900, 1'100))}, R);
    check(overlapping.startMs == 14'000 && overlapping.endMs == 16'000 && overlapping.timingSource == measuredTimingSource,
          "ascending overlapping ranges remain unmodified");

    const CMTime oneSecond = CMTimeMake(1, 1);
    // Each case must fall back to R with the result-range source and no runs. The cases are
    // untimed words, empty or punctuation-only text, descending starts or ends, zero or negative
    // durations, a negative start, a start at 604,800,000 ms (seven days), and invalid,
    // non-finite, wrong-epoch or zero-timescale times.
    const std::pair<const char*, std::vector<TranscriptionRun>> fallbacks[] = {
        {"missing attributes", {untimed("Hi there")}},
        {"partial leading word", {untimed("Hi "), timed("there", B)}},
        {"partial trailing word", {timed("Hi ", A), untimed("there")}},
        {"partial interior word", {timed("one ", A), untimed("two "), timed("three", B)}},
        {"non-Latin missing range", {timed("Hi ", A), untimed("世界")}},
        {"symbol missing range", {timed("Hi ", A), untimed("\U0001F642")}},
        {"empty result", {}},
        {"punctuation only", {timed("! ", A)}},
        {"backwards starts", {timed("one ", B), timed("two", A)}},
        {"backwards ends", {timed("one ", milliseconds(14'000, 2'000)), timed("two", milliseconds(15'000, 500))}},
        {"zero duration", {timed("one", milliseconds(14'000, 0))}},
        {"negative duration", {timed("one", milliseconds(14'000, -1'000))}},
        {"negative start", {timed("one", milliseconds(-1, 101))}},
        {"past recording limit", {timed("one", milliseconds(604'800'000, 1))}},
        {"invalid range", {timed("one", kCMTimeRangeInvalid)}},
        {"indefinite time", {timed("one", CMTimeRangeMake(kCMTimeIndefinite, oneSecond))}},
        {"infinite time", {timed("one", CMTimeRangeMake(kCMTimePositiveInfinity, oneSecond))}},
        {"wrong epoch", {timed("one", CMTimeRangeMake(CMTimeMakeWithEpoch(1, 1, 1), oneSecond))}},
        {"malformed timescale", {timed("one", CMTimeRangeMake(CMTime{1, 0, kCMTimeFlags_Valid, 0}, oneSecond))}},
    };
    for (const auto& [name, runs] : fallbacks) {
        TranscriptTiming fallback = timing(runs, R);
        check(fallback.startMs == 12'004 && fallback.endMs == 12'006 && fallback.timingSource == resultRangeTimingSource &&
                  fallback.runs.empty(),
              "explicit coarse fallback without invented fine timing: " + std::string(name));
    }

    // The same text with its second run first untimed and then timed shows that each result is
    // judged on its own runs alone.
    TranscriptTiming before = timing({timed("Hi ", A), untimed("there")}, R);
    TranscriptTiming after = timing({timed("Hi ", A), timed("there", B)}, R);
    check(before.timingSource == resultRangeTimingSource && after.timingSource == measuredTimingSource &&
              after.startMs == 14'647,
          "revisions independently recompute timing");

    // A bad coarse range leaves nothing to fall back to, so it must raise. The ranges are:
    // invalid, a negative start, a negative duration, or an end at 604,800,001 ms, one past seven
    // days.
    for (CMTimeRange invalid : {kCMTimeRangeInvalid, milliseconds(-1, 101), milliseconds(100, -1), milliseconds(0, 604'800'001)}) {
        requireRejection("Accepted invalid analysis range", "invalid coarse ranges fail explicitly",
                         [&] { timing(first, invalid); });
    }
}

// --- conversion

constexpr std::int64_t framesPerMs = recordingFramesPerMs;

// Fills `frames` frames with `byte` at two bytes per sample per channel; e.g. 4,800 stereo frames
// make 19,200 bytes. A 0x20 fill makes every sample 0x2020, which is 8,224, about 0.251 of 16-bit
// full scale.
AudioPacket packet(Source source, int rate, int channels, double startMs, std::size_t frames, std::uint8_t byte) {
    AudioPacket made;
    made.source = source;
    made.sampleRate = rate;
    made.channels = channels;
    made.startMs = startMs;
    made.data.assign(frames * static_cast<std::size_t>(channels) * 2, byte);
    return made;
}

// A system-audio packet at a frame of the recording's 48 kHz clock.
AudioPacket systemPacket(int rate, int channels, std::int64_t frame, std::size_t frames, std::uint8_t byte) {
    // Dividing by framesPerMs puts startMs on the recording clock. requireConverterRuns then
    // checks output against the same frame number.
    return packet(Source::systemAudio, rate, channels, static_cast<double>(frame) / framesPerMs, frames, byte);
}

avfaudio::AVAudioFormat testOutputFormat(const SelfTestHooks& hooks) {
    std::optional<avfaudio::AVAudioFormat> format = hooks.outputFormat();
    // Fails the self test when the hook cannot build an output format.
    if (!format) fail("No test format");
    return *format;
}

// What one converter yields over several calls, in order.
struct Conversion {
    explicit Conversion(const SelfTestHooks& hooks) : hooks(hooks) {}

    const SelfTestHooks& hooks;
    // converter is built from hooks, so hooks must stay declared above it, because members
    // initialize in declaration order.
    PCMConverter converter{testOutputFormat(hooks)};
    // Holds every piece from convert and flush in call order. frames() sums their lengths.
    std::vector<ConvertedPiece> output;

    std::vector<ConvertedPiece> convert(const AudioPacket& input) {
        std::vector<ConvertedPiece> pieces = hooks.convert(converter, input);
        output.insert(output.end(), pieces.begin(), pieces.end());
        return pieces;
    }
    std::vector<ConvertedPiece> flush() {
        std::vector<ConvertedPiece> pieces = hooks.flush(converter);
        output.insert(output.end(), pieces.begin(), pieces.end());
        return pieces;
    }
    std::int64_t frames() const {
        std::int64_t total = 0;
        for (const ConvertedPiece& piece : output) total += piece.buffer->frameLength();
        return total;
    }
};

std::string timeText(CMTime time) { return std::to_string(time.value) + "/" + std::to_string(time.timescale); }

void resampling(const SelfTestHooks& hooks) {
    // Called once so that a missing format fails before any conversion starts.
    testOutputFormat(hooks);
    for (int rate : {16000, 48000}) {
        for (int channels : {1, 2}) {
            Conversion conversion{hooks};
            // Ten packets of rate/10 frames, each 100 ms, run from 125 ms with no gaps. That is
            // one second of input, so the test's 16 kHz format must yield 16,000 frames, within
            // one.
            for (int k = 0; k < 10; ++k) {
                conversion.convert(packet(Source::microphone, rate, channels, 125 + 100.0 * k, rate / 10, 0));
            }
            conversion.flush();
            const std::int64_t total = conversion.frames();
            if (std::abs(total - 16'000) > 1) {
                fail(std::string(selfTestFailedPrefix) + "resampling must preserve one-second duration: " + std::to_string(total));
            }
            // The first piece must start at the first packet's 0.125 s.
            check(!conversion.output.empty() && std::abs(CMTimeGetSeconds(conversion.output.front().startTime) - 0.125) <= 0.0001,
                  "common timeline");
            for (const ConvertedPiece& piece : conversion.output) {
                float* const* samples = piece.buffer->floatChannelData();
                if (samples == nullptr) fail("Invalid converted samples");
                for (avfaudio::AVAudioFrameCount frame = 0; frame < piece.buffer->frameLength(); ++frame) {
                    // Only channel 0 is read, stepping by stride, so the check works whether the
                    // buffer is interleaved or not.
                    check(samples[0][frame * piece.buffer->stride()] == 0.0F, "silent PCM preserved");
                }
            }
        }
        for (std::size_t size : {std::size_t{97}, std::size_t{1024}}) {
            Conversion conversion{hooks};
            // Packet sizes that do not divide the rate test that fractional output frames carry
            // over between calls. E.g. 100 packets of 97 frames at 48 kHz expect 9,700 / 3 ≈
            // 3,233.3 frames, within one.
            for (std::size_t k = 0; k < 100; ++k) {
                conversion.convert(packet(Source::microphone, rate, 1, static_cast<double>(k * size) / rate * 1000.0, size, 0));
            }
            conversion.flush();
            const double expected = 100.0 * static_cast<double>(size) * 16'000 / rate;
            check(std::abs(static_cast<double>(conversion.frames()) - expected) <= 1,
                  "fractional-frame resampling must not drift");
        }
    }
}

void rateChanges(const SelfTestHooks& hooks) {
    Conversion conversion{hooks};
    // Four 100 ms packets alternate 48 kHz and 16 kHz from 500 ms to 900 ms. They must give 400
    // ms, which is 6,400 frames at 16 kHz.
    conversion.convert(packet(Source::microphone, 48000, 1, 500, 4800, 0));
    conversion.convert(packet(Source::microphone, 16000, 1, 600, 1600, 0));
    conversion.convert(packet(Source::microphone, 48000, 1, 700, 4800, 0));
    conversion.convert(packet(Source::microphone, 16000, 1, 800, 1600, 0));
    conversion.flush();
    check(!conversion.output.empty() && conversion.frames() == 6'400, "rate changes preserve 400 ms");
    double expected = 0.5;
    for (const ConvertedPiece& piece : conversion.output) {
        // Each piece must start where the previous one ended, within 0.0000625 s, which is one
        // frame at 16 kHz.
        check(std::abs(CMTimeGetSeconds(piece.startTime) - expected) <= 0.0000625, "rate-change timeline continuity");
        expected += piece.buffer->frameLength() / 16'000.0;
    }
    check(std::abs(expected - 0.9) <= 0.0000625, "rate-change final timestamp");
}

void discontinuityAndOverlap(const SelfTestHooks& hooks) {
    Conversion conversion{hooks};
    const AudioPacket first = packet(Source::microphone, 48000, 1, 12.5, 4800, 0);
    conversion.convert(first);
    // The same packet moved to 2,000 ms leaves a gap of nearly two seconds after the first packet
    // ends at 112.5 ms.
    AudioPacket later = first;
    later.startMs = 2'000;
    std::vector<ConvertedPiece> output = conversion.convert(later);
    // Output must not be stretched across the gap, so some piece must start at 2.0 s.
    check(std::any_of(output.begin(), output.end(),
                      [](const ConvertedPiece& piece) { return std::abs(CMTimeGetSeconds(piece.startTime) - 2.0) <= 0.0001; }),
          "discontinuous timeline preserved");
    // Feeding the first packet again starts before audio that was already converted, so it must be
    // refused.
    requireRejection("Accepted overlapping input", "overlap rejected", [&] { conversion.convert(first); });
}

void sourceLabels(const SelfTestHooks& hooks) {
    // Both wire spellings must map to their Source, since each source is held to a different
    // timing tolerance.
    check(hooks.sourceFromWireValue("system-audio") == Source::systemAudio &&
              hooks.sourceFromWireValue("microphone") == Source::microphone,
          "source labels select the intended clock tolerance");
}

void systemFrameClock(const SelfTestHooks& hooks) {
    for (std::int64_t origin : {std::int64_t{0}, std::int64_t{29'029'920'001}}) {
        const std::string at = std::to_string(origin);
        // A gap of 1 or 48 frames must split output into two runs, each anchored at its packet's
        // own frame. Each 4,800 input frames become 1,600 output frames.
        for (std::int64_t gap : {std::int64_t{1}, std::int64_t{48}}) {
            Conversion conversion{hooks};
            conversion.convert(systemPacket(48000, 2, origin, 4800, 0x20));
            conversion.convert(systemPacket(48000, 2, origin + 4800 + gap, 4800, 0x20));
            conversion.flush();
            requireConverterRuns(conversion.output, {{origin, 1600}, {origin + 4800 + gap, 1600}},
                                 "system gap " + std::to_string(gap) + " frames at " + at);
            // A second flush right after the first must yield nothing.
            check(hooks.flush(conversion.converter).empty(), "EOF does not duplicate converter tail");
            conversion.output.clear();
            // After the flush, a mono packet starting one frame past the last packet's end, at
            // origin + 9,600 + gap + 1, must start a new run at its own frame.
            conversion.convert(systemPacket(48000, 1, origin + 9600 + gap + 1, 4800, 0));
            conversion.flush();
            requireConverterRuns(conversion.output, {{origin + 9600 + gap + 1, 1600}}, "post-flush converter uses a new anchor");
        }
        // 300 contiguous packets of 97 or 1,024 frames must form one run of 300 × size / 3 = 100 ×
        // size frames, with no restart.
        for (std::int64_t size : {std::int64_t{97}, std::int64_t{1024}}) {
            Conversion conversion{hooks};
            for (std::int64_t k = 0; k < 300; ++k) {
                conversion.convert(systemPacket(48000, 1, origin + k * size, static_cast<std::size_t>(size), 0x20));
            }
            conversion.flush();
            requireConverterRuns(conversion.output, {{origin, 100 * size}},
                                 "fractional system packets do not reset or drift at " + at);
        }
        Conversion conversion{hooks};
        conversion.convert(systemPacket(48000, 1, origin, 4800, 0));
        // A start 1 or 48 frames before the first packet's end must be refused each time. The
        // converter is still flushed afterwards.
        for (std::int64_t overlap : {std::int64_t{1}, std::int64_t{48}}) {
            requireRejection("Accepted exact-source overlap", "sub-ms system overlap rejected",
                             [&] { conversion.convert(systemPacket(48000, 1, origin + 4800 - overlap, 4800, 0)); });
        }
        conversion.flush();
    }
}

void microphoneJitter(const SelfTestHooks& hooks) {
    Conversion conversion{hooks};
    // The second packet starts at 101 ms, 1 ms after the first ends, and its format change
    // re-anchors the run there at frame 4,848. The third packet at 200 ms comes 1 ms before that
    // packet's 201 ms end, yet it must join the same 3,200-frame run.
    conversion.convert(packet(Source::microphone, 48000, 1, 0, 4800, 0));
    conversion.convert(packet(Source::microphone, 16000, 2, 101, 1600, 0));
    conversion.convert(packet(Source::microphone, 16000, 2, 200, 1600, 0));
    conversion.flush();
    requireConverterRuns(conversion.output, {{0, 1600}, {4848, 3200}},
                         "microphone tolerates millisecond jitter after a format re-anchor");
}

void highOrigin(const SelfTestHooks& hooks) {
    // Four 100 ms packets at origin + 4,800 × k cycle through rates and channel counts. They must
    // stay one 6,400-frame run anchored at origin.
    constexpr std::int64_t origin = 29'030'352'000;
    Conversion conversion{hooks};
    const std::pair<int, int> formats[] = {{48000, 1}, {16000, 2}, {48000, 2}, {16000, 1}};
    for (std::int64_t k = 0; k < 4; ++k) {
        auto [rate, channels] = formats[k];
        conversion.convert(systemPacket(rate, channels, origin + 4800 * k, static_cast<std::size_t>(rate / 10), 0));
    }
    conversion.flush();
    requireConverterRuns(conversion.output, {{origin, 6400}}, "system format changes preserve the high-origin frame clock");
}

void downmix(const SelfTestHooks& hooks) {
    Conversion conversion{hooks};
    conversion.convert(systemPacket(48000, 2, 0, 4800, 0x20));
    conversion.flush();
    std::vector<float> samples;
    for (const ConvertedPiece& piece : conversion.output) {
        float* const* data = piece.buffer->floatChannelData();
        if (data == nullptr) fail("Invalid converted samples");
        for (avfaudio::AVAudioFrameCount frame = 0; frame < piece.buffer->frameLength(); ++frame)
            samples.push_back(data[0][frame * piece.buffer->stride()]);
    }
    // 4,800 stereo frames at 48 kHz give 1,600 mono frames. Interior samples must sit near 0.251
    // (see packet), while the first and last 32 samples only need to be finite and below 1 in
    // magnitude.
    bool holds = samples.size() == 1600;
    for (std::size_t i = 0; holds && i < samples.size(); ++i) {
        holds = std::isfinite(samples[i]) && std::abs(samples[i]) < 1 &&
                (i < 32 || i > 1567 || (samples[i] > 0.24F && samples[i] < 0.26F));
    }
    check(holds, "nonzero PCM downmix");
}

// --- the system-audio frame clock and padding

// The spans in which a gap is padded, in order.
std::vector<std::pair<std::int64_t, std::int64_t>> spansOf(const SystemAudioGap& gap) {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (std::int64_t frame = gap.startFrame, end = gap.startFrame + gap.frameCount; frame < end;) {
        // Each span takes at most silentSpanFrames, so only the last one can be shorter.
        const std::int64_t frames = std::min(silentSpanFrames, end - frame);
        spans.emplace_back(frame, frames);
        frame += frames;
    }
    return spans;
}

void gapPlanner(const SelfTestHooks& hooks) {
    SystemAudioGapPlanner planner;
    const auto stereo = [](Source source, double startMs) { return packet(source, 48000, 2, startMs, 4800, 0x20); };
    // The first system packet at 120 s sets the cursor without padding the time before it.
    check(!hooks.observe(planner, stereo(Source::systemAudio, 120'000)), "no leading fill");
    check(!hooks.observe(planner, stereo(Source::microphone, 0)), "microphone never changes the system gap cursor");
    // 120,100 ms is exactly where the previous system packet ended, so there is no gap.
    check(!hooks.observe(planner, stereo(Source::systemAudio, 120'100)), "no-gap input");
    // The previous packet ended at 120,200 ms, so a start at 240,200 ms leaves 120 s, which is
    // 5,760,000 frames at 48 frames per ms.
    std::optional<SystemAudioGap> gap = hooks.observe(planner, stereo(Source::systemAudio, 240'200));
    if (!gap) fail("Internal padding missed a 120 second gap.");
    std::int64_t next = gap->startFrame;
    std::int64_t total = 0;
    std::size_t spans = 0;
    for (auto [start, frames] : hooks.gapSpans(*gap)) {
        // Spans must tile the gap from startFrame with no holes and no overlap.
        check(start == next, "bounded ordered gap spans");
        next = start + frames;
        total += frames;
        ++spans;
    }
    check(total == 5'760'000 && spans == 1'200, "120 second gap planner preserves every native frame");
}

void invalidGapTimeline(const SelfTestHooks& hooks) {
    SystemAudioGapPlanner planner;
    // Sets the cursor with a packet covering 100 to 200 ms.
    hooks.observe(planner, packet(Source::systemAudio, 48000, 2, 100, 4800, 0x20));
    // Refused in order: a start one 48 kHz frame before 200 ms, a start whose end would pass the
    // seven-day limit, and 200.001 ms, which falls between frames.
    const AudioPacket refused[] = {
        packet(Source::systemAudio, 48000, 2, 199.97916666666666, 4800, 0x20),
        packet(Source::systemAudio, 48000, 2, 604'799'999.9791666, 4800, 0x20),
        packet(Source::systemAudio, 48000, 1, 200.001, 4800, 0x20),
    };
    for (const AudioPacket& input : refused) {
        requireRejection("Accepted invalid internal padding gap timeline",
                         "internal padding rejects overlap, off-grid time, and seven-day endpoint overflow",
                         [&] { hooks.observe(planner, input); });
    }
}

// Used below as the first packet's rate (a), the second packet's rate (b), and the gap between
// them in 48 kHz frames.
struct PaddingCase {
    int a;
    int b;
    std::int64_t gap;
};

// Gaps of 1, 2, 4,801 and 4,802 frames cover remainders 1 and 2 modulo 3, the 48-to-16 kHz ratio,
// across rate pairs. 48 and 5,760,000 (120 s) are multiples of 3.
constexpr PaddingCase paddingCases[] = {
    {48000, 48000, 5'760'000}, {48000, 48000, 1}, {48000, 48000, 2}, {48000, 48000, 48}, {48000, 48000, 4'801},
    {16000, 48000, 1},         {16000, 48000, 2}, {48000, 16000, 1}, {48000, 16000, 2}, {16000, 16000, 1},
    {16000, 16000, 2},         {16000, 16000, 4'801}, {16000, 16000, 4'802},
};

void internalPadding(const SelfTestHooks& hooks) {
    constexpr std::int64_t firstFrame = 29'024'600'000;
    for (const PaddingCase& c : paddingCases) {
        SystemAudioGapPlanner planner;
        PCMConverter converter(testOutputFormat(hooks));
        std::int64_t frames = 0;
        std::optional<CMTime> previousEnd;
        const auto consume = [&](const std::vector<ConvertedPiece>& output) {
            // Each batch goes through the planner's output validation before its pieces are
            // counted.
            hooks.validateOutput(planner, output, Source::systemAudio);
            for (const ConvertedPiece& piece : output) {
                const std::int64_t length = piece.buffer->frameLength();
                check(length > 0 && length <= maxPieceFrames, "internal padding converted chunks remain bounded");
                // No piece may start before the previous one ended, with that end computed at 16
                // kHz.
                if (previousEnd && CMTimeCompare(piece.startTime, *previousEnd) < 0) {
                    fail(std::string(selfTestFailedPrefix) + "internal padding padding overlap " + std::to_string(c.a) +
                         "->" + std::to_string(c.b) + " gap " + std::to_string(c.gap) + ": " + timeText(piece.startTime) +
                         " before " + timeText(*previousEnd));
                }
                frames += length;
                previousEnd = CMTimeAdd(piece.startTime, CMTimeMake(length, 16'000));
            }
        };

        const AudioPacket first = systemPacket(c.a, 2, firstFrame, static_cast<std::size_t>(c.a / 10), 0x20);
        hooks.observe(planner, first);
        consume(hooks.convert(converter, first));

        const AudioPacket second = systemPacket(c.b, 2, firstFrame + 4800 + c.gap, static_cast<std::size_t>(c.b / 10), 0x20);
        std::optional<SystemAudioGap> gap = hooks.observe(planner, second);
        if (!gap) fail("Internal padding missed a confirmed small gap.");
        std::int64_t spanFrames = 0;
        for (auto [start, length] : hooks.gapSpans(*gap)) {
            // Each padding span is converted in order as a silent 48 kHz stereo packet at its
            // exact frame, before the second packet.
            consume(hooks.convert(converter, systemPacket(48000, 2, start, static_cast<std::size_t>(length), 0)));
            spanFrames += length;
        }

        // A 16 kHz second packet after a gap with remainder 2 modulo 3 is expected to be refused
        // with the overlap message. The catch rethrows any other failure, and this one in any
        // other case.
        const bool expectedToFail = c.gap % 3 == 2 && c.b == 16000;
        try {
            consume(hooks.convert(converter, second));
            consume(hooks.flush(converter));
            if (expectedToFail) fail(std::string(selfTestFailedPrefix) + "internal padding must reject unrepresentable converted overlap");
        } catch (const SpeechFailure& failure) {
            if (!expectedToFail || failure.message.find("without overlapping converted samples") == std::string::npos) throw;
            // Skips the extent checks for the expected refusal.
            continue;
        }
        check(spanFrames == c.gap, "internal padding generated every exact gap input frame");
        // Two 100 ms packets are 9,600 native frames, so output must be (gap + 9,600) / 3 within
        // one frame; e.g. a gap of 4,801 gives about 4,800.
        check(std::abs(frames - std::llround(static_cast<double>(c.gap + 9'600) / 3)) <= 1,
              "internal padding padding preserves resampled extent");
    }
}

// --- the channel and the completion latch

void boundedChannel(const SelfTestHooks& hooks) {
    BoundedChannel<int> channel;
    std::exception_ptr senderFailure;
    std::vector<int> received;
    {
        // The sender runs on its own thread while this thread drains the channel. Leaving the
        // block joins the sender before senderFailure is read.
        std::jthread sender([&] {
            try {
                for (int value = 0; value < 64; ++value) hooks.send(channel, value);
                channel.finish();
            } catch (...) {
                // A send or finish failure is carried out of the thread and rethrown after the
                // join.
                senderFailure = std::current_exception();
            }
        });
        while (std::optional<int> value = hooks.next(channel)) received.push_back(*value);
    }
    if (senderFailure) std::rethrow_exception(senderFailure);
    std::vector<int> expected(64);
    std::iota(expected.begin(), expected.end(), 0);
    // All 64 values must arrive once each, in send order.
    check(received == expected, "bounded channel preserves order without drops");
}

void completionAfterSuccess(const SelfTestHooks& hooks) {
    StreamCompletion completion;
    // wait blocks on its own thread. The join must return only after the second finishOneTask.
    std::jthread waiter([&] { hooks.wait(completion); });
    hooks.finishOneTask(completion);
    // With one of the two tasks finished, the latch must still hold.
    check(!(completion.remaining() == 0 || completion.cancelled()), "successful speech waits for analysis and results");
    hooks.finishOneTask(completion);
    waiter.join();
    check(completion.remaining() == 0 || completion.cancelled(), "successful speech releases after both tasks finish");
}

void completionAfterFailure(const SelfTestHooks& hooks) {
    StreamCompletion completion;
    std::jthread waiter([&] { hooks.wait(completion); });
    // cancel alone must release the waiter, with no task finished.
    hooks.cancel(completion);
    waiter.join();
    check(completion.remaining() == 0 || completion.cancelled(),
          "source failure releases completion without framework task cooperation");
    // Finishing both tasks after cancellation is still exercised, and any exception here ends the
    // self test.
    hooks.finishOneTask(completion);
    hooks.finishOneTask(completion);
}

}  // namespace

// Each hook forwards to the real call. The default output format is 16 kHz mono float32, the rate
// every conversion check above divides by.
SelfTestHooks::SelfTestHooks()
    : transcriptTiming(speech::transcriptTiming),
      outputFormat([] {
          return avfaudio::AVAudioFormat::make(avfaudio::AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
      }),
      append([](LineDecoder& decoder, std::string_view chunk) { return decoder.append(chunk); }),
      finish([](const LineDecoder& decoder) { decoder.finish(); }),
      parseMessage(speech::parseMessage),
      convert([](PCMConverter& converter, const AudioPacket& input) { return converter.convert(input); }),
      flush([](PCMConverter& converter) { return converter.flush(); }),
      sourceFromWireValue([](std::string_view text) { return speech::sourceFromWireValue(text); }),
      observe([](SystemAudioGapPlanner& planner, const AudioPacket& input) { return planner.observe(input); }),
      gapSpans(spansOf),
      validateOutput([](SystemAudioGapPlanner& planner, const std::vector<ConvertedPiece>& pieces, Source source) {
          planner.validateOutput(pieces, source);
      }),
      send([](BoundedChannel<int>& channel, int value) { channel.send(value); }),
      next([](BoundedChannel<int>& channel) { return channel.next(); }),
      wait([](StreamCompletion& completion) { completion.wait(); }),
      finishOneTask([](StreamCompletion& completion) { completion.finishOneTask(); }),
      cancel([](StreamCompletion& completion) { completion.cancel(); }) {}

// Matches output against the expected runs in order. A piece must start exactly at its run's
// startFrame on recordingFrameTimescale plus the frames already matched at 16 kHz, may not cross a
// run's end, and every run must be used up. E.g. with runs {0, 1600} and {4848, 3200}, a
// 1,600-frame piece at 0 closes the first run, so the next piece must start at frame 4,848.
void requireConverterRuns(const std::vector<ConvertedPiece>& output, const std::vector<ExpectedRun>& runs,
                          std::string_view label) {
    const std::string prefix = std::string(selfTestFailedPrefix) + std::string(label);
    std::size_t run = 0;
    std::int64_t matched = 0;
    for (const ConvertedPiece& piece : output) {
        // A piece without a buffer counts as zero frames and is reported as extra output.
        const std::int64_t frames = piece.buffer ? piece.buffer->frameLength() : 0;
        if (run >= runs.size() || frames == 0) fail(prefix + ": extra output");
        const CMTime expected =
            CMTimeAdd(CMTimeMake(runs[run].startFrame, recordingFrameTimescale), CMTimeMake(matched, 16'000));
        if (CMTimeCompare(piece.startTime, expected) != 0) {
            fail(prefix + ": output timestamp " + timeText(piece.startTime) + " expected " + timeText(expected) + ", run " +
                 std::to_string(run) + " frame " + std::to_string(matched));
        }
        matched += frames;
        if (matched > runs[run].outputFrames) fail(prefix + ": output bridged a gap or EOF");
        if (matched == runs[run].outputFrames) {
            ++run;
            matched = 0;
        }
    }
    if (run != runs.size() || matched != 0) fail(prefix + ": missing output");
}

void runSelfTest(const SelfTestHooks& hooks) {
    // Transcript timing checks run only on operating system version 26 or later. The other groups
    // always run, in this order.
    if (foundation::isOperatingSystemAtLeast(foundation::OperatingSystemVersion{26, 0, 0})) transcriptTimingSelftest(hooks);
    framingAndValidation(hooks);
    resampling(hooks);
    rateChanges(hooks);
    discontinuityAndOverlap(hooks);
    sourceLabels(hooks);
    systemFrameClock(hooks);
    microphoneJitter(hooks);
    highOrigin(hooks);
    downmix(hooks);
    gapPlanner(hooks);
    invalidGapTimeline(hooks);
    internalPadding(hooks);
    boundedChannel(hooks);
    completionAfterSuccess(hooks);
    completionAfterFailure(hooks);
}

void selftest() {
    runSelfTest(SelfTestHooks{});
    // Reached only when no check threw, so the success line is emitted once, after every group has
    // passed.
    output.emit(foundation::JsonObject{{"type", "selftest"}, {"ok", true}});
}

}  // namespace speech
