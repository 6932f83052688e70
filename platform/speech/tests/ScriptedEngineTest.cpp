// The scripted recogniser: words from the voiced stretches of the audio it is given,
// texts from its script, and the faults its analyzer's entry names.

#include "ScriptedEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <harness/ScopedMachine.h>

namespace speechframework {
namespace {

using namespace std::chrono_literals;

// This format gives 16 samples per millisecond, the same figure that audio(), msTime() and feed()
// rely on.
const AudioFormatDescription sixteenKilohertzMono{16000, 1, AudioFormatDescription::SampleFormat::float32};

// Both handlers take the mutex, so results and failures can be filled from any thread.
struct CollectingSink final : RecognitionResultSink {
    void deliver(TranscriptionResult result) override {
        std::lock_guard lock(mutex);
        results.push_back(std::move(result));
    }
    void fail(std::exception_ptr error) override {
        std::lock_guard lock(mutex);
        failures.push_back(std::move(error));
    }
    std::mutex mutex;
    std::vector<TranscriptionResult> results;
    std::vector<std::exception_ptr> failures;
};

// Audio described as stretches: a positive count of milliseconds is voice, a negative
// one silence.
std::vector<float> audio(std::initializer_list<int> stretches) {
    std::vector<float> samples;
    for (int ms : stretches) {
        // Voiced samples alternate between +0.25 and −0.25, while silent ones are zero.
        const float level = ms > 0 ? 0.25F : 0.0F;
        // At 16 samples per millisecond, audio({200, -150}) gives 3200 voiced samples followed by
        // 2400 zeros.
        for (int i = 0; i < std::abs(ms) * 16; ++i) samples.push_back(i % 2 == 0 ? level : -level);
    }
    return samples;
}

// Milliseconds are expressed as samples over 16000, so these times match buffer offsets exactly.
CMTime msTime(std::int64_t ms) { return CMTimeMake(ms * 16, 16000); }

// Feeds `samples` from `startMs` in buffers of `frames` frames.
void feed(RecognitionEngine& engine, const std::vector<float>& samples, std::int64_t startMs, std::size_t frames) {
    for (std::size_t offset = 0; offset < samples.size(); offset += frames) {
        // The last buffer holds whatever is left, which may be fewer than `frames` samples.
        const std::size_t count = std::min(frames, samples.size() - offset);
        // Each buffer is stamped with the start time plus its offset in samples, so with 97 frames
        // the third buffer starts 194/16000 s after startMs.
        engine.analyze(std::span<const float>(samples).subspan(offset, count),
                       CMTimeAdd(msTime(startMs), CMTimeMake(static_cast<CMTimeValue>(offset), 16000)));
    }
}

state::AnalyzerState scripted(std::vector<std::string> words) {
    state::AnalyzerState script;
    // Only the words are set; every other field keeps its default.
    script.words = std::move(words);
    return script;
}

// A result as text: "final|hello@5000-5200 world@5350-5650|5000-5650"; a run without a
// range shows no times, an invalid range "invalid".
std::string describe(const CMTimeRange& range) {
    if (!CMTIMERANGE_IS_VALID(range)) return "invalid";
    // Times are rounded to whole milliseconds for display.
    const auto ms = [](CMTime time) { return std::to_string(static_cast<long long>(std::llround(CMTimeGetSeconds(time) * 1000))); };
    return ms(range.start) + "-" + ms(CMTimeRangeGetEnd(range));
}
std::string describe(const TranscriptionResult& result) {
    std::string text = result.isFinal ? "final|" : "volatile|";
    // Runs are joined with nothing between them, so the space in "hello@… world@…" must come from
    // the run texts themselves.
    for (const TranscriptionRun& run : result.text) {
        // A text longer than 40 bytes is shown as its size, for example "32769 bytes".
        text += run.text.size() > 40 ? std::to_string(run.text.size()) + " bytes" : run.text;
        // A run with no time range is shown bare, as in "final|a|0-100".
        if (run.hasTimeRange) text += "@" + describe(run.timeRange);
    }
    return text + "|" + describe(result.range);
}
std::vector<std::string> describe(const std::vector<TranscriptionResult>& results) {
    std::vector<std::string> texts;
    for (const TranscriptionResult& result : results) texts.push_back(describe(result));
    return texts;
}

TEST(ScriptedEngine, NamesEachVoicedStretchFromItsScript) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<float> samples;
        bool finalize;
        std::vector<std::string> expected;
    };
    // The expectations show a 50 ms silence staying inside a word, a 150 ms silence separating
    // words, and 300 ms or more of silence closing the utterance with a final result. Words beyond
    // the script and all-silent audio produce no results.
    const Case cases[] = {
        {"TwoWordsThenThreeHundredMillisecondsOfSilence",
         {"hello", "world"},
         audio({200, -150, 300, -400}),
         false,
         {"volatile|hello@5000-5200|5000-5200", "volatile|hello@5000-5200 world@5350-5650|5000-5650",
          "final|hello@5000-5200 world@5350-5650|5000-5650"}},
        {"SilenceShorterThanAWordGapStaysInsideTheWord", {"one"}, audio({100, -50, 100, -300}), false,
         {"volatile|one@5000-5250|5000-5250", "final|one@5000-5250|5000-5250"}},
        {"EachUtteranceHasItsOwnFinal",
         {"a", "b"},
         audio({100, -300, 100, -300}),
         false,
         {"volatile|a@5000-5100|5000-5100", "final|a@5000-5100|5000-5100", "volatile|b@5400-5500|5400-5500",
          "final|b@5400-5500|5400-5500"}},
        {"FinalizeEndsThePendingWordAndUtterance",
         {"last", "words"},
         audio({100, -200, 100}),
         true,
         {"volatile|last@5000-5100|5000-5100", "volatile|last@5000-5100 words@5300-5400|5000-5400",
          "final|last@5000-5100 words@5300-5400|5000-5400"}},
        {"NothingScriptedNamesNothing", {}, audio({200, -150, 300, -400}), true, {}},
        {"AStretchPastTheScriptIsNotNamed",
         {"only"},
         audio({100, -150, 100, -400}),
         true,
         {"volatile|only@5000-5100|5000-5100", "final|only@5000-5100|5000-5100"}},
        {"SilenceAloneSaysNothing", {"never"}, audio({-1000}), true, {}},
    };
    for (const Case& c : cases) {
        // A 97-frame buffer splits stretches at odd points, while 16384 frames holds each case's
        // whole audio, so the results must not depend on where buffers begin and end.
        for (std::size_t frames : {std::size_t{97}, std::size_t{16384}}) {
            CollectingSink sink;
            ScriptedEngine engine(scripted(c.words), sixteenKilohertzMono, sink);
            feed(engine, c.samples, 5000, frames);
            // Finalizing happens at the end of the audio, for example 5000 + 400 = 5400 ms for
            // audio({100, -200, 100}).
            if (c.finalize) engine.finalize(msTime(5000 + static_cast<std::int64_t>(c.samples.size()) / 16));
            EXPECT_EQ(describe(sink.results), c.expected) << c.name << " in buffers of " << frames << " frames";
            EXPECT_TRUE(sink.failures.empty()) << c.name;
        }
    }
}

