// The simulated Speech framework: locales, asset status, reservation, installation
// with its progress and write-back, the best audio format and analyzer preparation.

#include <speechframework/Speech.h>

#include <speechframework/Analysis.h>

#include <foundation/Json.h>
#include <harness/ScopedMachine.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "SpeechState.h"

namespace speechframework {
namespace {

using foundation::JsonValue;

// A recogniser that hears nothing, so that analyzers need no engine of the machine.
class SilentEngine final : public RecognitionEngine {
public:
    void analyze(std::span<const float>, CMTime) override {}
    void finalize(CMTime) override {}
    void cancel() override {}
};

std::unique_ptr<RecognitionEngine> hearsNothing(const RecognitionEngineContext&) {
    return std::make_unique<SilentEngine>();
}

// Each test gets its own harness::ScopedMachine. The tests write the "speech" and "machine" state
// files through it, and some read the files or the speech log back to check what was written.
class SpeechFramework : public ::testing::Test {
protected:
    // Builds a transcriber for a locale identifier in any spelling, always with the time-indexed
    // progressive preset, so the tests vary only the locale.
    SpeechTranscriber transcriber(std::string identifier) {
        return SpeechTranscriber(Locale{std::move(identifier)}, SpeechTranscriber::Preset::timeIndexedProgressiveTranscription);
    }

    harness::ScopedMachine machine;
};

// Each row gives two identifiers and whether equivalentIdentifiers should match them. The row's
// name is streamed into the failure message so a failure names its row.
TEST(LocaleIdentifiers, AreComparedWithoutCaseAndSeparatorForm) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        bool equivalent;
    };
    const Case cases[] = {
        {"Same", "en_US", "en_US", true},
        {"HyphenForUnderscore", "en-US", "en_US", true},
        {"CaseIgnored", "EN-us", "en_US", true},
        {"ScriptAndRegion", "zh-hans-cn", "zh_Hans_CN", true},
        {"OtherRegion", "en-GB", "en_US", false},
        {"LanguageOnlyIsNotRegion", "en", "en_US", false},
        {"SeparatorIsNotALetter", "en-US", "enxUS", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equivalentIdentifiers(c.a, c.b), c.equivalent) << c.name;
    }
}

// With no speech file written, the test expects en_US to be served and installed, with nothing to
// install and a best format of 16 kHz mono float32.
TEST_F(SpeechFramework, WithoutAFileEnglishIsInstalledInSixteenKilohertzMonoFloat) {
    EXPECT_TRUE(SpeechTranscriber::isAvailable());
    // ASSERT is used because the later lines rely on en_US being supported. The lower-case "en-us"
    // query shows the answer comes back in the underscore form.
    ASSERT_EQ(SpeechTranscriber::supportedLocale(Locale{"en-us"}), Locale{"en_US"});
    EXPECT_EQ(SpeechTranscriber::supportedLocale(Locale{"fr-FR"}), std::nullopt);
    EXPECT_EQ(AssetInventory::status(transcriber("en_US")), AssetInventoryStatus::installed);
    EXPECT_EQ(AssetInventory::assetInstallationRequest(transcriber("en_US")), nullptr);
    EXPECT_EQ(SpeechAnalyzer::bestAvailableAudioFormat(transcriber("en_US")),
              (AudioFormatDescription{16000, 1, AudioFormatDescription::SampleFormat::float32}));
}

TEST_F(SpeechFramework, SupportedLocaleIsReturnedInTheSystemsOwnForm) {
    // The list has two locales. "de" has no status, so it exercises the default.
    machine.write("speech", R"({"locales":[{"identifier":"de"},{"identifier":"pt_BR","status":"installed"}]})");
    EXPECT_EQ(SpeechTranscriber::supportedLocale(Locale{"PT-br"}), Locale{"pt_BR"});
    EXPECT_EQ(SpeechTranscriber::supportedLocale(Locale{"DE"}), Locale{"de"});
    EXPECT_EQ(SpeechTranscriber::supportedLocale(Locale{"en-US"}), std::nullopt) << "the file's list replaces the default";
    EXPECT_EQ(AssetInventory::status(transcriber("de")), AssetInventoryStatus::supported) << "status defaults to supported";
}

