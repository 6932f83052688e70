#pragma once
// Conversion of a source's validated PCM16 packets into the analyzer's format, each
// converted piece with its exact start on the recording timeline.
//
// Inside a segment (contiguous packets of one format) output times are counted in
// output frames from one exact origin, so they never drift; a discontinuity beyond
// the source's tolerance or a format change drains the segment and starts a new one
// at the new packet's own start.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <avfaudio/AVAudioConverter.h>
#include <avfaudio/AVAudioFormat.h>
#include <avfaudio/AVAudioPCMBuffer.h>
#include <coremedia/CMTime.h>
#include <speech/AudioPacket.h>

namespace speech {

inline constexpr std::string_view overlappingAudioSentence = "Overlapping or out-of-order speech audio was rejected.";
inline constexpr std::string_view converterCreationSentence = "Could not create the on-device speech audio converter.";
inline constexpr std::string_view inputAllocationSentence = "Could not allocate speech input audio.";
inline constexpr std::string_view outputAllocationSentence = "Could not allocate converted speech audio.";
inline constexpr std::string_view conversionFailedSentence = "Speech audio conversion failed.";
inline constexpr std::string_view conversionWorkLimitSentence =
    "Speech audio conversion exceeded its bounded work limit.";

// How far a packet's start may lie from where its source's previous packet ended and
// still continue the segment, in milliseconds: system audio keeps an exact 48 kHz
// frame clock (only floating-point noise is tolerated); the microphone jitters.
inline constexpr double systemAudioToleranceMs = 1e-6;
inline constexpr double microphoneToleranceMs = 1.1;

// The frames of one converted piece at most, and the passes of one pump at most.
inline constexpr avfaudio::AVAudioFrameCount maxPieceFrames = 8192;
inline constexpr int maxPumpPasses = 64;

// Timescale of the recording's 48 kHz frame clock.
inline constexpr CMTimeScale recordingFrameTimescale = 48000;

// One converted buffer (1 to maxPieceFrames frames of the output format) and its start.
struct ConvertedPiece {
    std::shared_ptr<avfaudio::AVAudioPCMBuffer> buffer;
    CMTime startTime;
};

// The one input buffer a converter's input callback may take, once.
struct ConverterInput {
    std::mutex lock;
    std::shared_ptr<avfaudio::AVAudioPCMBuffer> buffer;
};

// Used by one thread at a time. Every failure is thrown: a SpeechFailure with one of
// the sentences above, or the converter's own avfaudio::AVAudioError.
class PCMConverter {
public:
    explicit PCMConverter(avfaudio::AVAudioFormat outputFormat);

    // The pieces that became ready: a drained segment's tail first when this packet
    // starts a new segment, then this packet's. An overlapping packet changes nothing.
    std::vector<ConvertedPiece> convert(const AudioPacket& packet);
    // Drains the current segment (none: no pieces) and returns to no segment; the next
    // packet is still checked for overlap and starts a segment at its own start.
    std::vector<ConvertedPiece> flush();
    // Runs `converter` over `input` (or none) into pieces, ending the stream when
    // `endOfInput` is set: at most maxPumpPasses passes of at most maxPieceFrames.
    std::vector<ConvertedPiece> pump(avfaudio::AVAudioConverter& converter,
                                     std::shared_ptr<avfaudio::AVAudioPCMBuffer> input, bool endOfInput);

    const avfaudio::AVAudioFormat& outputFormat() const { return outputFormat_; }

private:
    void startSegment(const AudioPacket& packet);

    avfaudio::AVAudioFormat outputFormat_;
    std::unique_ptr<avfaudio::AVAudioConverter> converter_;
    std::optional<int> channelCount_;
    std::optional<int> inputSampleRate_;
    std::optional<double> nextInputMs_;
    double originMs_ = 0;
    CMTime originTime_ = kCMTimeZero;
    std::int64_t outputFrames_ = 0;
    std::int64_t inputFrames_ = 0;
};

}  // namespace speech