TEST(ScriptedEngine, TakesTimesFromEachBufferAndHearsAJumpAsSilence) {
    CollectingSink sink;
    ScriptedEngine engine(scripted({"before", "after"}), sixteenKilohertzMono, sink);
    engine.analyze(audio({100}), msTime(1000));
    // The expectations treat the minute with no samples as silence, so "before" is finalized
    // before "after" starts.
    engine.analyze(audio({100}), msTime(60'000));  // a minute later, no samples between
    engine.finalize(msTime(60'100));
    EXPECT_EQ(describe(sink.results),
              (std::vector<std::string>{"volatile|before@1000-1100|1000-1100", "final|before@1000-1100|1000-1100",
                                        "volatile|after@60000-60100|60000-60100", "final|after@60000-60100|60000-60100"}));
}

TEST(ScriptedEngine, StereoIsVoicedWhereEitherChannelIs) {
    CollectingSink sink;
    ScriptedEngine engine(scripted({"right"}), {16000, 2, AudioFormatDescription::SampleFormat::float32}, sink);
    std::vector<float> samples(2 * 1600, 0.0F);
    // Samples are interleaved, so index frame*2+1 is the second channel; frames 800 to 1599 cover
    // 50 to 100 ms.
    for (std::size_t frame = 800; frame < 1600; ++frame) samples[frame * 2 + 1] = 0.5F;
    engine.analyze(samples, kCMTimeZero);
    engine.finalize(msTime(100));
    EXPECT_EQ(describe(sink.results),
              (std::vector<std::string>{"volatile|right@50-100|50-100", "final|right@50-100|50-100"}));
    // Three floats are not a whole number of two-channel frames.
    EXPECT_THROW(engine.analyze(std::vector<float>(3, 0.0F), kCMTimeZero), SpeechFrameworkError) << "a part frame";
}

TEST(ScriptedEngine, DeliversNothingOnceCancelled) {
    CollectingSink sink;
    ScriptedEngine engine(scripted({"one", "two"}), sixteenKilohertzMono, sink);
    // 150 ms of silence does not close the utterance, so only a volatile result for "one" is out
    // when cancel() is called.
    engine.analyze(audio({100, -150}), kCMTimeZero);
    engine.cancel();
    engine.analyze(audio({100, -400}), msTime(250));
    engine.finalize(msTime(750));
    // After cancel(), neither the later audio nor finalize() adds results.
    EXPECT_EQ(describe(sink.results), (std::vector<std::string>{"volatile|one@0-100|0-100"}));
}

TEST(ScriptedEngine, CarriesTheFaultsItsStateNames) {
    const state::ErrorState error{"RecognitionDomain", 1101, "Recognition failed."};
    struct Case {
        const char* name;
        state::AnalyzerState script;
        std::size_t analyzedBeforeThrow;  // buffers analysed before analyze() throws; none: never
        std::vector<std::string> expected;
        bool resultsFail;
    };
    // Each case gets three scripted words, with one failure placed either on the results or on the
    // analysis after the given number of results.
    const auto withFailure = [&](state::ResultFailure::Place in, std::int64_t after) {
        state::AnalyzerState script = scripted({"a", "b", "c"});
        script.failure = state::ResultFailure{in, after, error};
        return script;
    };
    // Each fault is tied to a result counted from 1: fault 2 strips the time range from the run of
    // the second result (final a), and fault 3 makes the third result's text 32769 bytes.
    const auto withFault = [](state::ResultFault::Kind kind, std::int64_t at) {
        state::AnalyzerState script = scripted({"a", "b", "c"});
        script.resultFault = state::ResultFault{kind, at};
        return script;
    };
    // 99 is larger than any count of analyze() calls here, so it stands for "never throws".
    const std::size_t never = 99;
    const Case cases[] = {
        {"ResultsFailAfterTwo", withFailure(state::ResultFailure::Place::results, 2), never,
         {"volatile|a@0-100|0-100", "final|a@0-100|0-100"}, true},
        {"ResultsFailAtOnce", withFailure(state::ResultFailure::Place::results, 0), never, {}, true},
        {"AnalysisFailsAfterOne", withFailure(state::ResultFailure::Place::analysis, 1), 0, {"volatile|a@0-100|0-100"}, false},
        {"AnalysisFailsAtOnce", withFailure(state::ResultFailure::Place::analysis, 0), 0, {}, false},
        {"SecondResultHasARunWithoutATimeRange", withFault(state::ResultFault::Kind::runWithoutTimeRange, 2), never,
         {"volatile|a@0-100|0-100", "final|a|0-100", "volatile|b@400-500|400-500", "final|b@400-500|400-500",
          "volatile|c@800-900|800-900", "final|c@800-900|800-900"},
         false},
        {"FirstResultHasAnInvalidRange", withFault(state::ResultFault::Kind::invalidRange, 1), never,
         {"volatile|a@0-100|invalid", "final|a@0-100|0-100", "volatile|b@400-500|400-500", "final|b@400-500|400-500",
          "volatile|c@800-900|800-900", "final|c@800-900|800-900"},
         false},
        {"ThirdResultIsOverLong", withFault(state::ResultFault::Kind::overlongText, 3), never,
         {"volatile|a@0-100|0-100", "final|a@0-100|0-100", "volatile|32769 bytes@400-500|400-500", "final|b@400-500|400-500",
          "volatile|c@800-900|800-900", "final|c@800-900|800-900"},
         false},
    };
    for (const Case& c : cases) {
        CollectingSink sink;
        ScriptedEngine engine(c.script, sixteenKilohertzMono, sink);
        std::size_t analyzed = 0;
        std::optional<std::string> thrown;
        try {
            for (std::int64_t ms : {0, 400, 800}) {
                // Each buffer holds 100 ms of voice and 300 ms of silence, so a, b and c span
                // 0–100, 400–500 and 800–900 ms.
                engine.analyze(audio({100, -300}), msTime(ms));
                ++analyzed;
            }
            // 1200 ms is the end of the third buffer.
            engine.finalize(msTime(1200));
        } catch (const SpeechFrameworkError& failure) {
            thrown = failure.what();
            EXPECT_EQ(failure.domain(), "RecognitionDomain") << c.name;
            EXPECT_EQ(failure.code(), 1101) << c.name;
        }
        EXPECT_EQ(describe(sink.results), c.expected) << c.name;
        // analyze() or finalize() must throw exactly when the case gives a throw count.
        EXPECT_EQ(thrown.has_value(), c.analyzedBeforeThrow != never) << c.name;
        if (thrown) {
            EXPECT_EQ(*thrown, "Recognition failed.") << c.name;
            EXPECT_EQ(analyzed, c.analyzedBeforeThrow) << c.name;
            // Once analysis has failed, later analyze() calls keep throwing.
            EXPECT_THROW(engine.analyze(audio({10}), msTime(2000)), SpeechFrameworkError) << c.name << ": failed for good";
        }
        // An ASSERT is used so that front() below is never called on an empty list.
        ASSERT_EQ(sink.failures.size(), c.resultsFail ? 1u : 0u) << c.name << ": the results fail once";
        if (c.resultsFail) {
            try {
                std::rethrow_exception(sink.failures.front());
            } catch (const SpeechFrameworkError& failure) {
                EXPECT_STREQ(failure.what(), "Recognition failed.") << c.name;
            }
        }
    }
}

TEST(ScriptedEngine, ASlowAnalyzerSpendsMachineTimeAndACancelEndsIt) {
    harness::ScopedMachine machine;
    // timeScale is set to 1 for this test's machine.
    machine.write("machine", R"({"timeScale": 1})");
    CollectingSink sink;
    state::AnalyzerState script = scripted({});
    script.secondsPerAudioSecond = 0.5;
    ScriptedEngine slow(script, sixteenKilohertzMono, sink);
    const auto started = std::chrono::steady_clock::now();
    slow.analyze(audio({-200}), kCMTimeZero);
    // At 0.5 seconds per audio second, 200 ms of audio must take at least 100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms) << "half of 200 ms of audio";

    // At this rate, one second of audio would block analyze() for about a day, so only cancel()
    // can end it within the wait below.
    script.secondsPerAudioSecond = 100'000;
    ScriptedEngine stuck(script, sixteenKilohertzMono, sink);
    auto analysing = std::async(std::launch::async, [&] { stuck.analyze(audio({-1000}), kCMTimeZero); });
    stuck.cancel();
    EXPECT_EQ(analysing.wait_for(60s), std::future_status::ready);
}

TEST(ScriptedEngine, StopsTakingInputAfterItsAudioUntilCancelled) {
    CollectingSink sink;
    state::AnalyzerState script = scripted({"a"});
    // After 100 ms are accepted, the second 100 ms buffer would bring the total to 200 ms, past
    // the 150 ms limit.
    script.stopsTakingInputAfterMs = 150;
    ScriptedEngine engine(script, sixteenKilohertzMono, sink);
    engine.analyze(audio({100}), kCMTimeZero);
    auto analysing = std::async(std::launch::async, [&] { engine.analyze(audio({-100}), msTime(100)); });
    // analyze() must still be blocked after 100 ms, and cancel() must then release it.
    EXPECT_EQ(analysing.wait_for(100ms), std::future_status::timeout) << "the analyzer took 200 ms of audio";
    engine.cancel();
    EXPECT_EQ(analysing.wait_for(60s), std::future_status::ready);
}

TEST(ScriptedEngine, IsMadeFromItsAnalyzersEntry) {
    harness::ScopedMachine machine;
    machine.write("speech", R"({"engine": "scripted", "analyzers": [{"words": ["mic"]}, {"words": ["system"]}]})");
    const state::SpeechState state = state::read();
    // Ordinals count the analyzer entries from 1; ordinal 3 has no entry and is expected to hear
    // nothing.
    for (const auto& [ordinal, expected] : {std::pair{1, "mic"}, std::pair{2, "system"}, std::pair{3, ""}}) {
        CollectingSink sink;
        std::unique_ptr<RecognitionEngine> engine = makeScriptedEngine(state, ordinal, sixteenKilohertzMono, sink);
        engine->analyze(audio({100}), kCMTimeZero);
        engine->finalize(msTime(100));
        // This takes the first run of the last result, or an empty string when nothing was
        // delivered.
        const std::string heard = sink.results.empty() ? "" : sink.results.back().text.front().text;
        EXPECT_EQ(heard, expected) << "analyzer " << ordinal;
    }
}

}  // namespace
}  // namespace speechframework
