// The tarnel-speech twin as the host runs it: command-line failures, the macOS 26
// gate, probe and prepare with their availability and progress lines, and the set-up
// checks of run.

#include <speech/Availability.h>
#include <speech/Main.h>
#include <speech/Run.h>

#include <foundation/Json.h>
#include <harness/TempMachine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SpeechTestSupport.h"

namespace speech {
namespace {

using foundation::JsonObject;
using testing::errorLine;
using testing::runSpeech;
using testing::SpeechRun;
using testing::typeOf;

// The exact line a successful en-US probe must print: its keys are in alphabetical order and it
// has no message key. expectRun compares whole lines as strings, so any change in the tool's key
// order, spacing or spelling breaks every case that expects this line.
const std::string readyLine =
    R"({"local":true,"locale":"en-US","providerId":"apple-speech","status":"ready","type":"availability"})";

// Builds the expected line for a status other than ready. sortedKeys gives the same alphabetical
// key order that readyLine spells out, which the string comparison in expectRun depends on. The
// locale passed in is the normalised one, e.g. "fr-CA" for a requested "fr_CA".
std::string availabilityLine(std::string_view status, std::string_view locale, std::string_view message,
                             bool downloading = false) {
    JsonObject line{{"type", "availability"}, {"providerId", "apple-speech"}, {"status", status},
                    {"locale", locale},       {"local", true},                {"message", message}};
    // The key is absent unless downloading is set, so the tool must leave it out rather than write
    // false; only the still-downloading case sets it.
    if (downloading) line.set("downloading", true);
    return foundation::serializeJson(line, {.sortedKeys = true});
}

// A run that ended with exit status `code`, having written exactly `lines` and
// nothing on standard error.
void expectRun(const SpeechRun& speech, int code, const std::vector<std::string>& lines, const char* name) {
    // exited(code) requires a normal exit with that status, so a crash or a signal fails the check
    // even when the printed lines match.
    EXPECT_EQ(speech.run.status, harness::ExitStatus::exited(code)) << name;
    EXPECT_TRUE(speech.run.outputEnded) << name;
    // An empty output passes; otherwise the final byte must be a newline, so an unterminated last
    // record fails here even if the split lines still compare equal.
    EXPECT_TRUE(speech.run.output.empty() || speech.run.output.back() == '\n') << name << ": whole lines";
    EXPECT_EQ(speech.lines, lines) << name;
    EXPECT_EQ(speech.run.errorOutput, "") << name << ": nothing on standard error";
}

// One table row: the files to place on the temporary machine, the arguments, and the exit status
// and exact standard-output lines the run must produce.
struct RunCase {
    const char* name;
    std::string machine;  // machine.json, or empty
    std::string speech;   // speech.json, or empty
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> lines;
};

// Each case gets a fresh TempMachine, so files and logs from one row never reach the next; an
// empty machine or speech string leaves that file unwritten.
void runCases(const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) {
        harness::TempMachine machine;
        if (!c.machine.empty()) machine.write("machine", c.machine);
        if (!c.speech.empty()) machine.write("speech", c.speech);
        expectRun(runSpeech(machine, c.arguments), c.status, c.lines, c.name);
    }
}

// Version 25.6 is below the macOS 26 gate, so any case that uses it takes the older-system paths.
const std::string olderSystem = R"({"osVersion":"25.6"})";

// Together the rows fix the order of the checks. Argument syntax and the locale rule come before
// the system gate: an invalid locale on 25.6 still yields the invalid-locale sentence. The missing
// --path of file is checked after the gate: file without a path on 25.6 yields the macOS 26
// sentence.
TEST(SpeechCommandLine, EveryFailureIsOneErrorRecordAndStatusOne) {
    runCases({
        {"NoArguments", "", "", {}, 1, {errorLine(usageSentence)}},
        {"CommandInCapitals", "", "", {"PROBE"}, 1, {errorLine(usageSentence)}},
        {"LoneLocaleName", "", "", {"probe", "--locale"}, 1, {errorLine(missingArgumentSentence)}},
        {"LoneUnknownName", "", "", {"probe", "--verbose"}, 1, {errorLine(missingArgumentSentence)}},
        {"UnknownNameWithValue", "", "", {"probe", "--verbose", "1"}, 1, {errorLine(unknownArgumentSentence)}},
        {"InvalidLocale", "", "", {"probe", "--locale", "en--US"}, 1, {errorLine(invalidLocaleSentence)}},
        {"SelftestWithOneLetterLocale", "", "", {"selftest", "--locale", "e"}, 1, {errorLine(invalidLocaleSentence)}},
        {"FileWithoutPath", "", "", {"file", "--locale", "en-US"}, 1, {errorLine(missingPathSentence)}},
        {"FileWithoutPathOnAnOlderSystem", olderSystem, "", {"file", "--locale", "en-US"}, 1,
         {errorLine(requiresMacOS26Sentence)}},
        {"RunOnAnOlderSystem", olderSystem, "", {"run"}, 1, {errorLine(requiresMacOS26Sentence)}},
        {"CommandLineBeforeTheGate", olderSystem, "", {"probe", "--locale", "e"}, 1, {errorLine(invalidLocaleSentence)}},
    });
}

// Probe exits 0 in every row; an unusable locale, transcriber or system is reported as status
// unsupported inside the availability line, never as an error record. The reported locale is the
// requested one in hyphenated form, e.g. EN_us becomes en-US and pt-br becomes pt-BR, even when it
// is unsupported. On 25.6, prepare answers the same way, while run and file exit 1.
TEST(SpeechProbe, AnswersWithOneAvailabilityLine) {
    const std::string unsupportedMessage(transcriberUnavailableSentence);
    runCases({
        {"InstalledAssetsGiveTheFiveKeyReadyLine", "", "", {"probe"}, 0, {readyLine}},
        {"SystemFormOfTheLocaleIsReportedWithHyphens", "", "", {"probe", "--locale", "EN_us"}, 0, {readyLine}},
        {"PathIsIgnored", "", "", {"probe", "--path", "/nowhere.wav"}, 0, {readyLine}},
        {"UnsupportedLocaleKeepsTheRequestedIdentifier", "", "", {"probe", "--locale", "fr_CA"}, 0,
         {availabilityLine("unsupported", "fr-CA", unsupportedMessage)}},
        {"LaterLocaleWins", "", "", {"probe", "--locale", "en-US", "--locale", "de"}, 0,
         {availabilityLine("unsupported", "de", unsupportedMessage)}},
        {"TranscriberUnavailable", "", R"({"transcriberAvailable":false})", {"probe"}, 0,
         {availabilityLine("unsupported", "en-US", unsupportedMessage)}},
        {"OlderSystem", olderSystem, "", {"probe", "--locale", "de_DE"}, 0,
         {availabilityLine("unsupported", "de-DE", requiresMacOS26Sentence)}},
        {"OlderSystemPrepare", olderSystem, "", {"prepare"}, 0,
         {availabilityLine("unsupported", "en-US", requiresMacOS26Sentence)}},
        {"AssetsSupportedNotInstalled", "", R"({"locales":[{"identifier":"en_US","status":"supported"}]})", {"probe"}, 0,
         {availabilityLine("download-required", "en-US",
                           "Download Apple's speech language assets to enable local transcription.")}},
        {"AssetsStillDownloading", "", R"({"locales":[{"identifier":"en_US","status":"downloading"}]})", {"probe"}, 0,
         {availabilityLine("download-required", "en-US", "Apple's speech language assets are still downloading.", true)}},
        {"AssetsUnsupported", "", R"({"locales":[{"identifier":"en_US","status":"unsupported"}]})", {"probe"}, 0,
         {availabilityLine("unsupported", "en-US", "Apple's speech assets are unavailable for this configuration.")}},
        {"UnknownAssetStatus", "", R"({"locales":[{"identifier":"en_US","status":9}]})", {"probe"}, 0,
         {availabilityLine("unsupported", "en-US", "Apple returned an unknown speech availability state.")}},
        {"OtherLocaleInItsSystemForm", "", R"({"locales":[{"identifier":"pt_BR","status":"installed"}]})",
         {"probe", "--locale", "pt-br"}, 0,
         {R"({"local":true,"locale":"pt-BR","providerId":"apple-speech","status":"ready","type":"availability"})"}},
    });
}

// The asset offers an installation, yet probe must only report download-required: no logged call
// may mention reservation or asset installation.
TEST(SpeechProbe, OnlyLooksAndNeverReservesOrInstalls) {
    harness::TempMachine machine;
    machine.write("speech", R"({"locales":[{"identifier":"en_US","status":"supported","installation":{}}]})");
    SpeechRun run = runSpeech(machine, {"probe"});
    expectRun(run, 0,
              {availabilityLine("download-required", "en-US",
                                "Download Apple's speech language assets to enable local transcription.")},
              "probe");
    // Checks every logged call line by substring, so any call whose text merely contains one of
    // these words also fails.
    for (const std::string& call : machine.log("speech")) {
        EXPECT_EQ(call.find("reserve"), std::string::npos) << call;
        EXPECT_EQ(call.find("assetInstallation"), std::string::npos) << call;
    }
}

// A download whose readings are 0 of 0 and 11 of 10 for a second each, then 3 of 10
// for nine seconds and 10 of 10 at the end, on a machine twenty times faster.
const std::string fastMachine = R"({"timeScale":20})";
// `ending` is spliced into the installation object right after the progress array, so a non-empty
// ending must begin with a comma. The four closing characters then close the installation, the
// locale entry, the locales array and the root.
std::string downloadingMachine(std::string_view ending) {
    return std::string(R"({"locales":[{"identifier":"en_US","status":"supported","installation":{"progress":[
        {"completedUnitCount":0,"totalUnitCount":0,"seconds":1},
        {"completedUnitCount":11,"totalUnitCount":10,"seconds":1},
        {"completedUnitCount":3,"totalUnitCount":10,"seconds":9},
        {"completedUnitCount":10,"totalUnitCount":10}])") +
           std::string(ending) + "}}]}";
}

