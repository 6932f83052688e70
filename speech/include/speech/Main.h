#pragma once
// The entry of tarnel-speech: the command line, the locale rule, the macOS 26 gate,
// the command's work, and the one error record into which every failure turns.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace speech {

inline constexpr std::string_view usageSentence =
    "Usage: tarnel-speech probe|prepare|run [--locale en-US], file --path <48kHz.wav>, or selftest";
inline constexpr std::string_view missingArgumentSentence = "Missing speech command argument.";
inline constexpr std::string_view unknownArgumentSentence = "Unknown speech command argument.";
inline constexpr std::string_view invalidLocaleSentence = "Invalid speech locale identifier.";
inline constexpr std::string_view requiresMacOS26Sentence =
    "Local Apple transcription requires macOS 26 or later and Apple silicon.";
inline constexpr std::string_view missingPathSentence = "Offline validation needs --path.";

inline constexpr std::string_view defaultLocale = "en-US";
inline constexpr std::size_t maximumLocaleBytes = 64;

enum class Command { probe, prepare, run, file, selftest };

struct CommandLine {
    Command command = Command::probe;
    std::string locale{defaultLocale};
    std::optional<std::string> path;
    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// Reads the arguments after the program path: a command, then option pairs of which
// the last of a name wins, then the locale rule. Throws SpeechFailure with the
// command line's sentences.
CommandLine parseCommandLine(std::span<const std::string> arguments);

// At most 64 bytes of two to eight letters, then groups of "-" or "_" and two to
// eight letters or digits ("de", "en_US", "zh_Hans_CN").
bool isValidLocaleIdentifier(std::string_view identifier);

class Main {
public:
    Main() = delete;

    // The whole program; returns the exit status (0, or 1 after the error record).
    static int main(int argc, const char* const* argv);

    // Runs the command: selftest first, then the macOS 26 gate, then the command's
    // work. Throws the failure that ends the command.
    static void perform(const CommandLine& commandLine);
};

}  // namespace speech
