/*
 * Loads the pocketsphinx-testdata recordings as float samples through libsndfile, writes float
 * samples back out as 16-bit WAVE, and turns the LibriVox transcription into path and reference
 * pairs. Both read and write fix the rate to sampleRate and use one channel, and every path that
 * is read is resolved under directory(). Headerless ".raw" input is given an explicit format
 * before opening, while any other file is described by its own header and is rejected unless it is
 * 16 kHz mono.
 */
#include "Recordings.h"

#include <sndfile.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace recordings {

// The directory comes from a definition made when the tests are built.
std::filesystem::path directory() { return TARNEL_POCKETSPHINX_TEST_DATA_DIR; }

std::vector<float> read(const std::filesystem::path& relativePath) {
    const std::filesystem::path path = directory() / relativePath;
    SF_INFO info{};
    // libsndfile cannot open a headerless file for reading unless the rate, channel count and
    // sample format are filled in first.
    if (path.extension() == ".raw") {
        info.samplerate = static_cast<int>(sampleRate);
        info.channels = 1;
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path.string() + " (is pocketsphinx-testdata installed?)");
    // Raw files always pass this check because their values were set above, so it only rejects
    // files whose header says otherwise.
    if (info.samplerate != static_cast<int>(sampleRate) || info.channels != 1) {
        // The handle is closed before the throw so it is not leaked.
        sf_close(file);
        throw std::runtime_error(path.string() + " is not 16 kHz mono");
    }
    // With one channel, the frame count equals the sample count.
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    // The vector is shrunk to the frames actually read, in case the file held fewer than its
    // header claimed.
    samples.resize(static_cast<std::size_t>(got));
    return samples;
}

void write(const std::filesystem::path& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
    sf_count_t written = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    // The short-write check comes after sf_close, so the handle is released in both outcomes.
    if (written != static_cast<sf_count_t>(samples.size())) throw std::runtime_error("cannot write " + path.string());
}

std::vector<Sentence> libriVoxSentences() {
    std::ifstream transcription(directory() / "librivox" / "transcription");
    if (!transcription) throw std::runtime_error("cannot read the LibriVox transcription");
    std::vector<Sentence> sentences;
    std::string line;
    while (std::getline(transcription, line)) {
        // "<s> words </s> (file name)"
        std::size_t open = line.rfind('(');
        // rfind takes the last parentheses, so words that contain parentheses stay in the text.
        std::size_t close = line.rfind(')');
        // Lines without a well-formed trailing "(name)" are skipped and not reported.
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream words(line.substr(0, open));
        std::string reference;
        for (std::string word; words >> word;) {
            // The sentence markers are dropped and the words are joined by single spaces, so "<s>
            // go  forward </s> (f1)" gives "go forward" with the path librivox/f1.wav.
            if (word == "<s>" || word == "</s>") continue;
            if (!reference.empty()) reference += ' ';
            reference += word;
        }
        sentences.push_back(Sentence{std::filesystem::path("librivox") / (line.substr(open + 1, close - open - 1) + ".wav"),
                                     reference});
    }
    return sentences;
}

}  // namespace recordings
