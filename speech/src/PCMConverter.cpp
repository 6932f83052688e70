// PCM conversion with exact timestamps (see PCMConverter.h).

#include <speech/PCMConverter.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace speech {

namespace {

using avfaudio::AVAudioCommonFormat;
using avfaudio::AVAudioConverter;
using avfaudio::AVAudioConverterInputStatus;
using avfaudio::AVAudioConverterOutputStatus;
using avfaudio::AVAudioFormat;
using avfaudio::AVAudioFrameCount;
using avfaudio::AVAudioPCMBuffer;

// Packets carry little-endian samples, copied as they are into native ones.
static_assert(std::endian::native == std::endian::little);

[[noreturn]] void fail(std::string_view sentence) { throw SpeechFailure{std::string(sentence)}; }

// System audio and microphone each have their own timestamp-continuity tolerance in milliseconds.
double toleranceMs(Source source) {
    return source == Source::systemAudio ? systemAudioToleranceMs : microphoneToleranceMs;
}

}  // namespace

PCMConverter::PCMConverter(AVAudioFormat outputFormat) : outputFormat_(std::move(outputFormat)) {}

// A packet may not start earlier than the previous input's end minus the tolerance. One that
// starts later than the tolerance allows, or that changes channel count or sample rate, ends the
// current segment: the old converter is drained with end of input, and a new segment starts at
// this packet's time. The drained pieces come before this packet's pieces.
std::vector<ConvertedPiece> PCMConverter::convert(const AudioPacket& packet) {
    const double tolerance = toleranceMs(packet.source);
    // The overlap check runs even when the format changes, and compares against the previous
    // segment's end.
    if (nextInputMs_ && packet.startMs < *nextInputMs_ - tolerance) fail(overlappingAudioSentence);

    std::vector<ConvertedPiece> pieces;
    if (!converter_) {
        startSegment(packet);
    } else if (!nextInputMs_ || std::abs(packet.startMs - *nextInputMs_) > tolerance ||
               channelCount_ != packet.channels || inputSampleRate_ != packet.sampleRate) {
        pieces = pump(*converter_, nullptr, true);
        converter_.reset();
        startSegment(packet);
    }

    // Zero frames, or more than UINT32_MAX, cannot fit a buffer and fail as an allocation failure.
    const std::int64_t frames = packet.frames();
    const std::shared_ptr<AVAudioPCMBuffer> buffer =
        frames > 0 && frames <= std::int64_t{UINT32_MAX}
            ? AVAudioPCMBuffer::make(converter_->inputFormat(), static_cast<AVAudioFrameCount>(frames))
            : nullptr;
    if (!buffer) fail(inputAllocationSentence);
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(frames));
    void* data = buffer->mutableAudioBufferList()->mBuffers[0].mData;
    if (data == nullptr) fail(inputAllocationSentence);
    // Copies frames × channels × 2 bytes, the same size the packet's frame check enforced.
    std::memcpy(data, packet.data.data(), static_cast<std::size_t>(frames) * packet.channels * 2);

    inputFrames_ += frames;
    std::vector<ConvertedPiece> fed = pump(*converter_, buffer, false);
    pieces.insert(pieces.end(), std::make_move_iterator(fed.begin()), std::make_move_iterator(fed.end()));
    // From the segment's origin each time, so that rounding never accumulates.
    nextInputMs_ = originMs_ + static_cast<double>(inputFrames_) / packet.sampleRate * 1000.0;
    return pieces;
}

// Builds an interleaved 16-bit converter for the packet's rate and channels, then resets both
// frame counters. Input and output times then count from this packet's startMs.
void PCMConverter::startSegment(const AudioPacket& packet) {
    const auto inputFormat = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, packet.sampleRate,
                                                 static_cast<avfaudio::AVAudioChannelCount>(packet.channels), true);
    std::unique_ptr<AVAudioConverter> converter = inputFormat ? AVAudioConverter::make(*inputFormat, outputFormat_) : nullptr;
    if (!converter) fail(converterCreationSentence);
    converter->setPrimeMethod(avfaudio::AVAudioConverterPrimeMethod::none);

    converter_ = std::move(converter);
    channelCount_ = packet.channels;
    inputSampleRate_ = packet.sampleRate;
    originMs_ = packet.startMs;
    // System audio starts on an exact frame of the recording's 48 kHz clock, which the
    // timeline checks guarantee startMs lies within noise of.
    originTime_ = packet.source == Source::systemAudio
                      ? CMTimeMake(std::llround(packet.startMs * 48.0), recordingFrameTimescale)
                      : CMTimeMakeWithSeconds(packet.startMs / 1000.0, recordingFrameTimescale);
    outputFrames_ = 0;
    inputFrames_ = 0;
}

