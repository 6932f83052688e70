/*
 * Parses the command line against a fixed grammar table and runs the chosen command. Any thrown
 * failure becomes a JSON error record on standard output and an exit status of 1. parseCommandLine
 * tries each GrammarRule in order, takes the identifier from the word in the slot marked <id>, and
 * validates it under the rule's IdentifierRule; runCommand then dispatches on the CommandKind.
 * captureMain calls setUpProcess before parsing, so signal handlers and non-blocking standard
 * input and output are in place before any command runs.
 */
#include <capture/CaptureMain.h>

#include <array>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <foundation/Text.h>

#include <capture/Applications.h>
#include <capture/Capture.h>
#include <capture/DisplayStatus.h>
#include <capture/Failure.h>
#include <capture/MeetingMetadata.h>
#include <capture/Output.h>
#include <capture/SelfTest.h>

#include "Signals.h"

namespace capture {

void setUpProcess() {
    installSignalHandlers();

    // Both standard input and output become non-blocking; a descriptor whose flags cannot be read
    // is left as it is.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

namespace {

// The characters allowed under IdentifierRule::restrictedText; any other byte, including every
// non-ASCII byte, fails validation.
constexpr std::string_view identifierCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";

// Marks the word of a rule that is the bundle identifier.
constexpr std::string_view identifierSlot = "<id>";

// One command-line form: its literal words, with identifierSlot marking where the identifier goes,
// and the Command fields that a match produces.
struct GrammarRule {
    std::array<std::string_view, 4> words;  // unused trailing words are empty
    CommandKind kind;
    IdentifierRule identifierRule = IdentifierRule::none;
    bool allSystem = false;
    bool observeHealth = false;

    // Counts words up to the first empty one, so {"record", "--all-system"} counts 2.
    constexpr std::size_t wordCount() const {
        std::size_t count = 0;
        while (count < words.size() && !words[count].empty()) ++count;
        return count;
    }
};

// The command line, tried from the top; the first rule that matches wins.
constexpr GrammarRule grammar[] = {
    {.words = {"display-status"}, .kind = CommandKind::displayStatus},
    {.words = {"observation-capabilities"}, .kind = CommandKind::observationCapabilities},
    {.words = {"selftest"}, .kind = CommandKind::selftest},
    {.words = {"list"}, .kind = CommandKind::list},
    // A recording's selection: tried before the other four-word rules, so the word
    // after --bundle-id is the identifier whatever it is.
    {.words = {"record", "--bundle-id", identifierSlot}, .kind = CommandKind::record,
     .identifierRule = IdentifierRule::anyText},
    {.words = {"record", "--bundle-id", identifierSlot, "--observe-health"}, .kind = CommandKind::record,
     .identifierRule = IdentifierRule::anyText, .observeHealth = true},
    {.words = {"record", "--all-system"}, .kind = CommandKind::record, .allSystem = true},
    {.words = {"record", "--all-system", "--observe-health"}, .kind = CommandKind::record, .allSystem = true,
     .observeHealth = true},
    {.words = {"meeting-metadata", "--bundle-id", identifierSlot},
     .kind = CommandKind::meetingMetadata,
     .identifierRule = IdentifierRule::restrictedText},
};

// The argument count must equal the rule's word count, and each word must match literally except
// at the slot, which accepts any text. For example, "record --bundle-id x --observe-health" fails
// the three-word rule on length and matches the four-word one.
bool matches(const GrammarRule& rule, std::span<const std::string> arguments) {
    if (arguments.size() != rule.wordCount()) return false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (rule.words[i] != identifierSlot && rule.words[i] != arguments[i]) return false;
    }
    return true;
}

// The identifier word of a matched rule, decoded from UTF-8 (invalid bytes give
// the empty identifier).
std::string identifierOf(const GrammarRule& rule, std::span<const std::string> arguments) {
    // Returns the argument at the slot's position; a rule without a slot yields the empty string.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (rule.words[i] == identifierSlot) {
            return foundation::isValidUtf8(arguments[i]) ? arguments[i] : std::string();
        }
    }
    return {};
}