// Each row rewrites the whole speech file with one locale whose status is either a quoted name or
// a bare integer. The enum is cast to int64 so that 7, which has no name, can still be compared.
TEST_F(SpeechFramework, StatusIsANameOrAnyIntegerTheSystemHandsOut) {
    struct Case {
        const char* name;
        const char* status;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"Unsupported", R"("unsupported")", 0},
        {"Supported", R"("supported")", 1},
        {"Downloading", R"("downloading")", 2},
        {"Installed", R"("installed")", 3},
        {"UnknownValue", "7", 7},
    };
    for (const Case& c : cases) {
        // For the Installed row this writes
        // {"locales":[{"identifier":"en_US","status":"installed"}]}. Writing on every iteration
        // replaces the previous row's state.
        machine.write("speech", std::string(R"({"locales":[{"identifier":"en_US","status":)") + c.status + "}]}");
        // The query uses "en-US" while the file says "en_US", so the lookup also goes through
        // identifier equivalence.
        EXPECT_EQ(static_cast<std::int64_t>(AssetInventory::status(transcriber("en-US"))), c.expected) << c.name;
    }
}

TEST_F(SpeechFramework, TranscriberCanBeUnavailable) {
    machine.write("speech", R"({"transcriberAvailable":false})");
    EXPECT_FALSE(SpeechTranscriber::isAvailable());
}

// The test expects reserveError's code and description to come back unchanged as the thrown
// SpeechFrameworkError's code() and what().
TEST_F(SpeechFramework, ReservationFailsWithTheSystemsError) {
    machine.write("speech",
                  R"({"locales":[{"identifier":"en_US","reserveError":{"code":12,"description":"Too many locales reserved."}}]})");
    // FAIL() returns from the test, so reaching it means reserve threw nothing.
    try {
        AssetInventory::reserve(Locale{"en_US"});
        FAIL() << "reserve succeeded";
    } catch (const SpeechFrameworkError& error) {
        EXPECT_STREQ(error.what(), "Too many locales reserved.");
        EXPECT_EQ(error.code(), 12);
    }
    // For a locale absent from the file, reserve does not throw; it returns a false value.
    EXPECT_FALSE(AssetInventory::reserve(Locale{"fr_FR"})) << "a locale the system does not serve";
}

// The file lists two readings: 3 of 10 units with seconds 1, then 10 of 10 with no seconds.
TEST_F(SpeechFramework, SuccessfulDownloadWalksItsReadingsAndPersistsInstalled) {
    machine.write("machine", R"({"timeScale":1000})");
    machine.write("speech", R"({"locales":[{"identifier":"en_US","status":"supported","installation":{
        "progress":[{"completedUnitCount":3,"totalUnitCount":10,"seconds":1},
                    {"completedUnitCount":10,"totalUnitCount":10}]}}]})");
    // The request is made with "en-US" while the file says "en_US".
    std::unique_ptr<AssetInstallationRequest> request = AssetInventory::assetInstallationRequest(transcriber("en-US"));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->progress().completedUnitCount(), 3) << "the first reading is there before the download";
    EXPECT_EQ(request->progress().totalUnitCount(), 10);
    // After this call the test expects the last reading, the installed status and a rewritten
    // file. In that file the locale keeps only its identifier and status, and the installation
    // block is gone.
    request->downloadAndInstall();
    EXPECT_EQ(request->progress().completedUnitCount(), 10);
    EXPECT_EQ(AssetInventory::status(transcriber("en_US")), AssetInventoryStatus::installed);
    EXPECT_EQ(AssetInventory::assetInstallationRequest(transcriber("en_US")), nullptr) << "nothing left to install";
    // Both sides are parsed before comparing, so key order and whitespace in the written file do
    // not matter.
    EXPECT_EQ(foundation::parseJson(*machine.read("speech")),
              foundation::parseJson(R"({"locales":[{"identifier":"en_US","status":"installed"}]})"));
}

