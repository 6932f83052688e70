#pragma once
// AVFAudio's audio files, for reading, over libsndfile: any file type libsndfile
// reads (WAVE, AIFF, FLAC, ...), delivered in a chosen processing format at the
// file's own rate and channel count.

#include <filesystem>
#include <memory>

#include <avfaudio/AVAudioError.h>
#include <avfaudio/AVAudioFormat.h>
#include <avfaudio/AVAudioPCMBuffer.h>

namespace avfaudio {

inline constexpr OSStatus kAudioFileUnspecifiedError = static_cast<OSStatus>(fourCharCode("wht?"));
inline constexpr OSStatus kAudioFileUnsupportedFileTypeError = static_cast<OSStatus>(fourCharCode("typ?"));
inline constexpr OSStatus kAudioFileUnsupportedDataFormatError = static_cast<OSStatus>(fourCharCode("fmt?"));
inline constexpr OSStatus kAudioFileInvalidFileError = static_cast<OSStatus>(fourCharCode("dta?"));

class AVAudioFile {
public:
    // Opens `path` for reading; the processing format has the given common format
    // (16-bit integer or 32-bit float) and layout. Throws AVAudioError when the file
    // cannot be opened or read in that format.
    static std::unique_ptr<AVAudioFile> openForReading(const std::filesystem::path& path,
                                                       AVAudioCommonFormat commonFormat, bool interleaved);
    ~AVAudioFile();
    AVAudioFile(const AVAudioFile&) = delete;
    AVAudioFile& operator=(const AVAudioFile&) = delete;

    const AVAudioFormat& processingFormat() const { return processingFormat_; }
    // Frames in the file, and the frame the next read starts at.
    AVAudioFramePosition length() const { return length_; }
    AVAudioFramePosition framePosition() const { return framePosition_; }

    // Reads up to `frames` frames (at most the buffer's capacity) from the read
    // position into `buffer`, which must be of the processing format, and sets its
    // frame length: 0 at the end of the file. Throws AVAudioError (kAudio_ParamError
    // for a buffer of another format).
    void read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frames);

private:
    struct SoundFile;
    AVAudioFile(std::unique_ptr<SoundFile> file, const AVAudioFormat& processingFormat, AVAudioFramePosition length);

    std::unique_ptr<SoundFile> file_;
    AVAudioFormat processingFormat_;
    AVAudioFramePosition length_;
    AVAudioFramePosition framePosition_ = 0;
};

}  // namespace avfaudio
