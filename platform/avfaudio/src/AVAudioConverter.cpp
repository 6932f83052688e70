// The audio converter: sample formats and channel mapping here, sample-rate
// conversion by AudioToolbox's converter below (see AVAudioConverter.h).

#include <avfaudio/AVAudioConverter.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include <audiotoolbox/AudioConverter.h>
#include <avfaudio/PCMSample.h>

namespace avfaudio {

namespace {

// What the input procedure answers below when the block has nothing for now; not a
// status any layer reports.
constexpr OSStatus noDataNowStatus = static_cast<OSStatus>(fourCharCode("ndn!"));

AudioStreamBasicDescription interleavedFloat(double sampleRate, UInt32 channels) {
    return AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, channels, true)->streamDescription();
}

// The sample types this converter reads and writes.
bool convertibleSamples(const AVAudioFormat& format) {
    return format.commonFormat() == AVAudioCommonFormat::pcmFormatInt16 ||
           format.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32;
}

// Where one output channel takes its samples: the average of `count` input channels
// from `first` on; a count of 0 is silence.
struct ChannelSource {
    std::size_t first;
    std::size_t count;
};

struct ChannelMapRow {
    bool (*applies)(std::size_t inChannels, std::size_t outChannels);
    ChannelSource (*source)(std::size_t inChannels, std::size_t outChannel);
};

// The default channel mapping between two channel counts: the first row that applies.
constexpr ChannelMapRow channelMapRows[] = {
    // Mono to any count: the same samples in every channel.
    {[](std::size_t in, std::size_t) { return in == 1; }, [](std::size_t, std::size_t) { return ChannelSource{0, 1}; }},
    // Any count to mono: the average of all channels.
    {[](std::size_t, std::size_t out) { return out == 1; },
     [](std::size_t in, std::size_t) { return ChannelSource{0, in}; }},
    // Otherwise the first channels in order, and silence in channels the input lacks.
    {[](std::size_t, std::size_t) { return true; },
     [](std::size_t in, std::size_t channel) { return channel < in ? ChannelSource{channel, 1} : ChannelSource{0, 0}; }},
};

const ChannelMapRow& channelMapRow(std::size_t inChannels, std::size_t outChannels) {
    return *std::find_if(std::begin(channelMapRows), std::end(channelMapRows),
                         [&](const ChannelMapRow& row) { return row.applies(inChannels, outChannels); });
}

// Sample `frame` of `channel` as a float in [-1, 1).
template <typename Sample>
float sampleAt(Sample* const* channels, std::size_t stride, std::size_t channel, std::size_t frame) {
    if constexpr (std::is_same_v<Sample, float>)
        return channels[channel][frame * stride];
    else
        return floatSample(channels[channel][frame * stride]);
}

// Appends `frames` frames of `buffer` to `out` as interleaved floats of `outChannels`
// channels, mapped from the input's channels.
template <typename Sample>
void stage(Sample* const* channels, std::size_t stride, std::size_t inChannels, std::size_t outChannels,
           std::size_t frames, std::vector<float>& out) {
    const std::size_t from = out.size();
    out.resize(from + frames * outChannels);  // zeros: the silent channels are done
    float* target = out.data() + from;
    const ChannelMapRow& mapping = channelMapRow(inChannels, outChannels);
    for (std::size_t channel = 0; channel < outChannels; ++channel) {
        const ChannelSource source = mapping.source(inChannels, channel);
        if (source.count == 0) continue;
        if (source.count == 1) {
            // A channel taken as it is, the common case: a copy, with no sum to divide.
            for (std::size_t frame = 0; frame < frames; ++frame)
                target[frame * outChannels + channel] = sampleAt(channels, stride, source.first, frame);
            continue;
        }
        const auto count = static_cast<float>(source.count);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            float sum = sampleAt(channels, stride, source.first, frame);
            for (std::size_t other = 1; other < source.count; ++other)
                sum += sampleAt(channels, stride, source.first + other, frame);
            target[frame * outChannels + channel] = sum / count;
        }
    }
}

// Writes `frames` interleaved float frames of `from` into a buffer's channels as its
// sample type.
template <typename Sample>
void unstage(const float* from, std::size_t channels, std::size_t frames, Sample* const* to, std::size_t stride) {
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const float value = from[frame * channels + channel];
            if constexpr (std::is_same_v<Sample, float>)
                to[channel][frame * stride] = value;
            else
                to[channel][frame * stride] = int16Sample(value);
        }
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
    if (!convertibleSamples(fromFormat) || !convertibleSamples(toFormat)) return nullptr;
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
    // Interleaved float32 is what the converter below makes: it fills the buffer itself.
    const bool direct = outputFormat_.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32 &&
                        outputFormat_.bufferCount() == 1;
    if (!direct) unstaged_.resize(std::size_t{room} * channels);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = static_cast<UInt32>(channels);
    list.mBuffers[0].mDataByteSize = static_cast<UInt32>(std::size_t{room} * channels * sizeof(float));
    list.mBuffers[0].mData = direct ? outputBuffer.mutableAudioBufferList()->mBuffers[0].mData : unstaged_.data();

    Fill fill{*this, inputBlock};
    UInt32 frames = room;
    const OSStatus status = AudioConverterFillComplexBuffer(below_, &Fill::provide, &fill, &frames, &list, nullptr);
    if (!direct) {
        if (const auto ints = outputBuffer.int16ChannelData())
            unstage(unstaged_.data(), channels, frames, ints, outputBuffer.stride());
        else
            unstage(unstaged_.data(), channels, frames, outputBuffer.floatChannelData(), outputBuffer.stride());
    }
    outputBuffer.setFrameLength(frames);
    if (status == noDataNowStatus) return AVAudioConverterOutputStatus::inputRanDry;
    if (status != noErr) return failed(status);
    // Below, a fill stops short of the room only once the tail is out.
    if (endOfStream_ && frames < room) return AVAudioConverterOutputStatus::endOfStream;
    return AVAudioConverterOutputStatus::haveData;
}

}  // namespace avfaudio
