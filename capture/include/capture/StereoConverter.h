#pragma once
// Turns source packets of any accepted stereo format and rate into 48 kHz
// interleaved float32 chunks, each stamped with the exact source time of its
// first frame. A segment (one run of the resampler) lasts while the packets follow
// each other within a frame; at a real gap it is drained, its length checked, and
// the resampler reset, so no filter state crosses the gap.

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>

#include <audiotoolbox/AudioConverter.h>
#include <coreaudio/CoreAudioTypes.h>
#include <coremedia/CMTime.h>

#include <capture/Packet.h>
#include <capture/Timebase.h>

namespace capture {

// A borrowed callable that takes each finished chunk: (output packet, output format).
// It must use the chunk before returning (the packet is reused); it may fail.
class ChunkSink {
public:
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, ChunkSink> &&
                 std::invocable<F&, const Packet&, const AudioStreamBasicDescription&>)
    ChunkSink(F&& sink) noexcept  // implicit, like a reference to a function
        : object(const_cast<void*>(static_cast<const void*>(std::addressof(sink)))),
          call([](void* target, const Packet& chunk, const AudioStreamBasicDescription& format) {
              (*static_cast<std::remove_reference_t<F>*>(target))(chunk, format);
          }) {}

    void operator()(const Packet& chunk, const AudioStreamBasicDescription& format) const {
        call(object, chunk, format);
    }

private:
    void* object;
    void (*call)(void*, const Packet&, const AudioStreamBasicDescription&);
};

class StereoConverter {
public:
    static constexpr double outputRate = outputSampleRate;
    static constexpr std::uint32_t stagingFrames = 16384;   // largest source packet
    static constexpr std::uint32_t fillFrames = 8192;       // output frames per converter fill
    static constexpr int maxPasses = 64;                    // fills per pump
    static constexpr std::uint32_t historySize = 1024;      // source packets of pending time
    // The input procedure's "no more input for now" status.
    static constexpr OSStatus noMoreInputForNow = static_cast<OSStatus>(fourCharCode("smni"));

    struct Cursor {
        const float* data = nullptr;  // staged interleaved stereo float32 frames
        std::uint32_t frames = 0;
        std::uint32_t consumed = 0;
        bool final = false;  // no more input: the converter flushes its tail
    };

    struct HistoryEntry {
        std::int64_t sourceStart = 0;  // source frame positions in the segment
        std::int64_t sourceEnd = 0;
        CMTime sourceStamp{};
        CMTime receiptStamp{};
    };

    StereoConverter();
    ~StereoConverter();
    StereoConverter(const StereoConverter&) = delete;
    StereoConverter& operator=(const StereoConverter&) = delete;

    // Accepts the source format (stereo, an integral rate) and creates the converter.
    // Call once, before accept.
    void configure(const AudioStreamBasicDescription& source);
    // The source rate as an integer (R), once configured.
    std::int32_t integralSourceRate() const { return sourceRate; }
    // Converts one source packet; every finished chunk goes to the sink.
    void accept(const Packet& packet, ChunkSink sink);
    // Ends the open segment, if any: drains the converter's tail into the sink,
    // checks the segment's length and resets the converter.
    void finish(ChunkSink sink);

private:
    void pump(Cursor& cursor, ChunkSink sink);
    static OSStatus provide(AudioConverterRef converter, UInt32* packets, AudioBufferList* data,
                            AudioStreamPacketDescription** descriptions, void* user);

    AudioConverterRef converter = nullptr;
    AudioStreamBasicDescription sourceFormat{};
    AudioStreamBasicDescription outputFormat{};
    std::int32_t sourceRate = 0;  // R: the source rate as an integer, timescale of source frame counts
    alignas(16) std::array<float, std::size_t{stagingFrames} * 2> staging{};
    Packet output{};
    std::uint64_t sourceFramesFed = 0;
    std::uint64_t outputFramesEmitted = 0;
    CMTime segmentStart{};
    CMTime expectedNext{};
    std::array<HistoryEntry, historySize> history{};
    std::uint64_t historyRead = 0;
    std::uint64_t historyWrite = 0;
    Cursor* activeCursor = nullptr;  // the cursor of the pump under way, for provide
};

}  // namespace capture
