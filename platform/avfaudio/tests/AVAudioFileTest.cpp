/*
 * Tests reading WAVE files through AVAudioFile, using files written with libsndfile into a
 * temporary directory for each test. The wave helper writes PCM16 whose interleaved sample i is i
 * modulo 30000, so each test can predict every sample it reads back. The tests read a file in
 * packets until its end, compare interleaved Int16 and non-interleaved Float32 reads of one stereo
 * file, and check the empty file's length. They also check that open and read failures throw
 * AVAudioError with the expected codes.
 */
#include <avfaudio/AVAudioFile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sndfile.h>

namespace {

using namespace avfaudio;

class AudioFiles : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep apart the directories of concurrent runs and of
        // different tests.
        directory_ = std::filesystem::temp_directory_path() /
                     ("avfaudio-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
    }
    // Removes the directory together with every file a test wrote into it.
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // A WAVE file of PCM16 whose sample i (interleaved) is i modulo 30,000.
    std::filesystem::path wave(const std::string& name, int rate, int channels, sf_count_t frames) {
        const auto path = directory_ / name;
        // A zeroed SF_INFO; for writing, libsndfile needs the rate, the channel count and the
        // format set.
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr);
        std::vector<short> samples(static_cast<std::size_t>(frames * channels));
        // Wrapping at 30000 keeps every value inside the range of short.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(i % 30000);
        EXPECT_EQ(sf_writef_short(file, samples.data(), frames), frames);
        sf_close(file);
        return path;
    }

    std::filesystem::path directory_;
};

TEST_F(AudioFiles, ReadsAMonoFileInPacketsUntilItsEnd) {
    // 1.05 s at 16 kHz: ten packets of 100 ms and one of 50 ms.
    auto file = AVAudioFile::openForReading(wave("mono.wav", 16000, 1, 16800), AVAudioCommonFormat::pcmFormatInt16, true);
    // Asking for interleaved Int16 gives that format at the file's own rate and channel count.
    EXPECT_EQ(file->processingFormat(), *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 1, true));
    EXPECT_EQ(file->length(), 16800);
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 1600);
    std::vector<AVAudioFrameCount> packets;
    std::size_t sample = 0;
    // Reads until the position reaches the length; the break on an empty read ends the loop if the
    // position stops short.
    while (file->framePosition() < file->length()) {
        file->read(*buffer, 1600);
        if (buffer->frameLength() == 0) break;
        packets.push_back(buffer->frameLength());
        // sample runs on across reads, so each read must continue where the previous one stopped.
        for (AVAudioFrameCount i = 0; i < buffer->frameLength(); ++i, ++sample)
            ASSERT_EQ(buffer->int16ChannelData()[0][i], static_cast<std::int16_t>(sample % 30000));
    }
    // 16800 frames in reads of 1600 make ten full reads with 800 frames left.
    std::vector<AVAudioFrameCount> expected(10, 1600);
    expected.push_back(800);
    EXPECT_EQ(packets, expected);
    // At the end a read gives no frames.
    file->read(*buffer, 1600);
    EXPECT_EQ(buffer->frameLength(), 0u);
}

TEST_F(AudioFiles, DeliversStereoInterleavedOrOneBufferPerChannel) {
    const auto path = wave("stereo.wav", 48000, 2, 4800);
    auto interleaved = AVAudioFile::openForReading(path, AVAudioCommonFormat::pcmFormatInt16, true);
    auto planar = AVAudioFile::openForReading(path, AVAudioCommonFormat::pcmFormatFloat32, false);
    auto ints = AVAudioPCMBuffer::make(interleaved->processingFormat(), 4800);
    auto floats = AVAudioPCMBuffer::make(planar->processingFormat(), 4800);
    // Each 4800-frame read fills its buffer in one call.
    interleaved->read(*ints, 4800);
    planar->read(*floats, 4800);
    ASSERT_EQ(ints->frameLength(), 4800u);
    ASSERT_EQ(floats->frameLength(), 4800u);
    for (std::size_t frame = 0; frame < 4800; ++frame)
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const auto expected = static_cast<std::int16_t>((frame * 2 + channel) % 30000);
            // Interleaved: channel c of frame f is at channel pointer c plus f * 2, because the
            // stride is 2.
            ASSERT_EQ(ints->int16ChannelData()[channel][frame * 2], expected);
            // Non-interleaved: the index is the frame, and the Float32 value is the Int16 one over
            // 32768.
            ASSERT_EQ(floats->floatChannelData()[channel][frame], expected / 32768.0f);
        }
}

TEST_F(AudioFiles, AnEmptyFileHasNoFrames) {
    auto file = AVAudioFile::openForReading(wave("empty.wav", 16000, 1, 0), AVAudioCommonFormat::pcmFormatInt16, true);
    // The file was written with zero frames.
    EXPECT_EQ(file->length(), 0);
}

TEST_F(AudioFiles, OpenAndReadFailuresAreErrors) {
    struct Case {
        std::string name;
        std::filesystem::path path;
        OSStatus code;
    };
    // A text file under a .wav name, to be refused by type.
    std::ofstream(directory_ / "text.wav") << "not audio at all, just some words of text\n";
    for (const Case& c : {Case{"Missing", directory_ / "missing.wav", kAudioFileUnspecifiedError},
                          Case{"NotAudio", directory_ / "text.wav", kAudioFileUnsupportedFileTypeError}}) {
        try {
            AVAudioFile::openForReading(c.path, AVAudioCommonFormat::pcmFormatInt16, true);
            // Reached only when no exception is thrown.
            ADD_FAILURE() << c.name << " opened";
        } catch (const AVAudioError& error) {
            EXPECT_EQ(error.code(), c.code) << c.name;
        }
    }

    auto file = AVAudioFile::openForReading(wave("mono.wav", 16000, 1, 100), AVAudioCommonFormat::pcmFormatInt16, true);
    auto otherFormat = AVAudioPCMBuffer::make(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, true), 10);
    // The buffer is Float32 while the file's processing format is Int16; read throws and the
    // position stays at 0.
    EXPECT_THROW(file->read(*otherFormat, 10), AVAudioError);
    EXPECT_EQ(file->framePosition(), 0);
}

}  // namespace
