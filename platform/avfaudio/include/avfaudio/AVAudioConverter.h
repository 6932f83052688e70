#pragma once
// AVFAudio's audio converter: turns PCM buffers of one format into another, pulling
// its input through a block.
//
// What this converter does:
// - Input and output: 16-bit signed integer or 32-bit float PCM, interleaved or not,
//   of any channel counts. An integer sample is a float scaled by 32768; a float made
//   integer is scaled, rounded and clamped (avfaudio/PCMSample.h).
// - Channels are mapped the platform's default way: mono to any count gives the same
//   samples in every channel; any count to mono the average of all channels; otherwise
//   the first channels in order, with silence in the channels the input lacks.
// - Sample-rate conversion runs on AudioToolbox's converter (libsoxr): its output is
//   aligned with its input and does not depend on how the input is divided into
//   buffers, and once the input block has reported the end of the stream the tail is
//   flushed so that N input frames give exactly round(N x output rate / input rate)
//   output frames in all. The resampler has no priming latency to hide, so the prime
//   methods all give this same output.
// - convert() fills the output buffer from its start. It asks the block for input
//   whenever it has none left; the block may return more frames than asked for (the
//   rest is kept for later). The block's statuses:
//     haveData   with a buffer of the input format (an empty one counts as noDataNow);
//     noDataNow  nothing for now: convert() returns inputRanDry with what it made,
//                and the next call goes on where this one stopped;
//     endOfStream the stream has ended: the tail is flushed, and convert() returns
//                endOfStream once everything is out (possibly with the last frames).
//   A full output buffer returns haveData. After endOfStream the converter gives
//   nothing until reset().
// - Failures of the converter below (on the simulated Mac, the faults that
//   audiotoolbox.json names for "new" and "fill") and input buffers of another format
//   give the error status with an AVAudioError; a converter that cannot be made below
//   is absent.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <avfaudio/AVAudioError.h>
#include <avfaudio/AVAudioFormat.h>
#include <avfaudio/AVAudioPCMBuffer.h>

struct OpaqueAudioConverter;

namespace avfaudio {

enum class AVAudioConverterInputStatus { haveData = 0, noDataNow = 1, endOfStream = 2 };
enum class AVAudioConverterOutputStatus { haveData = 0, inputRanDry = 1, endOfStream = 2, error = 3 };
enum class AVAudioConverterPrimeMethod { pre = 0, normal = 1, none = 2 };

// Asked for about `inNumberOfPackets` frames: sets *outStatus and returns a buffer
// (haveData) or nothing.
using AVAudioConverterInputBlock = std::function<std::shared_ptr<AVAudioPCMBuffer>(
    AVAudioPacketCount inNumberOfPackets, AVAudioConverterInputStatus* outStatus)>;

class AVAudioConverter {
public:
    // Absent when the converter cannot be made (a format of another sample type, or a
    // converter below that cannot be made).
    static std::unique_ptr<AVAudioConverter> make(const AVAudioFormat& fromFormat, const AVAudioFormat& toFormat);
    ~AVAudioConverter();
    AVAudioConverter(const AVAudioConverter&) = delete;
    AVAudioConverter& operator=(const AVAudioConverter&) = delete;

    const AVAudioFormat& inputFormat() const { return inputFormat_; }
    const AVAudioFormat& outputFormat() const { return outputFormat_; }
    AVAudioConverterPrimeMethod primeMethod() const { return primeMethod_; }
    void setPrimeMethod(AVAudioConverterPrimeMethod method) { primeMethod_ = method; }

    // Fills `outputBuffer` (of the output format) from its first frame and sets its
    // frame length. On the error status *outError (when given) holds the error.
    AVAudioConverterOutputStatus convert(AVAudioPCMBuffer& outputBuffer, std::optional<AVAudioError>* outError,
                                         const AVAudioConverterInputBlock& inputBlock);

    // Forgets the stream: input kept, filter state and the end of the stream.
    void reset();

private:
    AVAudioConverter(const AVAudioFormat& inputFormat, const AVAudioFormat& outputFormat, OpaqueAudioConverter* below);
    struct Fill;

    AVAudioFormat inputFormat_;
    AVAudioFormat outputFormat_;
    AVAudioConverterPrimeMethod primeMethod_ = AVAudioConverterPrimeMethod::normal;
    OpaqueAudioConverter* below_;  // float32 interleaved, output channel count
    // Input taken from the block and not yet handed below: float32 interleaved in the
    // output's channel count, from `stagedFrom_` on (in samples).
    std::vector<float> staged_;
    std::size_t stagedFrom_ = 0;
    bool endOfStream_ = false;  // the block reported the end of the stream
    std::vector<float> unstaged_;  // what below made, for an output it cannot fill itself
};

}  // namespace avfaudio