// Runs the converter until it asks for more input or reports end of stream, with at most
// maxPumpPasses passes, each filling a fresh buffer of maxPieceFrames. The input block hands over
// the one buffer once. After that it reports no data now, or end of stream when endOfInput is set,
// which draws out the converter's remaining frames. The handed-over buffer sits behind a shared,
// locked holder that the block captures.
std::vector<ConvertedPiece> PCMConverter::pump(AVAudioConverter& converter, std::shared_ptr<AVAudioPCMBuffer> input,
                                               bool endOfInput) {
    auto pending = std::make_shared<ConverterInput>();
    pending->buffer = std::move(input);
    const auto provide = [pending, endOfInput](avfaudio::AVAudioPacketCount, AVAudioConverterInputStatus* status) {
        std::lock_guard lock(pending->lock);
        if (pending->buffer) {
            *status = AVAudioConverterInputStatus::haveData;
            return std::exchange(pending->buffer, nullptr);
        }
        *status = endOfInput ? AVAudioConverterInputStatus::endOfStream : AVAudioConverterInputStatus::noDataNow;
        return std::shared_ptr<AVAudioPCMBuffer>();
    };

    const double outputRate = outputFormat_.sampleRate();
    const auto outputTimescale = static_cast<CMTimeScale>(outputRate);
    std::vector<ConvertedPiece> pieces;
    for (int pass = 0; pass < maxPumpPasses; ++pass) {
        std::shared_ptr<AVAudioPCMBuffer> output = AVAudioPCMBuffer::make(outputFormat_, maxPieceFrames);
        if (!output) fail(outputAllocationSentence);
        std::optional<avfaudio::AVAudioError> error;
        const AVAudioConverterOutputStatus status = converter.convert(*output, &error, provide);
        if (error) throw *error;
        if (status == AVAudioConverterOutputStatus::error) fail(conversionFailedSentence);

        // On the final drain, output is trimmed so the segment's total matches its input length at
        // the output rate. For example, 4800 input frames at 48000 Hz into 16000 Hz allow
        // llround(1600) frames in all; anything beyond is dropped.
        if (endOfInput) {
            // A segment never yields more than its input's exact duration at the output rate.
            const auto expected = static_cast<std::int64_t>(
                std::llround(static_cast<double>(inputFrames_) * outputRate / converter.inputFormat().sampleRate()));
            const std::int64_t allowed =
                std::max<std::int64_t>(0, std::min<std::int64_t>(output->frameLength(), expected - outputFrames_));
            output->setFrameLength(static_cast<AVAudioFrameCount>(allowed));
        }
        if (output->frameLength() > 0) {
            // Each piece starts at the segment origin plus the frames already emitted at the
            // output rate, so consecutive pieces abut exactly.
            const CMTime start = CMTimeAdd(originTime_, CMTimeMake(outputFrames_, outputTimescale));
            outputFrames_ += output->frameLength();
            pieces.push_back({std::move(output), start});
        }
        if (status == AVAudioConverterOutputStatus::inputRanDry || status == AVAudioConverterOutputStatus::endOfStream)
            return pieces;
    }
    // Running through every allowed pass without the converter running dry fails instead of
    // looping on.
    fail(conversionWorkLimitSentence);
}

// Drains the last segment at end of input. A later convert starts a fresh segment, but still
// checks overlap against the old nextInputMs_.
std::vector<ConvertedPiece> PCMConverter::flush() {
    if (!converter_) return {};
    std::vector<ConvertedPiece> pieces = pump(*converter_, nullptr, true);
    converter_.reset();
    return pieces;
}

}  // namespace speech
