#pragma once
// The run and file commands: live transcription of standard input, and offline
// transcription of one audio file.

#include <optional>
#include <string>
#include <string_view>

#include <speech/Availability.h>
#include <speechframework/Speech.h>

namespace speech {

inline constexpr std::string_view unsupportedLanguageSentence =
    "Apple SpeechTranscriber requires a supported language and an Apple silicon Mac with macOS 26 or later.";
inline constexpr std::string_view assetsNotInstalledSentence =
    "Apple's speech language assets are not installed. Use the explicit model download action first.";
inline constexpr std::string_view noAudioFormatSentence = "Apple did not provide an installed speech audio format.";
// The sessions that transcribe the two sources are not part of this version.
inline constexpr std::string_view transcriptionUnavailableSentence =
    "Transcription is not available in this version of tarnel-speech.";

// What the recognition needs before any session starts.
struct RecognitionSetUp {
    SupportedTranscriber supported;
    speechframework::AudioFormatDescription format;  // the analyzers' format
};

// The checks before the sessions, in order: a supported locale, installed assets,
// the reservation (its failure passes on unchanged) and the best audio format.
// Throws SpeechFailure with the run command's sentences.
RecognitionSetUp setUpRecognition(std::string_view locale);

// "run" (no file path) or "file" (the path): sets up the recognition, then fails
// with transcriptionUnavailableSentence.
void run(std::string_view locale, const std::optional<std::string>& filePath);

}  // namespace speech
