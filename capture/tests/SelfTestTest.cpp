// The built-in self test: it passes with the real pieces, each fixture catches a
// broken piece with its own sentence, and the first failing check ends the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <capture/CaptureIO.h>
#include <capture/DisplayStatus.h>
#include <capture/MeetingMetadata.h>
#include <capture/Pcm16.h>
#include <capture/RecordEvents.h>
#include <capture/SampleFormat.h>
#include <capture/SelfTest.h>

namespace {

using namespace capture;

using foundation::JsonArray;
using foundation::JsonObject;

// Marker string that outcome returns when the action throws no std::runtime_error. Every
// comparison below sets it against fixture sentences, so it must never equal one of them.
constexpr const char* passed = "(passed)";

// Turns a run into one string: the what() text of the first std::runtime_error the action throws,
// or the passed marker. Other exception types, such as fixtureNamed's std::logic_error, are not
// caught and reach the test framework as errors, not as sentences.
std::string outcome(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return passed;
}

// Linear search by exact name; with duplicate names the first fixture in selfTestFixtures() order
// wins.
const SelfTestFixture& fixtureNamed(std::string_view name) {
    for (const SelfTestFixture& fixture : selfTestFixtures())
        if (fixture.name == name) return fixture;
    // A std::logic_error is not a std::runtime_error, so a misspelled fixture name in brokenCases
    // fails the test outright instead of passing as some fixture's sentence.
    throw std::logic_error("no fixture named " + std::string(name));
}

// ----- broken pieces

// Meeting windows: a record with an extra key; a window limit that is not applied.
void extraKeyOnAvailable(SelfTestHooks& hooks) {
    // Calls the real classifier and adds a reason key only to records that already carry
    // windowTitle. A record without that key comes back unchanged.
    hooks.classifyMeetingWindows = [](std::string_view id, const std::vector<std::int32_t>& pids,
                                      const std::optional<JsonArray>& windows) {
        JsonObject record = classifyMeetingWindows(id, pids, windows);
        if (record.find("windowTitle")) record.set("reason", "no-window-title");
        return record;
    };
}

// Stands in for the window-list limit. Lists longer than maxWindowListEntries are cut to their
// first 4096 entries, and shorter lists pass through untouched.
void noWindowLimit(SelfTestHooks& hooks) {
    hooks.classifyMeetingWindows = [](std::string_view id, const std::vector<std::int32_t>& pids,
                                      const std::optional<JsonArray>& windows) {
        if (windows && windows->size() > maxWindowListEntries)
            return classifyMeetingWindows(id, pids, JsonArray(windows->begin(), windows->begin() + 4096));
        return classifyMeetingWindows(id, pids, windows);
    };
}

// Record builders: a start time written as a double; padding left off the base64;
// start frames aligned down to four frames; an empty `data` on silence; silence
// always at frame 0; bounds checked with wrapping or signed arithmetic.
void startAsDouble(SelfTestHooks& hooks) {
    // Keeps every key of the real record but overwrites the start time with the same value as a
    // double, so only its JSON type changes.
    hooks.startedEvent = [](std::int64_t ms) {
        JsonObject record = startedEvent(ms);
        record.set("captureStartedAtMs", static_cast<double>(ms));
        return record;
    };
}

// Takes the real record's base64 text and strips every trailing '=' from it. Payloads whose
// encoding needs no padding are unchanged.
void unpaddedBase64(SelfTestHooks& hooks) {
    hooks.audioEvent = [](std::span<const std::uint8_t> data, double peak, std::uint64_t startFrame) {
        JsonObject record = audioEvent(data, peak, startFrame);
        std::string encoded = record.find("data")->asString();
        while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
        record.set("data", encoded);
        return record;
    };
}

void alignedStart(SelfTestHooks& hooks) {
    hooks.audioEvent = [](std::span<const std::uint8_t> data, double peak, std::uint64_t startFrame) {
        // Integer division rounds the start frame down to a multiple of four. For example, 4099 /
        // 4 * 4 gives 4096, while 4100 passes through unchanged.
        return audioEvent(data, peak, startFrame / 4 * 4);
    };
}

// The real silence record gets a data key holding an empty string; all its other keys stay as
// built.
void silenceWithData(SelfTestHooks& hooks) {
    hooks.silenceEvent = [](std::uint64_t startFrame, std::uint64_t frames) {
        JsonObject record = silenceEvent(startFrame, frames);
        record.set("data", "");
        return record;
    };
}

void silenceAtZero(SelfTestHooks& hooks) {
    // Drops the given start frame and always builds the record at frame 0, keeping only the frame
    // count.
    hooks.silenceEvent = [](std::uint64_t, std::uint64_t frames) { return silenceEvent(0, frames); };
}

// The bound test uses unsigned arithmetic that can wrap. For example, startFrame =
// timelineEndFrame with frames = UINT64_MAX sums to timelineEndFrame - 1, so all three tests pass
// and the span is accepted.
void wrappingSilenceBound(SelfTestHooks& hooks) {
    hooks.silenceEvent = [](std::uint64_t startFrame, std::uint64_t frames) {
        if (startFrame > timelineEndFrame || frames < 1 || startFrame + frames > timelineEndFrame)
            throw std::runtime_error(std::string(invalidSilentTimelineSentence));
        // Built by hand rather than by the real builder, so only the bound check differs from what
        // the fixture expects.
        return JsonObject{{"type", "silence"}, {"startFrame", startFrame}, {"frames", frames}};
    };
}

// Checks only the upper bound, comparing as signed 64-bit. A negative time such as ms = -1 is
// never refused.
void signedStartBound(SelfTestHooks& hooks) {
    hooks.startedEvent = [](std::int64_t ms) {
        if (ms > static_cast<std::int64_t>(maxCaptureStartedAtMs))
            throw std::runtime_error(std::string(invalidStartTimeSentence));
        // The record is assembled directly with a fixed 48000 rate and 2 channels, so the missing
        // lower bound is the only difference.
        return JsonObject{{"type", "started"}, {"sampleRate", 48000}, {"channels", 2}, {"captureStartedAtMs", ms}};
    };
}

// The display rule asks "all asleep?" before "none online?".
void asleepBeforeOffline(SelfTestHooks& hooks) {
    // n, a and s are passed through in the same order as the real displayState. The consistency
    // test checks s > n before computing n - s, so the subtraction cannot wrap.
    hooks.displayState = [](std::uint32_t n, std::uint32_t a, std::uint32_t s) -> std::string_view {
        if (s > n || a > n || a > n - s) return "inconsistent";
        // With s == n the answer is asleep before the real rule is ever asked. For example, n = 0,
        // a = 0, s = 0 is consistent and returns "all-displays-asleep".
        if (s == n) return "all-displays-asleep";
        return displayState(n, a, s);
    };
}

// PCM16 that wraps full scale round instead of clamping it.
void wrapsFullScale(SelfTestHooks& hooks) {
    // Runs the real conversion, then rewrites its output. Read little-endian, each sample equal to
    // 32767 becomes -32768.
    hooks.pcm16 = [](const Packet& packet, const AudioStreamBasicDescription& format, double& peak,
                     std::uint32_t trim) {
        std::vector<std::uint8_t> bytes = pcm16(packet, format, peak, trim);
        // The loop steps in pairs of bytes; the i + 1 < size test leaves any odd trailing byte
        // alone.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0x7F) bytes[i] = 0x00, bytes[i + 1] = 0x80;
        return bytes;
    };
}

// The peak counts the trimmed frames too.
void peakOfTrimmedFrames(SelfTestHooks& hooks) {
    hooks.pcm16 = [](const Packet& packet, const AudioStreamBasicDescription& format, double& peak,
                     std::uint32_t trim) {
        // The first call, with trim 0, measures the peak over every frame and discards its bytes.
        // The second call produces the trimmed bytes, then its peak is overwritten.
        double untrimmedPeak = 0;
        pcm16(packet, format, untrimmedPeak, 0);
        std::vector<std::uint8_t> bytes = pcm16(packet, format, peak, trim);
        // This assignment must follow the trimmed call, because that call writes its own peak into
        // the same reference.
        peak = untrimmedPeak;
        return bytes;
    };
}

// Two planar buffers read as if they were one interleaved buffer.
void planarAsInterleaved(SelfTestHooks& hooks) {
    hooks.pcm16 = [](const Packet& packet, const AudioStreamBasicDescription& format, double& peak,
                     std::uint32_t trim) {
        // Only packets with exactly two buffers are altered; all others go straight to the real
        // conversion.
        if (packet.bufferCount != 2) return pcm16(packet, format, peak, trim);
        // The copy is changed so that it claims one buffer holding both channels. The first planar
        // buffer's bytes are then read as if left and right alternated.
        auto copy = std::make_unique<Packet>(packet);
        copy->bufferCount = 1;
        copy->bufferChannels = {2, 0};
        AudioStreamBasicDescription interleaved = format;
        // Clearing the non-interleaved flag and doubling the per-frame and per-packet byte counts
        // keeps the description in step with the single two-channel buffer claimed above.
        interleaved.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
        interleaved.mBytesPerFrame *= 2;
        interleaved.mBytesPerPacket *= 2;
        return pcm16(*copy, interleaved, peak, trim);
    };
}

// The I/O procedure mixes up its two time stamps.
void swappedStamps(SelfTestHooks& hooks) {
    // Passes inputTime where the current time belongs and the current time where inputTime
    // belongs. Every other argument keeps its place.
    hooks.captureIO = [](AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* input,
                         const AudioTimeStamp* inputTime, AudioBufferList* output, const AudioTimeStamp* outputTime,
                         void* state) { return captureIO(device, inputTime, input, now, output, outputTime, state); };
}

// The I/O procedure takes any time stamp as a host time.
void ignoresHostTimeFlag(SelfTestHooks& hooks) {
    hooks.captureIO = [](AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* input,
                         const AudioTimeStamp* inputTime, AudioBufferList* output, const AudioTimeStamp* outputTime,
                         void* state) {
        // Both stamps are copied before flagging, so the caller's structures are not modified.
        // Setting the host-time-valid flag makes a stamp that lacked a host time look usable.
        AudioTimeStamp flaggedNow = *now;
        AudioTimeStamp flaggedInput = *inputTime;
        flaggedNow.mFlags |= kAudioTimeStampHostTimeValid;
        flaggedInput.mFlags |= kAudioTimeStampHostTimeValid;
        return captureIO(device, &flaggedNow, input, &flaggedInput, output, outputTime, state);
    };
}

// The format listener does nothing.
void deafListener(SelfTestHooks& hooks) {
    // Returns status 0 without touching any state, so a format change is never reported onward.
    hooks.audioChanged = [](AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*) { return OSStatus{0}; };
}

// A full ring drops its oldest packet instead of refusing the new one.
void overwritingRing(SelfTestHooks& hooks) {
    // When the gap between write and read indices reaches slotCount, the oldest slot is given up
    // by advancing the read index. The real push then always finds room.
    hooks.push = [](Ring& ring, const AudioBufferList* buffers, CMTime source, CMTime receipt) {
        if (ring.writeIndex.load() - ring.readIndex.load() >= Ring::slotCount) ring.readIndex.fetch_add(1);
        ring.push(buffers, source, receipt);
    };
}

// Buffers beyond the second are ignored instead of refused.
void firstTwoBuffers(SelfTestHooks& hooks) {
    // A local list with room for a second AudioBuffer directly after the first. The count is
    // capped at two, so any third or later buffer is silently left out.
    hooks.push = [](Ring& ring, const AudioBufferList* buffers, CMTime source, CMTime receipt) {
        struct {
            AudioBufferList list;
            AudioBuffer second;
        } firstTwo{};
        const AudioBuffer* given = buffers->mBuffers;
        firstTwo.list.mNumberBuffers = std::min<UInt32>(buffers->mNumberBuffers, 2);
        firstTwo.list.mBuffers[0] = given[0];
        if (firstTwo.list.mNumberBuffers == 2) firstTwo.second = given[1];
        ring.push(&firstTwo.list, source, receipt);
    };
}

// A walk up the parent links that leaves out one of the proof's safeguards.
struct NaiveWalk {
    // Each default reproduces one safeguard; each broken case changes exactly one field.
    bool checksParentStart = true;
    bool rechecks = true;
    bool deepChainProves = false;