// The progress lines at the start of `lines`, checked to be valid readings; the rest
// is left in `lines`.
std::vector<std::pair<std::int64_t, std::int64_t>> takeProgress(std::vector<std::string>& lines) {
    // Only the leading run of progress lines is consumed. The first line of any other type stops
    // the loop, so a progress line printed after it stays in `lines` and makes the caller's
    // comparison of the rest fail.
    std::vector<std::pair<std::int64_t, std::int64_t>> readings;
    while (!lines.empty() && typeOf(lines.front()) == "progress") {
        foundation::JsonValue line = foundation::parseJson(lines.front());
        std::int64_t completed = line.find("completedUnits")->asInteger();
        std::int64_t total = line.find("totalUnits")->asInteger();
        // A reading must have a total of at least one and a completed count within 0..total, so
        // the 0-of-0 and 11-of-10 readings of downloadingMachine must never reach the output.
        EXPECT_TRUE(total >= 1 && completed >= 0 && completed <= total) << lines.front();
        readings.emplace_back(completed, total);
        lines.erase(lines.begin());
    }
    return readings;
}

TEST(SpeechPrepare, DownloadsWithProgressLinesThenReportsReady) {
    harness::TempMachine machine;
    machine.write("machine", fastMachine);
    machine.write("speech", downloadingMachine(""));
    SpeechRun run = runSpeech(machine, {"prepare"});
    // Passing run.lines as the expected lines makes this call check only the exit status, the end
    // of output, whole lines and an empty standard error; the content is checked below.
    expectRun(run, 0, run.lines, "prepare");
    std::vector<std::string> rest = run.lines;
    auto readings = takeProgress(rest);
    EXPECT_EQ(rest, std::vector<std::string>{readyLine}) << "one ready line after the progress, nothing else";
    ASSERT_FALSE(readings.empty());
    // The first printed reading must be 3 of 10, so the two invalid readings before it are dropped
    // rather than clamped or reported.
    EXPECT_EQ(readings.front(), std::make_pair(std::int64_t{3}, std::int64_t{10})) << "invalid readings skipped";
    std::size_t steady = std::count(readings.begin(), readings.end(), std::make_pair(std::int64_t{3}, std::int64_t{10}));
    EXPECT_GE(steady, 2u) << "a steady reading is repeated every 2 s";
    EXPECT_LE(steady, 5u) << "at most every 2 s over 9 s";

    // What prepare installed stays installed: a second prepare has nothing to download.
    SpeechRun again = runSpeech(machine, {"prepare"});
    // Reuses the same machine directory, so the second run sees what the first installed and must
    // print the bare ready line with no progress.
    expectRun(again, 0, {readyLine}, "second prepare");
}

