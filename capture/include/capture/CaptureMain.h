#pragma once
// The program's entry: process set-up, the command line, dispatch, and the one
// error record into which every failure turns.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>

#include <capture/Capture.h>

namespace capture {

// Ignores SIGPIPE, routes SIGINT and SIGTERM to the recording's stop request and
// makes standard input and output non-blocking.
void setUpProcess();

enum class CommandKind {
    displayStatus,
    observationCapabilities,
    selftest,
    list,
    record,
    meetingMetadata,
};

struct Command {
    CommandKind kind;
    std::string bundleIdentifier;  // empty unless the command names an application
    bool allSystem = false;
    bool observeHealth = false;

    friend bool operator==(const Command&, const Command&) = default;
};

inline constexpr std::string_view usageSentence =
    "Usage: tarnel-capture list | record --bundle-id <id> [--observe-health] | record --all-system "
    "[--observe-health] | meeting-metadata --bundle-id <id> | selftest | display-status | observation-capabilities";
inline constexpr std::string_view invalidBundleIdentifierSentence = "Invalid application bundle identifier.";

// Longest bundle identifier accepted, in UTF-16 units.
inline constexpr std::size_t maxBundleIdentifierLength = 255;

// How a command-line rule checks the bundle identifier it takes.
enum class IdentifierRule {
    none,
    anyText,         // 1 to 255 UTF-16 units of any text (a recording's selection)
    restrictedText,  // the same, only from "A-Z a-z 0-9 . _ -" (meeting-metadata)
};

// Whether an identifier, already decoded from UTF-8, passes `rule`.
bool validBundleIdentifier(std::string_view identifier, IdentifierRule rule);

// Matches the arguments after the program path against the grammar; the first
// rule that matches wins. Fails with the usage sentence when none does, or with the
// identifier sentence when the rule's identifier check refuses the identifier.
Command parseCommandLine(std::span<const std::string> arguments);

// The observation-capabilities record.
foundation::JsonObject observationCapabilitiesRecord();

// The error record for a failure's text.
foundation::JsonObject errorRecord(std::string_view text);

// The `record` command: sets the recording up and runs it; returns after the
// `stopped` record, fails otherwise (what was set up is torn down first).
void record(const RecordingOptions& options);

// Runs one command; returns the exit status.
int runCommand(const Command& command);

// The whole program: set-up, command line, command, and the error record on
// failure. Returns the exit status.
int captureMain(int argc, char* argv[]);

}  // namespace capture