    // The candidate and ancestor must both be valid and share a uid, or the walk refuses at once.
    bool operator()(const ProcessIdentity& candidate, const ProcessIdentity& ancestor,
                    const IdentityLookup& lookup) const {
        if (!candidate.valid || !ancestor.valid || candidate.uid != ancestor.uid) return false;
        std::vector<ProcessIdentity> chain;
        ProcessIdentity current = candidate;
        // The walk is bounded at 64 steps. If the ancestor is not reached by then, the
        // deepChainProves setting decides the answer.
        for (int step = 0; step < 64; ++step) {
            chain.push_back(current);
            // Finding the ancestor's pid is not enough: its start time must match exactly, to the
            // microsecond, or the pid may belong to another process.
            if (current.pid == ancestor.pid) {
                if (current.startSeconds != ancestor.startSeconds ||
                    current.startMicroseconds != ancestor.startMicroseconds)
                    return false;
                // Every process seen on the way, the ancestor entry included, is looked up again.
                // Any that has vanished or changed its parent voids the proof.
                if (rechecks) {
                    for (const ProcessIdentity& entry : chain) {
                        const ProcessIdentity again = lookup(entry.pid);
                        if (!again.valid || again.ppid != entry.ppid) return false;
                    }
                }
                return true;
            }
            // A parent pid below 2 means the walk reached the top without meeting the ancestor.
            if (current.ppid < 2) return false;
            const ProcessIdentity parent = lookup(current.ppid);
            // Each parent must still exist and belong to the candidate's uid.
            if (!parent.valid || parent.uid != candidate.uid) return false;
            // A parent that started after its child must be a reused pid. For example, a child
            // started at 100 s with a parent reported at 105 s is refused.
            if (checksParentStart &&
                (parent.startSeconds > current.startSeconds ||
                 (parent.startSeconds == current.startSeconds && parent.startMicroseconds > current.startMicroseconds)))
                return false;
            current = parent;
        }
        return deepChainProves;
    }
};

// Trusts the ancestor's pid, whatever process now has it.
void trustsAncestorPid(SelfTestHooks& hooks) {
    // The recorded ancestor identity is replaced by whatever process holds that pid now. The
    // start-time comparison therefore always matches the current owner of the pid.
    hooks.provenDescendant = [](const ProcessIdentity& candidate, const ProcessIdentity& ancestor,
                                const IdentityLookup& lookup) {
        return provenDescendant(candidate, lookup(ancestor.pid), lookup);
    };
}

// Refuses every candidate, including true descendants.
void neverProves(SelfTestHooks& hooks) {
    hooks.provenDescendant = [](const ProcessIdentity&, const ProcessIdentity&, const IdentityLookup&) {
        return false;
    };
}

// A converter that wraps the real one and changes what it does.
class ConverterWrapper : public SelfTestConverter {
public:
    // The source rate is kept for subclasses, and DropsDriftingPackets uses it for expected
    // stamps. Configuration is then forwarded unchanged.
    void configure(const AudioStreamBasicDescription& source) override {
        rate = source.mSampleRate;
        real->configure(source);
    }
    void accept(const Packet& packet, ChunkSink sink) override {
        // current points at the packet only for the duration of accept. It is never cleared, so
        // chunks produced in finish still see the last accepted packet.
        current = &packet;
        // Every chunk of the real converter is routed through pass; the sink captured by reference
        // lives only while this call runs.
        real->accept(
            packet, [&](const Packet& chunk, const AudioStreamBasicDescription& format) { pass(chunk, format, sink); });
    }
    void finish(ChunkSink sink) override {
        real->finish(
            [&](const Packet& chunk, const AudioStreamBasicDescription& format) { pass(chunk, format, sink); });
    }

protected:
    // Hands a chunk on; by default unchanged.
    virtual void pass(const Packet& chunk, const AudioStreamBasicDescription& format, ChunkSink sink) {
        // The base wrapper is transparent; each subclass overrides only pass, accept or finish.
        sink(chunk, format);
    }

