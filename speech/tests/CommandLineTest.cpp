// The command line: commands, option pairs (the last of a name wins), the locale rule
// and their sentences.

#include <speech/Main.h>

#include <speech/AudioPacket.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace speech {
namespace {

// A valid-looking identifier of `bytes` bytes (64 or 65): eight letters, then groups
// of a separator and seven letters, the last group one letter longer for 65.
std::string localeOfBytes(std::size_t bytes) {
    // The loop appends eight bytes per group, giving 8 + 7 × 8 = 64 bytes with every group within
    // the eight-character limit. The 65-byte form lengthens the last group to eight letters, so
    // only the total length breaks the rule. Any argument other than 65 gives 64 bytes.
    std::string identifier = "abcdefgh";
    while (identifier.size() < 64) identifier += "-abcdefg";
    if (bytes == 65) identifier += "h";
    return identifier;
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    std::variant<CommandLine, std::string_view> expected;  // the command line, or the failure's sentence
};

// The rows fix the parser's rules. The command must come first and in lower case, the locale
// defaults to en-US and is kept as written (zh_Hans_CN), --path is accepted for any command, and a
// value is taken as it stands even when it looks like a name. A name with no value fails as a
// missing argument even if it is unknown. An unknown name with a value wins over an invalid locale
// given before it, so the locale is judged only after all pairs are read.
TEST(ParseCommandLine, ReadsCommandsAndPairsOrFailsWithItsSentence) {
    // localeOfBytes returns 64 bytes for any argument but 65, so this row passes an identifier of
    // exactly 64 bytes.
    const std::string longestLocale = localeOfBytes(maximumLocaleBytes);
    const CommandLineCase cases[] = {
        {"Probe", {"probe"}, CommandLine{Command::probe, "en-US", std::nullopt}},
        {"PrepareWithLocale", {"prepare", "--locale", "de"}, CommandLine{Command::prepare, "de", std::nullopt}},
        {"RunKeepsTheLocaleAsGiven", {"run", "--locale", "zh_Hans_CN"}, CommandLine{Command::run, "zh_Hans_CN", std::nullopt}},
        {"FileWithPath", {"file", "--path", "/tmp/a.wav"}, CommandLine{Command::file, "en-US", "/tmp/a.wav"}},
        {"FileWithoutPathParses", {"file"}, CommandLine{Command::file, "en-US", std::nullopt}},
        {"ProbeTakesAndKeepsAPath", {"probe", "--path", "x"}, CommandLine{Command::probe, "en-US", "x"}},
        {"Selftest", {"selftest"}, CommandLine{Command::selftest, "en-US", std::nullopt}},
        {"LaterLocaleWins", {"probe", "--locale", "e", "--locale", "fr-CA"}, CommandLine{Command::probe, "fr-CA", std::nullopt}},
        {"LaterPathWins", {"file", "--path", "a", "--path", "b"}, CommandLine{Command::file, "en-US", "b"}},
        {"ValueMayLookLikeAName", {"file", "--path", "--locale"}, CommandLine{Command::file, "en-US", "--locale"}},
        {"LongestLocale", {"probe", "--locale", longestLocale}, CommandLine{Command::probe, longestLocale, std::nullopt}},
        {"NoArguments", {}, usageSentence},
        {"CommandInCapitals", {"PROBE"}, usageSentence},
        {"UnknownCommand", {"transcribe"}, usageSentence},
        {"OptionBeforeCommand", {"--locale", "en-US", "probe"}, usageSentence},
        {"LoneLocaleName", {"probe", "--locale"}, missingArgumentSentence},
        {"LoneUnknownName", {"probe", "--verbose"}, missingArgumentSentence},
        {"LoneNameAfterAPair", {"run", "--locale", "de", "--path"}, missingArgumentSentence},
        {"UnknownNameWithValue", {"probe", "--verbose", "1"}, unknownArgumentSentence},
        {"NameInCapitals", {"probe", "--LOCALE", "de"}, unknownArgumentSentence},
        {"UnknownNameBeforeABadLocale", {"probe", "--locale", "e", "--x", "1"}, unknownArgumentSentence},
        {"OneLetterLocale", {"probe", "--locale", "e"}, invalidLocaleSentence},
        {"SelftestChecksTheLocaleToo", {"selftest", "--locale", "e"}, invalidLocaleSentence},
        {"ValueThatIsAName", {"probe", "--locale", "--path"}, invalidLocaleSentence},
        {"LocaleOverSixtyFourBytes", {"probe", "--locale", localeOfBytes(65)}, invalidLocaleSentence},
    };
    // A row that expects a failure but parses, or that expects a command line but is refused, is
    // reported under the row's name without stopping the loop.
    for (const CommandLineCase& c : cases) {
        try {
            CommandLine commandLine = parseCommandLine(c.arguments);
            if (const CommandLine* expected = std::get_if<CommandLine>(&c.expected)) {
                EXPECT_EQ(commandLine, *expected) << c.name;
            } else {
                ADD_FAILURE() << c.name << ": accepted";
            }
        } catch (const SpeechFailure& failure) {
            if (const std::string_view* sentence = std::get_if<std::string_view>(&c.expected)) {
                EXPECT_EQ(failure.message, *sentence) << c.name;
            } else {
                ADD_FAILURE() << c.name << ": refused with " << failure.message;
            }
        }
    }
}

// The table pins the rule. It requires a first part of two to eight ASCII letters, then groups of
// two to eight letters or digits, each after a hyphen or an underscore, with at most 64 bytes in
// all. An empty string, a trailing separator, a space, a final line feed and a non-ASCII letter
// all fail.
TEST(LocaleRule, AcceptsIdentifiersOfLettersAndGroups) {
    struct Case {
        const char* name;
        std::string identifier;
        bool valid;
    };
    const Case cases[] = {
        {"Language", "de", true},
        {"LanguageAndRegion", "en-US", true},
        {"UnderscoreSeparator", "en_US", true},
        {"ScriptAndRegion", "zh_Hans_CN", true},
        {"DigitsInAGroup", "es-419", true},
        {"EightLetterLanguage", "abcdefgh", true},
        {"OneLetter", "e", false},
        {"NineLetterLanguage", "abcdefghi", false},
        {"TrailingSeparator", "en-", false},
        {"EmptyGroup", "en--US", false},
        {"OneCharacterGroup", "en-U", false},
        {"NineCharacterGroup", "en-abcdefghi", false},
        {"DigitInLanguage", "e1", false},
        {"Space", "en US", false},
        {"Empty", "", false},
        {"FinalLineFeed", "en-US\n", false},
        {"NonAsciiLetter", "é", false},
        {"SixtyFourBytes", localeOfBytes(64), true},
        {"SixtyFiveBytesOtherwiseMatching", localeOfBytes(65), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidLocaleIdentifier(c.identifier), c.valid) << c.name;
    }
}

}  // namespace
}  // namespace speech
