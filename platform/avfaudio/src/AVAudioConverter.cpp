// The audio converter: sample formats and down-mixing here, sample-rate conversion
// by AudioToolbox's converter below (see AVAudioConverter.h).

#include <avfaudio/AVAudioConverter.h>

#include <algorithm>
#include <cstring>

#include <audiotoolbox/AudioConverter.h>

namespace avfaudio {

namespace {

// What the input procedure answers below when the block has nothing for now; not a
// status any layer reports.
constexpr OSStatus noDataNowStatus = static_cast<OSStatus>(fourCharCode("ndn!"));

AudioStreamBasicDescription interleavedFloat(double sampleRate, UInt32 channels) {
    return AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, channels, true)->streamDescription();
}

bool convertible(const AVAudioFormat& from, const AVAudioFormat& to) {
    const bool sampleTypes = (from.commonFormat() == AVAudioCommonFormat::pcmFormatInt16 ||
                              from.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32) &&
                             to.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32;
    const bool channels =
        from.channelCount() == to.channelCount() || (from.channelCount() == 2 && to.channelCount() == 1);
    return sampleTypes && channels;
}

// Sample `frame` of `channel` as a float in [-1, 1).
template <typename Sample>
float sampleAt(Sample* const* channels, std::size_t stride, std::size_t channel, std::size_t frame) {
    if constexpr (std::is_same_v<Sample, float>)
        return channels[channel][frame * stride];
    else
        return static_cast<float>(channels[channel][frame * stride]) * (1.0f / 32768.0f);
}

// Appends `frames` frames of `buffer` to `out` as interleaved floats of `outChannels`
// channels: the same channels, or the average of two.
template <typename Sample>
void stage(Sample* const* channels, std::size_t stride, std::size_t inChannels, std::size_t outChannels,
           std::size_t frames, std::vector<float>& out) {
    const std::size_t from = out.size();
    out.resize(from + frames * outChannels);
    float* target = out.data() + from;
    if (inChannels == 2 && outChannels == 1) {
        for (std::size_t frame = 0; frame < frames; ++frame)
            target[frame] = 0.5f * (sampleAt(channels, stride, 0, frame) + sampleAt(channels, stride, 1, frame));
        return;
    }
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (std::size_t channel = 0; channel < outChannels; ++channel)
            target[frame * outChannels + channel] = sampleAt(channels, stride, channel, frame);
}

}  // namespace

// What one convert() call hands its input procedure.
struct AVAudioConverter::Fill {
    AVAudioConverter& converter;
    const AVAudioConverterInputBlock& block;

    static OSStatus provide(AudioConverterRef, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                            AudioStreamPacketDescription**, void* user) {
        auto& fill = *static_cast<Fill*>(user);
        AVAudioConverter& self = fill.converter;
        const std::size_t channels = self.outputFormat_.channelCount();
        const UInt32 wanted = *ioNumberDataPackets;
        *ioNumberDataPackets = 0;
        ioData->mBuffers[0].mData = nullptr;
        ioData->mBuffers[0].mDataByteSize = 0;
        if (self.stagedFrom_ == self.staged_.size()) {
            self.staged_.clear();
            self.stagedFrom_ = 0;
            if (self.endOfStream_) return noErr;
            auto status = AVAudioConverterInputStatus::noDataNow;
            const std::shared_ptr<AVAudioPCMBuffer> buffer = fill.block(wanted, &status);
            if (status == AVAudioConverterInputStatus::endOfStream) {
                self.endOfStream_ = true;
                return noErr;
            }
            if (status != AVAudioConverterInputStatus::haveData) return noDataNowStatus;
            if (!buffer) return kAudioConverterErr_UnspecifiedError;
            if (!(buffer->format() == self.inputFormat_)) return kAudioConverterErr_FormatNotSupported;
            if (buffer->frameLength() == 0) return noDataNowStatus;
            const std::size_t inChannels = self.inputFormat_.channelCount();
            if (const auto ints = buffer->int16ChannelData())
                stage(ints, buffer->stride(), inChannels, channels, buffer->frameLength(), self.staged_);
            else
                stage(buffer->floatChannelData(), buffer->stride(), inChannels, channels, buffer->frameLength(),
                      self.staged_);
        }
        const std::size_t frames = std::min<std::size_t>(wanted, (self.staged_.size() - self.stagedFrom_) / channels);
        ioData->mBuffers[0].mNumberChannels = static_cast<UInt32>(channels);
        ioData->mBuffers[0].mData = self.staged_.data() + self.stagedFrom_;
        ioData->mBuffers[0].mDataByteSize = static_cast<UInt32>(frames * channels * sizeof(float));
        self.stagedFrom_ += frames * channels;
        *ioNumberDataPackets = static_cast<UInt32>(frames);
        return noErr;
    }
};

