// tarnel-speech as shipped (the built-in default machine, the real recogniser)
// transcribing the five LibriVox sentences of the model's test recordings with `file`:
// the word error rate against their reference transcription stays within 45 %.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <harness/Process.h>

#include "Recordings.h"
#include "RecognitionTestSupport.h"

namespace {

using namespace recognitiontest;
using namespace std::chrono_literals;

const std::filesystem::path deliverable = std::filesystem::path(TARNEL_BIN_DIR) / "tarnel-speech";

TEST(FileRecognition, LibriVoxSentencesHaveAWordErrorRateOfAtMost45Percent) {
    const std::vector<recordings::Sentence> sentences = recordings::libriVoxSentences();
    ASSERT_EQ(sentences.size(), 5U);
    // The five runs at once: each is one process with its own recognisers.
    std::vector<std::unique_ptr<harness::Process>> runs;
    for (const recordings::Sentence& sentence : sentences) {
        harness::ProcessOptions options;
        options.arguments = {"file", "--path", (recordings::directory() / sentence.path).string()};
        runs.push_back(std::make_unique<harness::Process>(deliverable, options));
        runs.back()->closeInput();
    }
    std::size_t errors = 0;
    std::size_t referenceWords = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        std::optional<std::string> output = runs[i]->readAll(120s);
        ASSERT_TRUE(output.has_value()) << sentences[i].path << " did not end";
        EXPECT_EQ(runs[i]->wait(10s), harness::ExitStatus::exited(0)) << sentences[i].path;
        EXPECT_EQ(runs[i]->errorOutput(), "") << sentences[i].path;
        std::string heard;
        for (const Segment& segment : finalSegments(*output)) heard += segment.text + " ";
        const std::vector<std::string> reference = wordsOf(sentences[i].reference);
        std::size_t sentenceErrors = wordErrors(reference, wordsOf(heard));
        std::printf("%s: %zu of %zu words wrong: \"%s\"\n", sentences[i].path.filename().c_str(), sentenceErrors,
                    reference.size(), heard.c_str());
        errors += sentenceErrors;
        referenceWords += reference.size();
    }
    const double rate = static_cast<double>(errors) / static_cast<double>(referenceWords);
    std::printf("word error rate: %.1f %% (%zu of %zu words)\n", 100 * rate, errors, referenceWords);
    RecordProperty("wordErrorRatePercent", std::to_string(100 * rate));
    EXPECT_LE(rate, 0.45);
}

}  // namespace