TEST_F(SpeechFramework, FailingDownloadKeepsTheStateAndThrows) {
    // The state is kept as a string so the file can be compared byte for byte after the failure.
    const std::string state = R"({"locales":[{"identifier":"en_US","status":"supported","installation":{
        "progress":[{"completedUnitCount":4,"totalUnitCount":10}],
        "downloadError":{"domain":"NSURLErrorDomain","code":-1009,"description":"The Internet connection appears to be offline."}}}]})";
    machine.write("speech", state);
    std::unique_ptr<AssetInstallationRequest> request = AssetInventory::assetInstallationRequest(transcriber("en_US"));
    ASSERT_NE(request, nullptr);
    try {
        // The test expects downloadError's description and domain on the thrown error.
        request->downloadAndInstall();
        FAIL() << "the download succeeded";
    } catch (const SpeechFrameworkError& error) {
        EXPECT_STREQ(error.what(), "The Internet connection appears to be offline.");
        EXPECT_EQ(error.domain(), "NSURLErrorDomain");
    }
    // The status stays supported and the file is unchanged, so a failed download writes nothing
    // back.
    EXPECT_EQ(AssetInventory::status(transcriber("en_US")), AssetInventoryStatus::supported);
    EXPECT_EQ(*machine.read("speech"), state);
}

// requestError makes assetInstallationRequest itself throw, before any request object exists.
TEST_F(SpeechFramework, InstallationRequestItselfCanFail) {
    machine.write("speech",
                  R"({"locales":[{"identifier":"en_US","installation":{"requestError":{"description":"No network."}}}]})");
    EXPECT_THROW(AssetInventory::assetInstallationRequest(transcriber("en_US")), SpeechFrameworkError);
}

TEST_F(SpeechFramework, BestAudioFormatIsTheFilesOrNone) {
    // A JSON null for bestAudioFormat yields nullopt instead of the 16 kHz default.
    machine.write("speech", R"({"bestAudioFormat":null})");
    EXPECT_EQ(SpeechAnalyzer::bestAvailableAudioFormat(transcriber("en_US")), std::nullopt);
    // The scripted engine is named because under pocketsphinx a rate other than 16000 is rejected,
    // as the state-error table below shows.
    machine.write("speech",
                  R"({"engine":"scripted","bestAudioFormat":{"sampleRate":48000,"channels":2,"sampleFormat":"int16"}})");
    EXPECT_EQ(SpeechAnalyzer::bestAvailableAudioFormat(transcriber("en_US")),
              (AudioFormatDescription{48000, 2, AudioFormatDescription::SampleFormat::int16}));
}

// Analyzers take consecutive ordinals when constructed. Analyzer n is described by entry n-1 of
// the file's analyzers array.
TEST_F(SpeechFramework, AnalyzerPreparationFailsForTheAnalyzerTheStateNames) {
    SpeechTranscriber module = transcriber("en_US");
    SpeechAnalyzer first(module, {}, hearsNothing);
    SpeechAnalyzer second(module, {}, hearsNothing);
    // ASSERT is used because the padding below relies on the two ordinals being adjacent.
    ASSERT_EQ(second.ordinal(), first.ordinal() + 1);
    std::string analyzers;
    // Pads with one empty entry for each ordinal below second's, so the error lands on second
    // alone. For example, with ordinals 4 and 5 there are four "{}" entries, then the error at
    // index 4.
    for (int ordinal = 1; ordinal < second.ordinal(); ++ordinal) analyzers += "{},";
    // The state is written after both analyzers were built, so it is read when preparation runs,
    // not at construction.
    machine.write("speech", R"({"analyzers":[)" + analyzers + R"({"prepareError":{"description":"Model busy."}}]})");
    EXPECT_NO_THROW(first.prepareToAnalyze(AudioFormatDescription{}));
    try {
        second.prepareToAnalyze(AudioFormatDescription{});
        FAIL() << "the second analyzer's preparation succeeded";
    } catch (const SpeechFrameworkError& error) {
        EXPECT_STREQ(error.what(), "Model busy.");
    }
    // The test expects the log's last line to record the failed preparation with
    // "succeeded":false.
    std::vector<std::string> log = machine.log("speech");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(R"("succeeded":false)"), std::string::npos) << log.back();
}

