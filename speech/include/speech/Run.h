#pragma once
// The run and file commands: live transcription of standard input, and offline
// transcription of one audio file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include <speech/Availability.h>
#include <speech/StreamSession.h>
#include <speechframework/Speech.h>

namespace speech {

inline constexpr std::string_view unsupportedLanguageSentence =
    "Apple SpeechTranscriber requires a supported language and an Apple silicon Mac with macOS 26 or later.";
inline constexpr std::string_view assetsNotInstalledSentence =
    "Apple's speech language assets are not installed. Use the explicit model download action first.";
inline constexpr std::string_view noAudioFormatSentence = "Apple did not provide an installed speech audio format.";
inline constexpr std::string_view offlineFormatSentence =
    "Offline validation expects a 16 or 48 kHz mono/stereo audio file.";
inline constexpr std::string_view offlineBufferSentence = "Could not allocate offline input.";

// Standard input is read this many bytes at a time.
inline constexpr std::size_t inputChunkBytes = 16384;

// What the recognition needs before any session starts.
struct RecognitionSetUp {
    SupportedTranscriber supported;
    speechframework::AudioFormatDescription format;  // the analyzers' format
};

// The checks before the sessions, in order: a supported locale, installed assets,
// the reservation (its failure passes on unchanged) and the best audio format.
// Throws SpeechFailure with the run command's sentences.
RecognitionSetUp setUpRecognition(std::string_view locale);

// Where a run reads its input and how it ends the process.
struct RunServices {
    ProcessControl control = programProcessControl();
    int input = STDIN_FILENO;  // the host's audio lines ("run")
};

// "run" (no file path: audio lines on standard input) or "file" (the path): sets up
// both sessions, writes ready, feeds the audio, and after the end of the input
// writes stopped once both sessions delivered every result. Throws the failure that
// ended the command (the error record is written by then, except for the checks
// before the sessions); SIGINT or SIGTERM after set-up ends the process with
// status 130, a fatal session failure with status 1.
void run(std::string_view locale, const std::optional<std::string>& filePath, const RunServices& services = {});

}  // namespace speech