std::unique_ptr<AVAudioConverter> AVAudioConverter::make(const AVAudioFormat& fromFormat, const AVAudioFormat& toFormat) {
    if (!convertible(fromFormat, toFormat)) return nullptr;
    const AudioStreamBasicDescription input = interleavedFloat(fromFormat.sampleRate(), toFormat.channelCount());
    const AudioStreamBasicDescription output = interleavedFloat(toFormat.sampleRate(), toFormat.channelCount());
    AudioConverterRef below = nullptr;
    if (AudioConverterNew(&input, &output, &below) != noErr) return nullptr;
    return std::unique_ptr<AVAudioConverter>(new AVAudioConverter(fromFormat, toFormat, below));
}

AVAudioConverter::AVAudioConverter(const AVAudioFormat& inputFormat, const AVAudioFormat& outputFormat,
                                   OpaqueAudioConverter* below)
    : inputFormat_(inputFormat), outputFormat_(outputFormat), below_(below) {}

AVAudioConverter::~AVAudioConverter() { AudioConverterDispose(below_); }

void AVAudioConverter::reset() {
    AudioConverterReset(below_);
    staged_.clear();
    stagedFrom_ = 0;
    endOfStream_ = false;
}

AVAudioConverterOutputStatus AVAudioConverter::convert(AVAudioPCMBuffer& outputBuffer,
                                                       std::optional<AVAudioError>* outError,
                                                       const AVAudioConverterInputBlock& inputBlock) {
    auto failed = [&](OSStatus status) {
        if (outError) outError->emplace(status);
        return AVAudioConverterOutputStatus::error;
    };
    outputBuffer.setFrameLength(0);
    if (!(outputBuffer.format() == outputFormat_)) return failed(kAudioConverterErr_FormatNotSupported);

    const std::size_t channels = outputFormat_.channelCount();
    const UInt32 room = outputBuffer.frameCapacity();
    const bool direct = outputFormat_.bufferCount() == 1;
    if (!direct) deinterleave_.resize(std::size_t{room} * channels);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = static_cast<UInt32>(channels);
    list.mBuffers[0].mDataByteSize = static_cast<UInt32>(std::size_t{room} * channels * sizeof(float));
    list.mBuffers[0].mData = direct ? outputBuffer.mutableAudioBufferList()->mBuffers[0].mData : deinterleave_.data();

    Fill fill{*this, inputBlock};
    UInt32 frames = room;
    const OSStatus status = AudioConverterFillComplexBuffer(below_, &Fill::provide, &fill, &frames, &list, nullptr);
    if (!direct) {
        float* const* out = outputBuffer.floatChannelData();
        for (std::size_t frame = 0; frame < frames; ++frame)
            for (std::size_t channel = 0; channel < channels; ++channel)
                out[channel][frame] = deinterleave_[frame * channels + channel];
    }
    outputBuffer.setFrameLength(frames);
    if (status == noDataNowStatus) return AVAudioConverterOutputStatus::inputRanDry;
    if (status != noErr) return failed(status);
    // Below, a fill stops short of the room only once the tail is out.
    if (endOfStream_ && frames < room) return AVAudioConverterOutputStatus::endOfStream;
    return AVAudioConverterOutputStatus::haveData;
}

}  // namespace avfaudio
