// The real recogniser on real recordings: words on the recording timeline however the
// audio is cut into buffers and wherever it lies, volatile results before one final
// result per utterance, finalize and cancel; the model's files and the default
// machine's English.

#include <speechframework/PocketSphinxEngine.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "PocketSphinxWords.h"
#include "Recordings.h"
#include "SpeechState.h"

namespace speechframework {
namespace {

// The format every engine here takes unless a case changes it: 16 kHz mono float32, the only rate
// the real recogniser accepts, as RefusesWhatItCannotRecognise checks.
const AudioFormatDescription analyzerFormat{16000, 1, AudioFormatDescription::SampleFormat::float32};

// Times are exact fractions: milliseconds on a timescale of 1000 and samples on 16000, so 16
// samples make 1 ms and comparisons never round.
CMTime milliseconds(std::int64_t value) { return CMTimeMake(value, 1000); }
CMTime samplesAt16k(std::int64_t value) { return CMTimeMake(value, 16000); }

// A word of a result with its exact range on the timeline.
struct Word {
    std::string text;
    CMTime start;
    CMTime end;

    // Compares with CMTimeCompare rather than field by field, so one instant on two timescales,
    // such as 1/1000 s and 16/16000 s, counts as equal.
    friend bool operator==(const Word& a, const Word& b) {
        return a.text == b.text && CMTimeCompare(a.start, b.start) == 0 && CMTimeCompare(a.end, b.end) == 0;
    }
    // Prints ranges in milliseconds so that a failed expectation shows readable times.
    friend std::ostream& operator<<(std::ostream& out, const Word& word) {
        return out << word.text << " [" << CMTimeGetSeconds(word.start) * 1000 << ", " << CMTimeGetSeconds(word.end) * 1000
                   << ") ms";
    }
};

struct Result {
    bool isFinal;
    std::vector<Word> words;
    // The defaulted comparison checks isFinal and the word lists, with Word's timescale-blind
    // equality for the times.
    friend bool operator==(const Result&, const Result&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Result& result) {
        out << (result.isFinal ? "final:" : "volatile:");
        for (const Word& word : result.words) out << " " << word;
        return out;
    }
};

// Joins the words with single spaces; a result without words gives the empty string.
std::string textOf(const Result& result) {
    std::string text;
    for (const Word& word : result.words) text += (text.empty() ? "" : " ") + word.text;
    return text;
}

// Keeps what the engine delivers, checking the shape of every result on the way:
// words with ranges, single spaces without, a result range over its words.
class ResultLog : public RecognitionResultSink {
public:
    // Even indices must be words with valid ranges and odd ones single spaces without, so n words
    // make 2n-1 runs: "go forward" is "go", " ", "forward". Only the words are kept, with their
    // exact start and end.
    void deliver(TranscriptionResult result) override {
        Result kept{result.isFinal, {}};
        for (std::size_t i = 0; i < result.text.size(); ++i) {
            const TranscriptionRun& run = result.text[i];
            if (i % 2 == 1) {
                EXPECT_EQ(run.text, " ");
                EXPECT_FALSE(run.hasTimeRange) << "a space is not speech";
                continue;
            }
            EXPECT_TRUE(run.hasTimeRange) << run.text;
            EXPECT_TRUE(CMTIMERANGE_IS_VALID(run.timeRange)) << run.text;
            kept.words.push_back(Word{run.text, run.timeRange.start, CMTimeRangeGetEnd(run.timeRange)});
        }
        // An empty text passes with parity 0; any other must have an odd number of runs, that is,
        // no trailing or leading space.
        EXPECT_EQ(result.text.size() % 2, result.text.empty() ? 0U : 1U) << "words and the spaces between them";
        // The range is checked only when there are words: it must start at the first word's start
        // and end at the last word's end.
        if (!kept.words.empty()) {
            EXPECT_EQ(CMTimeCompare(result.range.start, kept.words.front().start), 0);
            EXPECT_EQ(CMTimeCompare(CMTimeRangeGetEnd(result.range), kept.words.back().end), 0);
        }
        results.push_back(std::move(kept));
    }
    // None of these cases expects the engine to fail, so any report is a failure.
    void fail(std::exception_ptr) override { ADD_FAILURE() << "the engine reported a failure"; }

    // Keeps only the final results, in delivery order.
    std::vector<Result> finals() const {
        std::vector<Result> kept;
        for (const Result& result : results) {
            if (result.isFinal) kept.push_back(result);
        }
        return kept;
    }