// The test expects state::read to throw a runtime_error whose message names speech.json and the
// dotted, indexed path of the bad key.
TEST_F(SpeechFramework, StateErrorsNameTheFileAndKey) {
    struct Case {
        const char* name;
        const char* state;
        const char* message;
    };
    const Case cases[] = {
        {"UnknownTopLevelKey", R"({"locale":[]})", "speech.json: unknown key 'locale'"},
        {"StatusName", R"({"locales":[{"identifier":"en_US","status":"ready"}]})",
         R"(speech.json: key 'locales[0].status' must be "unsupported", "supported", "downloading" or "installed")"},
        {"MissingIdentifier", R"({"locales":[{"status":"installed"}]})", "speech.json: key 'locales[0].identifier' is missing"},
        {"NegativeSeconds",
         R"({"locales":[{"identifier":"en_US","installation":{"progress":[{"completedUnitCount":1,"totalUnitCount":2,"seconds":-1}]}}]})",
         "speech.json: key 'locales[0].installation.progress[0].seconds' must be a number of at least 0"},
        {"ErrorWithoutDescription", R"({"analyzers":[{"prepareError":{"code":3}}]})",
         "speech.json: key 'analyzers[0].prepareError.description' is missing"},
        {"FormatChannels", R"({"bestAudioFormat":{"channels":0}})", "speech.json: key 'bestAudioFormat.channels' must lie in 1...8"},
        {"EngineName", R"({"engine":"neural"})", R"(speech.json: key 'engine' must be "scripted" or "pocketsphinx")"},
        {"PocketSphinxRate", R"({"bestAudioFormat":{"sampleRate":24000,"channels":2}})",
         "speech.json: key 'bestAudioFormat.sampleRate' must be 16000 with the pocketsphinx engine"},
        {"FaultKind", R"({"analyzers":[{"resultFault":{"kind":"late"}}]})",
         R"(speech.json: key 'analyzers[0].resultFault.kind' must be "runWithoutTimeRange", "invalidRange" or "overlongText")"},
    };
    // ADD_FAILURE is used instead of FAIL so that one accepted row does not skip the remaining
    // rows.
    for (const Case& c : cases) {
        machine.write("speech", c.state);
        try {
            // Reads the state directly, without any analyzer or transcriber, so only validation is
            // tested.
            state::read();
            ADD_FAILURE() << c.name << ": the state was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

// Analyzer 1 is an empty object and analyzer 2 scripts words, a failure, a result fault and
// timing.
TEST_F(SpeechFramework, RecogniserStateIsReadPerAnalyzer) {
    machine.write("speech", R"({"engine":"scripted","analyzers":[{},{"words":["hello","world"],
        "failure":{"in":"analysis","afterResults":2,"error":{"description":"Recognition failed."}},
        "resultFault":{"kind":"invalidRange","atResult":3},"secondsPerAudioSecond":0.5,"stopsTakingInputAfterMs":1500}]})");
    // state::read gives the parsed structure, and analyzer(n) takes the same ordinal that the
    // preparation test pads for.
    state::SpeechState speech = state::read();
    EXPECT_EQ(speech.engine, state::EngineKind::scripted);
    ASSERT_NE(speech.analyzer(2), nullptr);
    // The array has two entries, so ordinal 3 yields null.
    EXPECT_EQ(speech.analyzer(3), nullptr);
    const state::AnalyzerState& second = *speech.analyzer(2);
    EXPECT_EQ(second.words, (std::vector<std::string>{"hello", "world"}));
    ASSERT_TRUE(second.failure);
    EXPECT_EQ(second.failure->in, state::ResultFailure::Place::analysis);
    EXPECT_EQ(second.failure->afterResults, 2);
    ASSERT_TRUE(second.resultFault);
    EXPECT_EQ(second.resultFault->kind, state::ResultFault::Kind::invalidRange);
    EXPECT_EQ(second.resultFault->atResult, 3);
    EXPECT_EQ(second.secondsPerAudioSecond, 0.5);
    EXPECT_EQ(second.stopsTakingInputAfterMs, 1500);
    // The first entry is an empty object, so its fields keep their defaults and words is empty.
    EXPECT_TRUE(speech.analyzer(1)->words.empty()) << "nothing scripted: no words";
}

}  // namespace
}  // namespace speechframework