// Returns 1, the exit status of a failed command, whether or not the record could be written.
int writeErrorRecord(std::string_view text) {
    try {
        emit(errorRecord(text), errorRecordBudget);
    } catch (...) {
        // The consumer may be gone; the exit status still reports the failure.
    }
    return 1;
}

}  // namespace

// Rule none accepts anything, including the empty identifier of a slotless rule. Otherwise the
// text must be valid UTF-8 of 1 to maxBundleIdentifierLength UTF-16 units, and restrictedText also
// limits it to identifierCharacters. An identifier emptied by identifierOf for invalid UTF-8 fails
// on length.
bool validBundleIdentifier(std::string_view identifier, IdentifierRule rule) {
    if (rule == IdentifierRule::none) return true;
    if (!foundation::isValidUtf8(identifier)) return false;
    const std::size_t length = foundation::utf16Length(identifier);
    if (length < 1 || length > maxBundleIdentifierLength) return false;
    return rule != IdentifierRule::restrictedText ||
           identifier.find_first_not_of(identifierCharacters) == std::string_view::npos;
}

Command parseCommandLine(std::span<const std::string> arguments) {
    for (const GrammarRule& rule : grammar) {
        if (!matches(rule, arguments)) continue;
        Command command{rule.kind, identifierOf(rule, arguments), rule.allSystem, rule.observeHealth};
        // Validation follows construction, so an identifier that identifierOf emptied for invalid
        // UTF-8 is rejected here by length, even under anyText.
        if (!validBundleIdentifier(command.bundleIdentifier, rule.identifierRule)) fail(invalidBundleIdentifierSentence);
        return command;
    }
    // No rule matched, which includes the case of no arguments at all; fail throws, so nothing is
    // returned.
    fail(usageSentence);
}

foundation::JsonObject observationCapabilitiesRecord() {
    return foundation::JsonObject{
        {"type", "observation-capabilities"},
        {"healthyIdle", true},
        {"protocolVersion", "paired-native-idle-v1"},
    };
}

foundation::JsonObject errorRecord(std::string_view text) {
    return foundation::JsonObject{
        {"type", "error"},
        {"message", foundation::isValidUtf8(text) ? text : genericFailureSentence},
    };
}

void record(const RecordingOptions& options) {
    // On the heap: the recording holds the converter's buffers.
    const auto capture = std::make_unique<Capture>(options);
    capture->setUp();
    capture->run();
}

int runCommand(const Command& command) {
    // Each case returns the exit status: display-status reports its own, and the other kinds
    // return 0 once they finish without throwing.
    switch (command.kind) {
    case CommandKind::displayStatus:
        return displayStatus();
    case CommandKind::observationCapabilities:
        emit(observationCapabilitiesRecord(), recordBudget);
        return 0;
    case CommandKind::selftest:
        selftest();
        return 0;
    case CommandKind::list:
        emit(sourcesRecord(runningApplications()), recordBudget);
        return 0;
    case CommandKind::record:
        record(RecordingOptions{
            .bundleIdentifier = command.allSystem ? std::nullopt : std::optional(command.bundleIdentifier),
            .observeHealth = command.observeHealth});
        return 0;
    case CommandKind::meetingMetadata:
        meetingMetadata(command.bundleIdentifier);
        return 0;
    }
    // Reached only for a kind outside the enumerated cases.
    fail(usageSentence);
}

int captureMain(int argc, char* argv[]) {
    setUpProcess();
    try {
        std::vector<std::string> arguments;
        // argv[0] is dropped; when argc is 1 or less the list stays empty and parsing reports
        // usage.
        if (argc > 1) arguments.assign(argv + 1, argv + argc);
        return runCommand(parseCommandLine(arguments));
    } catch (const std::runtime_error& failure) {
        return writeErrorRecord(failure.what());
    } catch (...) {
        return writeErrorRecord(genericFailureSentence);
    }
}

}  // namespace capture
