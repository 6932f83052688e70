#pragma once
// The real recordings of the pocketsphinx-testdata package: short commands
// ("go forward ten meters") and five LibriVox sentences with their reference text.

#include <filesystem>
#include <string>
#include <vector>

namespace recordings {

inline constexpr double sampleRate = 16000;

// The package's test data directory.
std::filesystem::path directory();

// A 16 kHz mono recording under directory() (".raw": bare 16-bit little-endian
// samples; any other file: read by its header), as float samples. Throws
// std::runtime_error when it cannot be read.
std::vector<float> read(const std::filesystem::path& relativePath);

// Writes 16 kHz mono float samples as a 16-bit WAVE file. Throws std::runtime_error.
void write(const std::filesystem::path& path, const std::vector<float>& samples);

struct Sentence {
    std::filesystem::path path;  // under directory()
    std::string reference;       // lower-case words separated by single spaces
};

// The five LibriVox sentences in the order of their transcription file.
std::vector<Sentence> libriVoxSentences();

}  // namespace recordings