    // Each wrapper owns its own real stereo converter, created when the wrapper is constructed.
    std::unique_ptr<SelfTestConverter> real = makeStereoConverter();
    const Packet* current = nullptr;
    double rate = 0;
};

// makeConverter builds a fresh wrapper each time, so per-wrapper state such as IgnoresDrift's
// counters starts anew with every converter.
template <typename Wrapper>
void wrapConverter(SelfTestHooks& hooks) {
    hooks.makeConverter = [] { return std::make_unique<Wrapper>(); };
}

// Filter state lost at every packet: the first sample of each chunk is disturbed.
class DisturbsChunkStarts : public ConverterWrapper {
    // Edits a copy so that the real converter's chunk is never changed.
    void pass(const Packet& chunk, const AudioStreamBasicDescription& format, ChunkSink sink) override {
        auto copy = std::make_unique<Packet>(chunk);
        float first;
        // memcpy reads the first float of the first buffer at its offset without relying on
        // alignment.
        std::memcpy(&first, copy->data.data() + copy->bufferOffset[0], sizeof first);
        // Maps x to -x + 0.125. For example, 0.5 becomes -0.375 and 0 becomes 0.125, so even a
        // silent start is disturbed.
        first = -first + 0.125f;
        std::memcpy(copy->data.data() + copy->bufferOffset[0], &first, sizeof first);
        sink(*copy, format);
    }
};

// Every chunk stamped with the source stamp of the packet it came from.
class StampsWithPacketStart : public ConverterWrapper {
    void pass(const Packet& chunk, const AudioStreamBasicDescription& format, ChunkSink sink) override {
        auto copy = std::make_unique<Packet>(chunk);
        // When no packet has been accepted yet, current is null and the chunk keeps its own stamp.
        if (current) copy->sourceStamp = current->sourceStamp;
        sink(*copy, format);
    }
};

// The final drain is left out.
class NoFinalDrain : public ConverterWrapper {
    // The real converter's finish is never called, so any audio it still holds never reaches the
    // sink.
    void finish(ChunkSink) override {}
};

// Chunks stamped from the first packet's stamp and the output count: drift is lost.
class IgnoresDrift : public ConverterWrapper {
    void pass(const Packet& chunk, const AudioStreamBasicDescription& format, ChunkSink sink) override {
        // The first chunk's stamp becomes the anchor, and later stamps are derived only from the
        // count of frames emitted.
        if (!started) first = chunk.sourceStamp, started = true;
        auto copy = std::make_unique<Packet>(chunk);
        // The stamp is first + emitted / 48000 s. For example, with first = 10 s and a 480-frame
        // first chunk, the next chunk is stamped 10.01 s whatever the source clock said.
        copy->sourceStamp = CMTimeAdd(first, CMTimeMake(static_cast<std::int64_t>(emitted), 48000));
        emitted += chunk.frames;
        sink(*copy, format);
    }
    bool started = false;
    CMTime first{};
    std::uint64_t emitted = 0;
};

// Chunks carry their source stamp as receipt stamp.
class ReceiptFromSource : public ConverterWrapper {
    void pass(const Packet& chunk, const AudioStreamBasicDescription& format, ChunkSink sink) override {
        auto copy = std::make_unique<Packet>(chunk);
        // The source stamp is copied over the receipt stamp, so the receipt time the chunk carried
        // is lost.
        copy->receiptStamp = copy->sourceStamp;
        sink(*copy, format);
    }
};

// A packet that is not exactly where the previous one ended is dropped.
class DropsDriftingPackets : public ConverterWrapper {
    void accept(const Packet& packet, ChunkSink sink) override {
        // The expected stamp starts invalid, so the first packet is always on time. After that,
        // only an exact match to the previous packet's end passes.
        const bool onTime = !CMTIME_IS_VALID(expected) || CMTimeCompare(packet.sourceStamp, expected) == 0;
        // The expected stamp is advanced by every packet, dropped ones included. For example, a
        // 480-frame packet at 0 s at 48000 Hz expects the next packet at exactly 0.01 s.
        expected = CMTimeAdd(packet.sourceStamp, CMTimeMake(packet.frames, static_cast<CMTimeScale>(rate)));
        if (onTime) ConverterWrapper::accept(packet, sink);
    }
    CMTime expected = kCMTimeInvalid;
};

// Chunks held back and handed on in reverse order at the end.
class ReversesChunks : public ConverterWrapper {
    // Chunks are held instead of handed on, and only the most recent format is remembered.
    void pass(const Packet& chunk, const AudioStreamBasicDescription& format, ChunkSink) override {
        held.push_back(std::make_unique<Packet>(chunk));
        heldFormat = format;
    }
    void finish(ChunkSink sink) override {
        // The real drain runs first and its chunks are held too. Everything is then replayed last
        // to first, all with the final format.
        ConverterWrapper::finish(sink);
        for (auto it = held.rbegin(); it != held.rend(); ++it) sink(**it, heldFormat);
        held.clear();
    }
    std::vector<std::unique_ptr<Packet>> held;
    AudioStreamBasicDescription heldFormat{};
};

// Failures of accept are swallowed.
class SwallowsFailures : public ConverterWrapper {
    void accept(const Packet& packet, ChunkSink sink) override {
        try {
            // Only std::runtime_error is caught, and any chunks the sink already received before
            // the throw are kept.
            ConverterWrapper::accept(packet, sink);
        } catch (const std::runtime_error&) {
        }
    }
};

// Chunks placed where they were received rather than where they were heard.
void placesAtReceipt(SelfTestHooks& hooks) {
    hooks.target = [](Timeline& timeline, CMTime, std::uint32_t frames, CMTime receipt) {
        // The receipt stamp is given to the real target as the source stamp, so placement follows
        // arrival time.
        return timeline.target(receipt, frames, receipt);
    };
}

// The end is the stop marker alone, cutting off audio drained after it.
void endAtMarker(SelfTestHooks& hooks) {
    hooks.end = [](const Timeline& timeline, CMTime stopMarker) {
        // Converts only the stop marker's offset, rounded half away from zero, into the end frame.
        // Frames drained after the marker are cut off.
        return static_cast<std::uint64_t>(timeline.offset(stopMarker, CMTimeRoundingMethod::RoundHalfAwayFromZero));
    };
}

// Sample decoding with one encoding decoded wrongly.
template <UInt32 bits, bool isFloat>
void decodesWrongly(SelfTestHooks& hooks, double (*wrong)(const std::uint8_t*)) {
    // The template arguments pick one encoding by bit depth and float flag. Every other format is
    // decoded by the real sample function.
    hooks.sample = [wrong](const std::uint8_t* address, const AudioStreamBasicDescription& format) {
        const bool floating = (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
        if (format.mBitsPerChannel == bits && floating == isFloat) return wrong(address);
        return sample(address, format);
    };
}

// One broken piece: its test name, the exact fixture name it is run against, the change to the
// hooks, and the sentence that fixture must throw.
struct BrokenCase {
    const char* name;
    const char* fixture;
    std::function<void(SelfTestHooks&)> breakHooks;
    const char* sentence;
};
// The case's name, so that a test is named the same in every build.
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

// Some breakers appear twice under different fixtures, for example wrapsFullScale,
// peakOfTrimmedFrames, NoFinalDrain and placesAtReceipt. Names must stay unique because they
// become the test names.
std::vector<BrokenCase> brokenCases() {
    return {
        {"ExtraKeyOnAvailable", "selected-app metadata", extraKeyOnAvailable, "Selected-app metadata fixture failed."},
        {"NoWindowLimit", "metadata fallback", noWindowLimit, "Metadata fallback fixture failed."},
        {"StartAsDouble", "started record", startAsDouble, "Capture origin envelope self-test failed."},
        {"UnpaddedBase64", "audio record", unpaddedBase64, "Audio timeline envelope self-test failed."},
        {"AlignedStart", "silent audio record", alignedStart, "Silence timeline envelope self-test failed."},
        {"SilenceWithData", "compact silence record", silenceWithData,
         "Compact silent timeline envelope self-test failed."},
        {"SilenceAtZero", "silence position", silenceAtZero, "Silent frame position self-test failed."},
        {"WrappingSilenceBound", "invalid silence", wrappingSilenceBound,
         "Invalid silent timeline rejection self-test failed."},
        {"SignedStartBound", "invalid audio", signedStartBound, "Invalid audio envelope rejection self-test failed."},
        {"AsleepBeforeOffline", "display state", asleepBeforeOffline, "Display-state classification self-test failed."},
        {"WrapsFullScale", "interleaved float conversion", wrapsFullScale,
         "Interleaved float conversion self-test failed."},
        {"PeakOfTrimmedFrames", "interleaved trim", peakOfTrimmedFrames,
         "Whole-stereo-frame trim or retained-only peak self-test failed."},
        {"SwappedStamps", "I/O procedure clocks and PCM", swappedStamps,
         "Core Audio IOProc source/receipt clock and PCM fixture failed."},
        {"PcmOfThePublishedPacket", "I/O procedure clocks and PCM", wrapsFullScale,
         "Core Audio IOProc source/receipt clock and PCM fixture failed."},
        {"IgnoresHostTimeFlag", "missing host clock", ignoresHostTimeFlag,
         "Missing Core Audio host-clock flag fixture failed."},
        {"DeafListener", "changed format", deafListener, "Changed Core Audio format fixture failed."},
        {"NeverProves", "descendant isolation", neverProves,
         "Exact selected process/descendant isolation fixture failed."},
        {"TrustsAncestorPid", "pid reuse", trustsAncestorPid, "PID reuse isolation fixture failed."},
        {"NoParentStartCheck", "newer ancestor",
         [](SelfTestHooks& h) { h.provenDescendant = NaiveWalk{.checksParentStart = false}; },
         "Newer ancestor PID reuse fixture failed."},
        {"NoRecheck", "raced reparenting", [](SelfTestHooks& h) { h.provenDescendant = NaiveWalk{.rechecks = false}; },
         "Raced process reparenting fixture failed."},
        {"DeepChainProves", "cyclic ancestry",
         [](SelfTestHooks& h) { h.provenDescendant = NaiveWalk{.deepChainProves = true}; },
         "Cyclic ancestry bound fixture failed."},
        {"DisturbsChunkStarts", "partition invariance", wrapConverter<DisturbsChunkStarts>,
         "Stateful converter partition-invariance fixture failed."},
        {"StampsWithPacketStart", "partition invariance", wrapConverter<StampsWithPacketStart>,
         "Converted source timeline fixture failed."},
        {"NoFinalDrain", "partition invariance", wrapConverter<NoFinalDrain>, "Resampled fixture duration failed."},
        {"IgnoresDrift", "sub-frame drift", wrapConverter<IgnoresDrift>,
         "Resampling lost cumulative sub-frame source-clock drift."},
        {"ReceiptFromSource", "sub-frame drift", wrapConverter<ReceiptFromSource>,
         "Resampling replaced source receipt-clock evidence."},
        {"DropsDriftingPackets", "sub-frame drift", wrapConverter<DropsDriftingPackets>,
         "Sub-frame drift fixture changed source audio duration."},
        {"ReversesChunks", "converter gap", wrapConverter<ReversesChunks>,
         "Converter tail crossed a confirmed source gap."},
        {"SwallowsFailures", "converter gap", wrapConverter<SwallowsFailures>,
         "Converter accepted a repeated source timestamp."},
        {"NoFinalDrainAfterGap", "converter gap", wrapConverter<NoFinalDrain>,
         "Converter gap/tail duration fixture failed."},
        {"PlacesAtReceipt", "timeline", placesAtReceipt, "Delayed first receipt placement self-test failed."},
        {"PlacesAtReceiptWhenDraining", "stop padding", placesAtReceipt,
         "Delayed final callback changed Stop padding."},
        {"EndAtMarker", "stop padding", endAtMarker, "Final drain tail was truncated to the earlier Stop marker."},
        {"PlanarAsInterleaved", "planar float conversion", planarAsInterleaved, "Planar conversion self-test failed."},
        {"PlanarPeakOfTrimmedFrames", "planar trim", peakOfTrimmedFrames,
         "Planar preroll trim or retained peak self-test failed."},
        {"OverwritingRing", "bounded ring", overwritingRing, "Bounded buffer self-test failed."},
        {"Pcm24WithoutSign", "sample decoding",
         [](SelfTestHooks& h) {
             // The three bytes are assembled without sign extension and scaled by 2^-23. For
             // example, the bytes 00 00 80 give +1.0 where a signed decode gives -1.0.
             decodesWrongly<24, false>(h,
                                       [](const std::uint8_t* a) { return (a[2] << 16 | a[1] << 8 | a[0]) * 0x1p-23; });
         },
         "PCM24 sign extension self-test failed."},
        {"Pcm24WithoutLowByte", "sample decoding",
         [](SelfTestHooks& h) {
             // The top byte is signed but the low byte a[0] is dropped. For example, the bytes 01
             // 00 00 decode to 0 instead of 2^-23.
             decodesWrongly<24, false>(h, [](const std::uint8_t* a) {
                 return (static_cast<std::int8_t>(a[2]) * 65536 | a[1] << 8) * 0x1p-23;
             });
         },
         "PCM24 positive self-test failed."},
        {"Pcm16Unsigned", "sample decoding",
         [](SelfTestHooks& h) {
             // The 16-bit sample is read as unsigned. For example, the bytes FF FF give about 2.0
             // instead of -2^-15.
             decodesWrongly<16, false>(h, [](const std::uint8_t* a) { return (a[0] | a[1] << 8) * 0x1p-15; });
         },
         "PCM16 self-test failed."},
        {"Pcm32AsFloat", "sample decoding",
         [](SelfTestHooks& h) {
             // Reinterprets a 32-bit integer sample's bits as a float instead of scaling the
             // integer.
             decodesWrongly<32, false>(h, [](const std::uint8_t* a) {
                 float value;
                 std::memcpy(&value, a, sizeof value);
                 return static_cast<double>(value);
             });
         },
         "PCM32 self-test failed."},
        {"Float64AsFloat32", "sample decoding",
         [](SelfTestHooks& h) {
             // Reads bytes four to seven of the 64-bit float as a 32-bit float instead of decoding
             // all eight bytes.
             decodesWrongly<64, true>(h, [](const std::uint8_t* a) {
                 float value;
                 std::memcpy(&value, a + 4, sizeof value);
                 return static_cast<double>(value);
             });
         },
         "Float64 self-test failed."},
        {"FirstTwoBuffers", "malformed buffer list", firstTwoBuffers, "Malformed buffer rejection self-test failed."},
    };
}

// Default-constructed hooks are the real pieces, and each breaker starts from them and replaces
// one member. The full run must therefore pass.
TEST(SelfTest, PassesWithTheRealPieces) {
    EXPECT_EQ(outcome([] { runSelfTest(SelfTestHooks{}); }), passed);
}

class BrokenPiece : public testing::TestWithParam<BrokenCase> {};

// Each case breaks one hook and runs only its named fixture, which must fail with exactly the
// case's sentence. The second run checks that the fixture has no fault of its own.
TEST_P(BrokenPiece, FailsItsFixtureWithItsSentence) {
    const BrokenCase& c = GetParam();
    SelfTestHooks hooks;
    c.breakHooks(hooks);
    const SelfTestFixture& fixture = fixtureNamed(c.fixture);
    EXPECT_EQ(outcome([&] { fixture.run(hooks); }), c.sentence);
    // The same fixture passes with the real pieces.
    EXPECT_EQ(outcome([&] { fixture.run(SelfTestHooks{}); }), passed);
}

// Test names come from BrokenCase::name, so they stay the same in every build.
INSTANTIATE_TEST_SUITE_P(SelfTest, BrokenPiece, testing::ValuesIn(brokenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The timeline fixture's sentences, in the order its checks run.
const std::vector<std::string> timelineSentences{
    "Delayed first receipt placement self-test failed.",
    "Contiguous host timestamp self-test failed.",
    "Silent gap host timestamp self-test failed.",
    "Trailing silence host marker self-test failed.",
    "Backward host timestamp was accepted.",
    "Post-request pre-completion audio was trimmed or rebased.",
    "Post-request audio counted as preroll.",
    "Long leading silence was replaced by callback latency.",
    "All-silent recording host marker self-test failed.",
    "Straddling startup buffer trim self-test failed.",
    "Post-trim contiguous audio self-test failed.",
    "Preroll discard count self-test failed.",
    "Fully pre-origin buffer trim self-test failed.",
    "Fully discarded preroll rebased the first valid sample.",
    "Fully pre-origin discard count self-test failed.",
    "Backward preroll after valid audio was hidden.",
    "Repeated discarded preroll was hidden.",
    "Single-frame preroll trim self-test failed.",
    "Repeated one-frame preroll hid within frame-rounding tolerance.",
    "Sub-frame backward preroll hid within frame-rounding tolerance.",
    "Fractional pre-origin trim did not round toward full pre-origin frames.",
    "Fractional preroll accounting self-test failed.",
    "Fractional fully-before-origin sample was retained.",
    "Exact preroll bound was rejected.",
    "Excessive preroll was accepted.",
    "One-frame boundary tolerance self-test failed.",
    "Two-frame real gap was rounded away.",
    "Two-frame overlap was accepted.",
    "Ahead-of-receipt timestamp was accepted.",
    "Invalid host timestamp was accepted.",
    "Invalid receipt timestamp was accepted.",
    "Invalid session origin was accepted.",
    "Invalid stop marker was accepted.",
    "Exact maximum recording boundary was rejected.",
    "Maximum stop marker self-test failed.",
    "Packet beyond maximum timeline was accepted.",
    "Timestamp beyond maximum timeline was accepted.",
    "Stop padding beyond maximum timeline was accepted.",
    "Pre-origin stop marker was accepted.",
};

// Breaks one call of the timeline (counting target and end calls together): a
// refused chunk or stop marker is accepted and an accepted one is misplaced, or
// (countOnly) the call adds one frame to the discarded count.
struct TimelineSabotage {
    // breakAt -1 matches no call. calls counts target and end calls together, from 0, across one
    // whole fixture run.
    int breakAt = -1;
    bool countOnly = false;
    int calls = 0;
};

// The sabotage state is shared through a shared_ptr, so every copy of these hooks increments the
// same counter and the test can read the total afterwards.
SelfTestHooks sabotagedTimeline(const std::shared_ptr<TimelineSabotage>& sabotage) {
    SelfTestHooks hooks;
    hooks.target = [sabotage](Timeline& timeline, CMTime source, std::uint32_t frames, CMTime receipt) {
        // The post-increment counts every call, including those that pass through unchanged.
        if (sabotage->calls++ != sabotage->breakAt) return timeline.target(source, frames, receipt);
        // In countOnly mode the real placement is kept and the discarded-frame count gains one, so
        // only the accounting is wrong.
        if (sabotage->countOnly) {
            const Timeline::Placement placement = timeline.target(source, frames, receipt);
            ++timeline.discardedPreStartFrames;
            return placement;
        }
        // An accepted chunk is shifted seven frames late. A refused chunk is turned into an
        // acceptance at a fixed wrong frame.
        try {
            const Timeline::Placement placement = timeline.target(source, frames, receipt);
            return Timeline::Placement{placement.startFrame + 7, placement.trimmedFrames};
        } catch (const std::runtime_error&) {
            return Timeline::Placement{12345, 0};
        }
    };
    hooks.end = [sabotage](const Timeline& timeline, CMTime stopMarker) -> std::uint64_t {
        // In countOnly mode end is still counted but never altered; otherwise a result is shifted
        // by seven and a refusal becomes a fixed frame.
        if (sabotage->calls++ != sabotage->breakAt || sabotage->countOnly) return timeline.end(stopMarker);
        try {
            return timeline.end(stopMarker) + 7;
        } catch (const std::runtime_error&) {
            return 12345;
        }
    };
    return hooks;
}

// Every sentence of the timeline fixture is reachable, in order of the calls that
// reach it; the four bad-time sentences once for each of the nine bad times (the
// host-timestamp one also for the two bad packet durations).
TEST(SelfTestTimeline, EachCheckFailsWithItsOwnSentenceInOrder) {
    // The clean run must pass, and it yields the number of calls the loop below can break.
    const SelfTestFixture& timeline = fixtureNamed("timeline");
    auto clean = std::make_shared<TimelineSabotage>();
    ASSERT_EQ(outcome([&] { timeline.run(sabotagedTimeline(clean)); }), passed);
    const int calls = clean->calls;

    std::set<std::string> reached;
    std::map<std::string, int> brokenCallsPerSentence;
    // Each mode runs its own pass over every call index. lastIndex restarts at 0 for each mode
    // because the order check applies within a mode.
    for (const bool countOnly : {false, true}) {
        std::ptrdiff_t lastIndex = 0;
        for (int breakAt = 0; breakAt < calls; ++breakAt) {
            auto sabotage = std::make_shared<TimelineSabotage>(TimelineSabotage{breakAt, countOnly});
            const std::string sentence = outcome([&] { timeline.run(sabotagedTimeline(sabotage)); });
            // Breaking some calls changes nothing the fixture checks, so those runs pass and are
            // skipped.
            if (sentence == passed) continue;
            const auto found = std::find(timelineSentences.begin(), timelineSentences.end(), sentence);
            // A misplaced chunk may instead make a later, correct call fail with the
            // timeline's own sentence.
            if (found == timelineSentences.end()) continue;
            // Within one mode, later calls must never reach an earlier sentence than earlier calls
            // did.
            EXPECT_GE(found - timelineSentences.begin(), lastIndex) << "call " << breakAt << ": " << sentence;
            lastIndex = found - timelineSentences.begin();
            reached.insert(sentence);
            // Only the misplacement mode is counted per sentence, because the expected counts
            // below concern refusals turned into acceptances.
            if (!countOnly) ++brokenCallsPerSentence[sentence];
        }
    }
    for (const std::string& sentence : timelineSentences) EXPECT_TRUE(reached.count(sentence)) << sentence;
    // Nine bad times plus two bad packet durations reach the host-timestamp sentence; each of the
    // other three bad-time sentences is reached nine times.
    EXPECT_EQ(brokenCallsPerSentence["Invalid host timestamp was accepted."], 9 + 2);
    EXPECT_EQ(brokenCallsPerSentence["Invalid receipt timestamp was accepted."], 9);
    EXPECT_EQ(brokenCallsPerSentence["Invalid session origin was accepted."], 9);
    EXPECT_EQ(brokenCallsPerSentence["Invalid stop marker was accepted."], 9);
}

// Records the name of every hook called, in order.
template <typename R, typename... A>
void trace(std::function<R(A...)>& hook, const char* name, std::vector<std::string>& calls) {
    // The previous hook is captured by copy and called after the name is logged. The log vector is
    // captured by reference and must outlive the hooks.
    hook = [inner = hook, name, &calls](A... arguments) -> R {
        calls.push_back(name);
        return inner(std::forward<A>(arguments)...);
    };
}

// Tracing has to come after breakHooks, so that the broken hook is the one wrapped. A hook missing
// from this list would go unrecorded.
void traceAll(SelfTestHooks& hooks, std::vector<std::string>& calls) {
    trace(hooks.classifyMeetingWindows, "classifyMeetingWindows", calls);
    trace(hooks.startedEvent, "startedEvent", calls);
    trace(hooks.audioEvent, "audioEvent", calls);
    trace(hooks.silenceEvent, "silenceEvent", calls);
    trace(hooks.displayState, "displayState", calls);
    trace(hooks.pcm16, "pcm16", calls);
    trace(hooks.sample, "sample", calls);
    trace(hooks.captureIO, "captureIO", calls);
    trace(hooks.audioChanged, "audioChanged", calls);
    trace(hooks.push, "push", calls);
    trace(hooks.provenDescendant, "provenDescendant", calls);
    trace(hooks.makeConverter, "makeConverter", calls);
    trace(hooks.target, "target", calls);
    trace(hooks.end, "end", calls);
}

// With any one piece broken, the whole run fails with the sentence of the first
// fixture that catches it and calls nothing after that check: its calls are
// exactly those of the fixtures run one by one up to the failing one, and a prefix
// of a passing run's.
TEST(SelfTestRun, FirstFailingCheckEndsTheRun) {
    // The passing run's full call sequence is the reference for every broken case.
    std::vector<std::string> passingCalls;
    {
        SelfTestHooks hooks;
        traceAll(hooks, passingCalls);
        ASSERT_EQ(outcome([&] { runSelfTest(hooks); }), passed);
    }
    // For each case, the fixtures are first run one by one in selfTestFixtures() order, stopping
    // at the first failure.
    for (const BrokenCase& c : brokenCases()) {
        std::vector<std::string> oneByOne;
        std::string firstFailure = passed;
        {
            SelfTestHooks hooks;
            c.breakHooks(hooks);
            traceAll(hooks, oneByOne);
            for (const SelfTestFixture& fixture : selfTestFixtures()) {
                firstFailure = outcome([&] { fixture.run(hooks); });
                if (firstFailure != passed) break;
            }
        }
        // Fresh hooks and a fresh log, so the whole-run trace is not mixed with the one-by-one
        // trace.
        std::vector<std::string> calls;
        SelfTestHooks hooks;
        c.breakHooks(hooks);
        traceAll(hooks, calls);
        EXPECT_NE(firstFailure, passed) << c.name;
        // The whole run must fail with the same sentence as the first failing fixture and make
        // exactly the same calls.
        EXPECT_EQ(outcome([&] { runSelfTest(hooks); }), firstFailure) << c.name;
        EXPECT_TRUE(calls == oneByOne) << c.name;
        // The size check comes before std::equal, so the prefix comparison never reads past the
        // end of passingCalls.
        ASSERT_LE(calls.size(), passingCalls.size()) << c.name;
        EXPECT_TRUE(std::equal(calls.begin(), calls.end(), passingCalls.begin())) << c.name;
    }
}

}  // namespace