    std::vector<Result> results;
};

// Feeds `samples` (mono) from `start` on in buffers of `packetFrames` frames, each
// with its own start time, as `channels` identical channels.
void feed(RecognitionEngine& engine, const std::vector<float>& samples, CMTime start, std::size_t packetFrames = 1600,
          int channels = 1) {
    // Each packet's start comes from its offset in samples rather than a running sum, so the
    // timeline stays exact for any packet size. The last packet may be shorter; each frame's
    // sample is repeated once per channel, which interleaves identical channels. With 97-frame
    // packets, the second packet starts 97/16000 s after start.
    for (std::size_t offset = 0; offset < samples.size(); offset += packetFrames) {
        std::size_t frames = std::min(packetFrames, samples.size() - offset);
        std::vector<float> packet;
        for (std::size_t i = 0; i < frames; ++i) packet.insert(packet.end(), static_cast<std::size_t>(channels), samples[offset + i]);
        engine.analyze(packet, CMTimeAdd(start, samplesAt16k(static_cast<std::int64_t>(offset))));
    }
}

// At 16 kHz a millisecond is 16 samples: silence(1000) is 16000 zeros.
std::vector<float> silence(std::int64_t ms) { return std::vector<float>(static_cast<std::size_t>(ms * 16), 0.0F); }

// The exact end of `samples` fed from `start`, on the 16 kHz timescale.
CMTime endOf(const std::vector<float>& samples, CMTime start) {
    return CMTimeAdd(start, samplesAt16k(static_cast<std::int64_t>(samples.size())));
}

class PocketSphinxEngineTest : public ::testing::Test {
protected:
    // Read once and shared by every case that uses it.
    static const std::vector<float>& goForward() {
        static const std::vector<float> samples = recordings::read("goforward.raw");
        return samples;
    }
    static const std::vector<float>& something() {
        static const std::vector<float> samples = recordings::read("something.raw");
        return samples;
    }
    static std::unique_ptr<PocketSphinxEngine> engine(ResultLog& log, AudioFormatDescription format = analyzerFormat) {
        return std::make_unique<PocketSphinxEngine>(PocketSphinxModel::installed(), format, log);
    }
};

// The recording starts 5 s into the timeline. The reference, in 1600-frame mono packets, must give
// one final with all four words; every word lies inside the fed audio and has positive length, and
// the final's words do not overlap. Each case must then match the reference exactly, volatile
// results included, so neither packet size nor channel count changes what is heard.
TEST_F(PocketSphinxEngineTest, PlacesTheWordsOnTheRecordingTimelineHoweverTheAudioIsCut) {
    const CMTime start = milliseconds(5000);
    auto resultsOf = [&](std::size_t packetFrames, int channels) {
        ResultLog log;
        AudioFormatDescription format = analyzerFormat;
        format.channelCount = channels;
        auto recogniser = engine(log, format);
        feed(*recogniser, goForward(), start, packetFrames, channels);
        recogniser->finalize(endOf(goForward(), start));
        return log;
    };
    const ResultLog reference = resultsOf(1600, 1);
    std::vector<Result> finals = reference.finals();
    ASSERT_EQ(finals.size(), 1U);
    EXPECT_EQ(textOf(finals[0]), "go forward ten meters");
    for (const Result& result : reference.results) {
        for (const Word& word : result.words) {
            EXPECT_GE(CMTimeCompare(word.start, start), 0) << word;
            EXPECT_LE(CMTimeCompare(word.end, endOf(goForward(), start)), 0) << word;
            EXPECT_LT(CMTimeCompare(word.start, word.end), 0) << word;
        }
    }
    // Starting from the recording's start also checks that the first word does not begin before
    // it.
    CMTime previousEnd = start;
    for (const Word& word : finals[0].words) {
        EXPECT_GE(CMTimeCompare(word.start, previousEnd), 0) << "the words follow each other: " << word;
        previousEnd = word.end;
    }

    struct Case {
        const char* name;
        std::size_t packetFrames;
        int channels;
    };
    const Case cases[] = {
        {"PacketsOf97Frames", 97, 1},
        {"PacketsOf16384Frames", 16384, 1},
        {"StereoMixedDown", 1600, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resultsOf(c.packetFrames, c.channels).results, reference.results) << c.name;
    }
}

// Two commands with silence between them: the second one's words move by exactly as
// much as it moved on the timeline, whether the silence between them grew or the
// timeline jumped over a gap.
TEST_F(PocketSphinxEngineTest, AGapShiftsTheLaterWordsByExactlyTheGap) {
    struct Run {
        std::int64_t silenceMs;  // fed between the two commands
        std::int64_t jumpMs;     // the timeline skips this much before the second
    };
    // The first command starts at 700 ms. The second starts after the given silence plus a
    // timeline jump that no audio fills; finalize closes the second utterance at its end.
    auto finalsOf = [](Run run) {
        ResultLog log;
        auto recogniser = engine(log);
        CMTime at = milliseconds(700);
        feed(*recogniser, goForward(), at);
        at = endOf(goForward(), at);
        feed(*recogniser, silence(run.silenceMs), at);
        at = CMTimeAdd(endOf(silence(run.silenceMs), at), milliseconds(run.jumpMs));
        feed(*recogniser, something(), at);
        recogniser->finalize(endOf(something(), at));
        return log.finals();
    };
    // The reference has 1000 ms of silence and no jump. Each case puts the second command exactly
    // 2000 ms later: 3000 ms of silence is 2000 more, and a 2000 ms jump skips as much.
    const std::vector<Result> reference = finalsOf(Run{1000, 0});
    ASSERT_EQ(reference.size(), 2U);
    EXPECT_EQ(textOf(reference[0]), "go forward ten meters");
    EXPECT_EQ(textOf(reference[1]), "go somewhere and do something");

    struct Case {
        const char* name;
        Run run;
    };
    const Case cases[] = {
        {"PaddedWithTwoMoreSecondsOfSilence", {3000, 0}},
        {"TimelineJumpsTwoSeconds", {1000, 2000}},
    };
    for (const Case& c : cases) {
        // Only the second final's words move, each by exactly 2000 ms; the first final must match
        // the reference unchanged.
        std::vector<Result> shifted = reference;
        for (Word& word : shifted[1].words) {
            word.start = CMTimeAdd(word.start, milliseconds(2000));
            word.end = CMTimeAdd(word.end, milliseconds(2000));
        }
        EXPECT_EQ(finalsOf(c.run), shifted) << c.name;
    }
}

// A second of silence follows each command, and no finalize comes before the checks, so both
// finals must be ended by the silence alone.
TEST_F(PocketSphinxEngineTest, EachUtteranceIsVolatileResultsThenOneFinalResultWhenTheSpeechEnds) {
    ResultLog log;
    auto recogniser = engine(log);
    CMTime at = kCMTimeZero;
    const std::vector<float> pause = silence(1000);
    for (const std::vector<float>* part : {&goForward(), &pause, &something(), &pause}) {
        feed(*recogniser, *part, at);
        at = endOf(*part, at);
    }
    const std::vector<std::string> expected{"go forward ten meters", "go somewhere and do something"};
    // utterance counts the finals seen; volatileResults counts the volatile results since the last
    // final and is reset at each final.
    std::size_t utterance = 0;
    std::size_t volatileResults = 0;
    for (const Result& result : log.results) {
        ASSERT_LT(utterance, expected.size()) << "a result after the last final: " << result;
        if (!result.isFinal) {
            ++volatileResults;
            continue;
        }
        EXPECT_GT(volatileResults, 0U) << "volatile results before the final " << result;
        EXPECT_EQ(textOf(result), expected[utterance]);
        volatileResults = 0;
        ++utterance;
    }
    EXPECT_EQ(utterance, expected.size()) << "both finals came when the speech ended, before finalize";

    // Both utterances are already final, so finalize must deliver nothing more.
    std::size_t delivered = log.results.size();
    recogniser->finalize(at);
    EXPECT_EQ(log.results.size(), delivered) << "nothing was pending";
}

TEST_F(PocketSphinxEngineTest, FinalizeMakesTheOpenUtteranceFinal) {
    ResultLog log;
    auto recogniser = engine(log);
    // The recording up to just after its last word: the decoder still hears speech.
    const std::vector<float> cut(goForward().begin(), goForward().begin() + 35'200);
    feed(*recogniser, cut, kCMTimeZero, 97);
    ASSERT_FALSE(log.results.empty());
    EXPECT_TRUE(log.finals().empty());

    recogniser->finalize(endOf(cut, kCMTimeZero));
    ASSERT_EQ(log.finals().size(), 1U);
    EXPECT_TRUE(log.results.back().isFinal);
    EXPECT_EQ(textOf(log.results.back()), "go forward ten meters");
}

TEST_F(PocketSphinxEngineTest, CancelDropsWhatIsPendingAndDeliversNothingMore) {
    ResultLog log;
    auto recogniser = engine(log);
    // 24000 samples is the first 1.5 s, which must already yield some results.
    const std::vector<float> first(goForward().begin(), goForward().begin() + 24'000);
    const std::vector<float> rest(goForward().begin() + 24'000, goForward().end());
    feed(*recogniser, first, kCMTimeZero);
    ASSERT_FALSE(log.results.empty()) << "the words heard so far";
    std::size_t delivered = log.results.size();

    // After cancel, neither the rest of the recording, nor a second recording at 4 s, nor finalize
    // at 8 s may add a result.
    recogniser->cancel();
    feed(*recogniser, rest, endOf(first, kCMTimeZero));
    feed(*recogniser, something(), milliseconds(4000));
    recogniser->finalize(milliseconds(8000));
    EXPECT_EQ(log.results.size(), delivered);
}

// Building the engine must throw a SpeechFrameworkError whose text names the problem: both the
// required and the given rate, or each missing model file's path. An engine that is built counts
// as a failure.
TEST(PocketSphinxEngineSetUp, RefusesWhatItCannotRecognise) {
    // A directory that is expected to hold no model files, so every path under it counts as
    // missing.
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "no-speech-model";
    struct Case {
        const char* name;
        PocketSphinxModel model;
        double sampleRate;
        std::vector<std::string> mentioned;
    };
    const Case cases[] = {
        {"OtherSampleRate", PocketSphinxModel::installed(), 48000, {"16 kHz", "48000 Hz"}},
        {"MissingModel",
         PocketSphinxModel{empty},
         16000,
         {(empty / "en-us/en-us/mdef").string(), (empty / "en-us/en-us.lm.bin").string(),
          (empty / "en-us/cmudict-en-us.dict").string()}},
    };
    for (const Case& c : cases) {
        ResultLog log;
        AudioFormatDescription format = analyzerFormat;
        format.sampleRate = c.sampleRate;
        try {
            PocketSphinxEngine recogniser(c.model, format, log);
            ADD_FAILURE() << c.name << ": the engine was made";
        } catch (const SpeechFrameworkError& error) {
            for (const std::string& text : c.mentioned) {
                EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << c.name << ": " << error.what();
            }
        }
    }
}

// The installed model must lack no file; the empty directory lacks nine.
TEST(PocketSphinxModelFiles, DecideWhetherEnglishIsInstalled) {
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "no-speech-model";
    EXPECT_EQ(PocketSphinxModel::installed().missingFiles(), std::vector<std::filesystem::path>{})
        << "pocketsphinx-en-us is installed";
    EXPECT_EQ(PocketSphinxModel{empty}.missingFiles().size(), 9U) << "seven acoustic model files, the language model, the dictionary";

    struct Case {
        const char* name;
        state::EngineKind engine;
        PocketSphinxModel model;
        AssetInventoryStatus status;
        bool installationFails;
    };
    const Case cases[] = {
        {"ModelPresent", state::EngineKind::pocketsphinx, PocketSphinxModel::installed(), AssetInventoryStatus::installed, false},
        {"ModelMissing", state::EngineKind::pocketsphinx, PocketSphinxModel{empty}, AssetInventoryStatus::supported, true},
        {"ScriptedEngineNeedsNoModel", state::EngineKind::scripted, PocketSphinxModel{empty}, AssetInventoryStatus::installed,
         false},
    };
    // Each case gives English alone. Only pocketsphinx with a missing model gives an installation,
    // and its request error must name the missing language model's path.
    for (const Case& c : cases) {
        std::vector<state::LocaleState> locales = state::defaultLocales(c.engine, c.model);
        ASSERT_EQ(locales.size(), 1U) << c.name << ": English only";
        EXPECT_EQ(locales[0].identifier, "en_US") << c.name;
        EXPECT_EQ(locales[0].status, static_cast<std::int64_t>(c.status)) << c.name;
        EXPECT_EQ(locales[0].installation.has_value(), c.installationFails) << c.name;
        if (c.installationFails) {
            ASSERT_TRUE(locales[0].installation->requestError.has_value()) << c.name;
            EXPECT_NE(locales[0].installation->requestError->description.find((empty / "en-us/en-us.lm.bin").string()),
                      std::string::npos)
                << c.name << ": " << locales[0].installation->requestError->description;
        }
    }
}

// spokenWord gives nothing for decoder markers (<s>, </s>, <sil>, [NOISE], [SPEECH], ++BREATH++)
// and strips a numeric variant suffix of one or two digits, such as "and(2)" to "and". Parentheses
// without a number, and a suffix with no word before it, are kept as they are.
TEST(SpokenWords, LeaveMarkersOutAndVariantsPlain) {
    struct Case {
        const char* name;
        const char* decoderWord;
        std::optional<std::string> spoken;
    };
    const Case cases[] = {
        {"Word", "forward", "forward"},
        {"Apostrophe", "don't", "don't"},
        {"PronunciationVariant", "and(2)", "and"},
        {"VariantOfTwoDigits", "the(12)", "the"},
        {"SentenceStart", "<s>", std::nullopt},
        {"SentenceEnd", "</s>", std::nullopt},
        {"Silence", "<sil>", std::nullopt},
        {"Noise", "[NOISE]", std::nullopt},
        {"OtherSpeech", "[SPEECH]", std::nullopt},
        {"NoiseOfOtherModels", "++BREATH++", std::nullopt},
        {"ParenthesesWithoutNumber", "word(s)", "word(s)"},
        {"OnlyAVariantSuffix", "(2)", "(2)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spokenWord(c.decoderWord), c.spoken) << c.name;
    }
}

}  // namespace
}  // namespace speechframework
