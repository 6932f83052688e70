/*
 * Process entry point. It parses the arguments into a command and options, gates commands on macOS
 * 26, and dispatches to selftest, the availability check or a recognition run; any escaped
 * exception becomes a single error record and exit status 1. commandRows ties each command name to
 * its enum value and to its behaviour below macOS 26. optionRows maps each option flag to the
 * CommandLine field it sets. Both tables are searched linearly.
 */
#include <speech/Main.h>

#include <speech/AudioPacket.h>
#include <speech/Availability.h>
#include <speech/ProtocolOutput.h>
#include <speech/Run.h>
#include <speech/SelfTest.h>

#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include <foundation/ProcessInfo.h>
#include <foundation/Text.h>

namespace speech {

namespace {

[[noreturn]] void fail(std::string_view sentence) { throw SpeechFailure{std::string(sentence)}; }

// What a command does on a system older than macOS 26.
enum class BelowMacOS26 {
    runs,             // not gated
    unsupportedLine,  // answers with the "unsupported" availability line
    fails,            // fails with the macOS 26 sentence
};

struct CommandRow {
    std::string_view name;
    Command command;
    BelowMacOS26 belowMacOS26;
};

constexpr CommandRow commandRows[] = {
    {"probe", Command::probe, BelowMacOS26::unsupportedLine},
    {"prepare", Command::prepare, BelowMacOS26::unsupportedLine},
    {"run", Command::run, BelowMacOS26::fails},
    {"file", Command::file, BelowMacOS26::fails},
    {"selftest", Command::selftest, BelowMacOS26::runs},
};

// Every Command has a row, so the usage failure is reached only by a value outside the table.
const CommandRow& rowOf(Command command) {
    for (const CommandRow& row : commandRows) {
        if (row.command == command) return row;
    }
    fail(usageSentence);
}

struct OptionRow {
    std::string_view name;
    void (*take)(CommandLine& commandLine, const std::string& value);
};

constexpr OptionRow optionRows[] = {
    {"--locale", [](CommandLine& commandLine, const std::string& value) { commandLine.locale = value; }},
    {"--path", [](CommandLine& commandLine, const std::string& value) { commandLine.path = value; }},
};

constexpr foundation::OperatingSystemVersion macOS26{26, 0, 0};

}  // namespace

bool isValidLocaleIdentifier(std::string_view identifier) {
    // Two to eight letters, then any number of groups of a hyphen or underscore followed by two to
    // eight letters or digits. "en_US" and "zh-Hant-TW" pass; "e" and "en-" do not.
    static const foundation::Regex rule("^[A-Za-z]{2,8}([-_][A-Za-z0-9]{2,8})*$");
    // The whole identifier must match: a final line feed is not part of any group.
    return identifier.size() <= maximumLocaleBytes && rule.matchesWhole(identifier);
}

CommandLine parseCommandLine(std::span<const std::string> arguments) {
    CommandLine commandLine;
    const CommandRow* command = nullptr;
    if (!arguments.empty()) {
        // The loop has no break, so the last matching row wins. With no arguments, command stays
        // null and the usage sentence follows.
        for (const CommandRow& row : commandRows) {
            if (row.name == arguments.front()) command = &row;
        }
    }
    if (command == nullptr) fail(usageSentence);
    commandLine.command = command->command;
    // Options come as name-value pairs after the command; a repeated option keeps its last value.
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
        // A lone last argument is missing its value, whatever its name.
        if (i + 1 >= arguments.size()) fail(missingArgumentSentence);
        const OptionRow* option = nullptr;
        for (const OptionRow& row : optionRows) {
            if (row.name == arguments[i]) option = &row;
        }
        if (option == nullptr) fail(unknownArgumentSentence);
        option->take(commandLine, arguments[i + 1]);
    }
    // Runs whether or not --locale was given, so the value CommandLine starts with must pass too.
    if (!isValidLocaleIdentifier(commandLine.locale)) fail(invalidLocaleSentence);
    return commandLine;
}

void Main::perform(const CommandLine& commandLine) {
    const CommandRow& row = rowOf(commandLine.command);
    // Below macOS 26, probe and prepare still answer with an "unsupported" availability line and
    // exit 0, while run and file fail.
    if (row.belowMacOS26 != BelowMacOS26::runs && !foundation::isOperatingSystemAtLeast(macOS26)) {
        if (row.belowMacOS26 == BelowMacOS26::fails) fail(requiresMacOS26Sentence);
        availability("unsupported", commandLine.locale, requiresMacOS26Sentence, false);
        return;
    }
    switch (commandLine.command) {
        case Command::selftest:
            selftest();
            return;
        case Command::probe:
        case Command::prepare:
            checkAvailability(commandLine.locale, commandLine.command == Command::prepare);
            return;
        case Command::file:
            // file without --path fails here, after the OS gate.
            if (!commandLine.path) fail(missingPathSentence);
            run(commandLine.locale, commandLine.path);
            return;
        case Command::run:
            run(commandLine.locale, std::nullopt);
            return;
    }
}

int Main::main(int argc, const char* const* argv) {
    // A closed standard output then fails the next write instead of killing the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    try {
        // Skips the program name. With argc 0 the range is empty, and parsing fails with the usage
        // sentence.
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        perform(parseCommandLine(arguments));
    } catch (...) {
        // Every failure, including command-line errors, ends as one error record and status 1.
        output.error(failureSentence(std::current_exception()));
        return 1;
    }
    return 0;
}

}  // namespace speech
