// Audio files for reading, over libsndfile.

#include <avfaudio/AVAudioFile.h>

#include <algorithm>
#include <vector>

#include <sndfile.h>

namespace avfaudio {

// Owns the libsndfile handle and closes it when destroyed, so a throw in openForReading after
// sf_open still closes the file; the two vectors are reused by every non-interleaved read.
struct AVAudioFile::SoundFile {
    SNDFILE* handle = nullptr;
    std::vector<float> floats;           // interleaved staging for a non-interleaved
    std::vector<std::int16_t> integers;  // processing format
    ~SoundFile() {
        if (handle != nullptr) sf_close(handle);
    }
};

std::unique_ptr<AVAudioFile> AVAudioFile::openForReading(const std::filesystem::path& path,
                                                         AVAudioCommonFormat commonFormat, bool interleaved) {
    auto file = std::make_unique<SoundFile>();
    SF_INFO info{};
    file->handle = sf_open(path.c_str(), SFM_READ, &info);
    if (file->handle == nullptr) {
        // With no handle, libsndfile reports the open failure through sf_error(nullptr): an
        // unrecognised format gives the unsupported-file-type code, a malformed file the
        // invalid-file code, and anything else the unspecified code.
        const int error = sf_error(nullptr);
        throw AVAudioError(error == SF_ERR_UNRECOGNISED_FORMAT ? kAudioFileUnsupportedFileTypeError
                           : error == SF_ERR_MALFORMED_FILE    ? kAudioFileInvalidFileError
                                                               : kAudioFileUnspecifiedError);
    }
    const auto format = AVAudioFormat::make(commonFormat, info.samplerate, static_cast<AVAudioChannelCount>(info.channels),
                                            interleaved);
    // A rate or channel count that AVAudioFormat::make refuses, or a negative frame count, gives
    // the unsupported-data-format error.
    if (!format || info.frames < 0) throw AVAudioError(kAudioFileUnsupportedDataFormatError);
    // Float samples read as integers are scaled to the integers' full range, not clipped at +-1.
    sf_command(file->handle, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
    return std::unique_ptr<AVAudioFile>(new AVAudioFile(std::move(file), *format, info.frames));
}

AVAudioFile::AVAudioFile(std::unique_ptr<SoundFile> file, const AVAudioFormat& processingFormat,
                         AVAudioFramePosition length)
    : file_(std::move(file)), processingFormat_(processingFormat), length_(length) {}

AVAudioFile::~AVAudioFile() = default;

namespace {

template <typename Sample>
sf_count_t readFrames(SNDFILE* handle, Sample* out, sf_count_t frames) {
    if constexpr (std::is_same_v<Sample, float>)
        return sf_readf_float(handle, out, frames);
    else
        return sf_readf_short(handle, out, frames);
}

// Reads `frames` frames into the buffer's channels, through `staging` when the
// buffer is not interleaved.
template <typename Sample>
sf_count_t readInto(SNDFILE* handle, Sample* const* channels, std::size_t channelCount, bool interleaved,
                    sf_count_t frames, std::vector<Sample>& staging) {
    // Interleaved or mono buffers take frames in the same layout libsndfile writes them, so the
    // read goes straight to the first channel pointer.
    if (interleaved || channelCount == 1) return readFrames(handle, channels[0], frames);
    staging.resize(static_cast<std::size_t>(frames) * channelCount);
    const sf_count_t got = readFrames(handle, staging.data(), frames);
    // Only the frames actually read are spread out. For example, stereo staging L0 R0 L1 R1 puts
    // L0 L1 in channel 0 and R0 R1 in channel 1.
    for (sf_count_t frame = 0; frame < got; ++frame)
        for (std::size_t channel = 0; channel < channelCount; ++channel)
            channels[channel][frame] = staging[static_cast<std::size_t>(frame) * channelCount + channel];
    return got;
}

}  // namespace

void AVAudioFile::read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frames) {
    // The length is cleared first, so a buffer of the wrong format, or one from a failed read,
    // holds no valid frames.
    buffer.setFrameLength(0);
    if (!(buffer.format() == processingFormat_)) throw AVAudioError(kAudio_ParamError);
    // The request, the capacity and the frames left all limit the read. For example, asking for
    // 4096 with a capacity of 1024 and 300 frames left reads 300; at the end of the file nothing
    // is read.
    const sf_count_t wanted = std::min<sf_count_t>({frames, buffer.frameCapacity(), length_ - framePosition_});
    if (wanted <= 0) return;
    const std::size_t channels = processingFormat_.channelCount();
    const bool interleaved = processingFormat_.isInterleaved();
    const sf_count_t got = buffer.int16ChannelData()
                               ? readInto(file_->handle, buffer.int16ChannelData(), channels, interleaved, wanted,
                                          file_->integers)
                               : readInto(file_->handle, buffer.floatChannelData(), channels, interleaved, wanted,
                                          file_->floats);
    // A short count counts as the end of the data unless libsndfile also records an error; a
    // negative count always throws.
    if (got < 0 || (got < wanted && sf_error(file_->handle) != SF_ERR_NO_ERROR))
        throw AVAudioError(kAudioFileInvalidFileError);
    buffer.setFrameLength(static_cast<AVAudioFrameCount>(got));
    // The position advances only by the frames actually read, so the next read's limit uses what
    // really remains.
    framePosition_ += got;
}

}  // namespace avfaudio
