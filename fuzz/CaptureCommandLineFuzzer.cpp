// The capture program's command line: arguments (the input split at its zero
// bytes, as argv can hold none) are either refused with the usage or the
// identifier sentence, or are exactly the written form of the command they give;
// an accepted identifier keeps its rule; and the error record of any text is JSON
// that carries the text, or the generic sentence when the text is not UTF-8.

#include "FuzzSupport.h"

#include <capture/CaptureMain.h>
#include <capture/Failure.h>

#include <foundation/Json.h>
#include <foundation/Text.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using capture::Command;
using capture::CommandKind;

// The arguments that write `command`.
std::vector<std::string> writtenForm(const Command& command) {
    // Only the record case fills this; the other cases return their words directly.
    std::vector<std::string> words;
    switch (command.kind) {
    case CommandKind::displayStatus: return {"display-status"};
    case CommandKind::observationCapabilities: return {"observation-capabilities"};
    case CommandKind::selftest: return {"selftest"};
    case CommandKind::list: return {"list"};
    case CommandKind::meetingMetadata: return {"meeting-metadata", "--bundle-id", command.bundleIdentifier};
    case CommandKind::record:
        // --all-system replaces the identifier pair. --observe-health is only ever written last,
        // so an accepted line matches the written form only in this order.
        words = command.allSystem ? std::vector<std::string>{"record", "--all-system"}
                                  : std::vector<std::string>{"record", "--bundle-id", command.bundleIdentifier};
        if (command.observeHealth) words.emplace_back("--observe-health");
        return words;
    }
    // Reached only for a kind value outside the cases above.
    fuzz::require(false, "a command of a known kind");
    return words;
}

void checkErrorRecord(std::string_view text) {
    // The record is serialized and parsed back, so the checks cover the JSON text actually
    // written.
    const std::string line = foundation::serializeJson(capture::errorRecord(text));
    const foundation::JsonValue record = foundation::parseJson(line);
    // Exactly two keys: type and message.
    fuzz::require(record.find("type")->asString() == "error" && record.asObject().size() == 2,
                  "an error record is its type and message");
    fuzz::require(record.find("message")->asString() ==
                      (foundation::isValidUtf8(text) ? text : capture::genericFailureSentence),
                  "the message is the text, or the generic sentence for text that is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    // Splits at zero bytes into at most 8 arguments. The loop runs while start is at most size, so
    // a trailing zero byte adds an empty last argument: "list\0" gives {"list", ""}. With no zero
    // byte left, find gives npos, min clamps it to size, and start becomes size + 1, which ends
    // the loop.
    for (std::size_t start = 0; start <= input.size() && arguments.size() < 8;) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        arguments.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    // Without this, an empty input would give one empty argument instead of none.
    if (input.empty()) arguments.clear();

    std::optional<Command> command;
    try {
        command = capture::parseCommandLine(arguments);
    } catch (const std::runtime_error& failure) {
        const std::string_view sentence = failure.what();
        fuzz::require(sentence == capture::usageSentence || sentence == capture::invalidBundleIdentifierSentence,
                      "a refused command line gets the usage or the identifier sentence");
        // The identifier sentence may come only with three or more arguments, "--bundle-id"
        // second, and "record" or "meeting-metadata" first.
        if (sentence == capture::invalidBundleIdentifierSentence) {
            fuzz::require(arguments.size() >= 3 && arguments[1] == "--bundle-id" &&
                              (arguments[0] == "record" || arguments[0] == "meeting-metadata"),
                          "only a command that takes an identifier refuses one");
        }
        // The refusal sentence itself must also make a valid error record.
        checkErrorRecord(sentence);
    }
    if (command) {
        // Exact equality means the parser accepts no extra, reordered or alternative spellings of
        // arguments.
        fuzz::require(writtenForm(*command) == arguments, "an accepted command line is the command's written form");
        if (command->kind == CommandKind::meetingMetadata) {
            // Metadata identifiers are checked with the restrictedText rule, and recording
            // identifiers below with anyText.
            fuzz::require(capture::validBundleIdentifier(command->bundleIdentifier,
                                                         capture::IdentifierRule::restrictedText),
                          "a metadata identifier keeps its rule");
        } else if (command->kind == CommandKind::record && !command->allSystem) {
            fuzz::require(capture::validBundleIdentifier(command->bundleIdentifier, capture::IdentifierRule::anyText),
                          "a recording's identifier keeps its rule");
        } else {
            fuzz::require(command->bundleIdentifier.empty(), "other commands carry no identifier");
        }
    }
    // Every input, including one that is not UTF-8 or that holds zero bytes, is also tried as the
    // text of an error record.
    checkErrorRecord(input);
    return 0;
}