// Each failure must exit 1 and end with one error record carrying the description given to the
// machine; the -1009 code of the download error does not appear in it. Only the download that
// fails part-way may print progress first; the reservation and installation-request failures must
// print none.
TEST(SpeechPrepare, FailuresEndWithTheErrorRecordAndNoAvailabilityLine) {
    const std::string offline = "The Internet connection appears to be offline.";
    struct Case {
        const char* name;
        std::string speech;
        bool progressExpected;
    };
    const Case cases[] = {
        {"DownloadFailsPartWay",
         downloadingMachine(R"(,"downloadError":{"code":-1009,"description":")" + offline + R"("})"), true},
        {"ReservationFails",
         R"({"locales":[{"identifier":"en_US","reserveError":{"description":")" + offline + R"("}}]})", false},
        {"InstallationRequestFails",
         R"({"locales":[{"identifier":"en_US","installation":{"requestError":{"description":")" + offline + R"("}}}]})",
         false},
    };
    for (const Case& c : cases) {
        harness::TempMachine machine;
        machine.write("machine", fastMachine);
        machine.write("speech", c.speech);
        SpeechRun run = runSpeech(machine, {"prepare"});
        expectRun(run, 1, run.lines, c.name);
        std::vector<std::string> rest = run.lines;
        auto readings = takeProgress(rest);
        // Compares whether any progress was printed against the case's expectation, so progress
        // printed before a reservation or request failure also fails.
        EXPECT_EQ(!readings.empty(), c.progressExpected) << c.name;
        // No availability line may follow the progress; the error record is the only other line.
        EXPECT_EQ(rest, std::vector<std::string>{errorLine(offline)}) << c.name;
    }
}

// Every set-up failure exits 1 with a single error record and no ready line. A locale that is
// still downloading counts as not installed. The descriptions of a failed reservation, or of a
// failed preparation by the second analyzer, pass through unchanged as the error sentence. A null
// best audio format is refused for file as well.
TEST(SpeechRun, SetUpChecksComeFirst) {
    runCases({
        {"UnsupportedLocale", "", "", {"run", "--locale", "fr-FR"}, 1, {errorLine(unsupportedLanguageSentence)}},
        {"AssetsNotInstalled", "", R"({"locales":[{"identifier":"en_US","status":"downloading"}]})", {"run"}, 1,
         {errorLine(assetsNotInstalledSentence)}},
        {"ReservationFails", "",
         R"({"locales":[{"identifier":"en_US","status":"installed","reserveError":{"description":"Reserved elsewhere."}}]})",
         {"run"}, 1, {errorLine("Reserved elsewhere.")}},
        {"NoAudioFormat", "", R"({"bestAudioFormat":null})", {"file", "--path", "a.wav"}, 1,
         {errorLine(noAudioFormatSentence)}},
        {"SystemAudioAnalyzerPreparationFails", "",
         R"({"engine":"scripted","analyzers":[{},{"prepareError":{"description":"The speech model could not be loaded."}}]})",
         {"run"}, 1, {errorLine("The speech model could not be loaded.")}},
    });
}

// With the assets installed, run must make exactly these six calls in this order, preparing
// analysis twice. It must never make an installation call, even though the asset offers one. The
// mixed-case locale en-us is accepted, and the run prints ready then stopped and exits 0.
TEST(SpeechRun, LooksUpReservesAndAsksForTheFormatButNeverInstalls) {
    harness::TempMachine machine;
    machine.write("speech",
                  R"({"engine":"scripted","locales":[{"identifier":"en_US","status":"installed","installation":{}}]})");
    SpeechRun run = runSpeech(machine, {"run", "--locale", "en-us"});
    expectRun(run, 0, {R"({"type":"ready"})", R"({"type":"stopped"})"}, "run");
    std::vector<std::string> calls;
    // Each log line is JSON whose call field names the call; only those names are compared, so the
    // arguments may change without breaking this test.
    for (const std::string& line : machine.log("speech")) calls.push_back(foundation::parseJson(line).find("call")->asString());
    EXPECT_EQ(calls, (std::vector<std::string>{"supportedLocale", "status", "reserve", "bestAvailableAudioFormat",
                                               "prepareToAnalyze", "prepareToAnalyze"}));
}

}  // namespace
}  // namespace speech
