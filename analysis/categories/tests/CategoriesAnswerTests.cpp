// The categories program's instruction text, answer type and single-write line,
// linked directly.

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

#include <harness/ScopedMachine.h>

#include <foundation/Json.h>

#include <frame/testing/Fingerprint.h>
#include <frame/testing/MeasuredDurations.h>

#include <categories/CategoryAnswers.h>
#include <categories/MeetingCategoriesHelper.h>

namespace categories {
namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

TEST(CategoriesInstructions, HaveTheirExactBytesAndLines) {
    EXPECT_EQ(instructions.size(), 1245u);
    // A fingerprint of the exact bytes, so any change to the instructions shows here even when the
    // size and line count stay the same.
    EXPECT_EQ(analysis::testing::fingerprint(instructions), 0x9bae9121da99ddbfu);
    // 14 line feeds with none after the last line make 15 lines.
    EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 14) << "15 lines";
    EXPECT_TRUE(instructions.starts_with("Classify the purpose of this meeting transcript."));
    EXPECT_TRUE(instructions.ends_with("\nFor unclear, return no evidence references. References establish where to "
                                       "review, not certainty."));
    // 65 bytes, the final line feed included.
    EXPECT_EQ(promptPrefix.size(), 65u);
}

TEST(CategoriesSchema, DeclaresTheEightCategoriesAndAtMostFourReferences) {
    const JsonValue schema = CategorySuggestion::generationSchema().jsonSchema();
    EXPECT_EQ(*schema.find("title"), JsonValue("CategorySuggestion"));
    // The object was declared without a description, so the key is absent rather than null.
    EXPECT_EQ(schema.find("description"), nullptr);
    // x-order keeps the order in which the properties were declared.
    EXPECT_EQ(*schema.find("x-order"), JsonValue(JsonArray{"category", "evidenceReferences"}));
    const JsonValue& properties = *schema.find("properties");
    EXPECT_EQ(*properties.find("category"),
              JsonValue(JsonObject{{"type", "string"},
                                   {"description",
                                    "The purpose of the conversation, not its industry or the identity of its "
                                    "participants."},
                                   {"enum", JsonArray{"planning", "status_update", "customer_discussion",
                                                      "retrospective", "brainstorming", "interview", "mixed",
                                                      "unclear"}}}));
    const JsonValue& evidence = *properties.find("evidenceReferences");
    EXPECT_EQ(*evidence.find("maxItems"), JsonValue(4));
    // With no minItems the schema allows an empty list; the rule for categories other than unclear
    // is checked only by checkEvidence.
    EXPECT_EQ(evidence.find("minItems"), nullptr);
    EXPECT_EQ(*evidence.find("description"),
              JsonValue("Up to four exact reference IDs from the input that support the category. Empty for unclear."));
}

TEST(CategoriesAnswers, ConvertBackIntoTheirContent) {
    // The order p2, p1 survives the round trip and the serialised text, so neither conversion
    // sorts the references.
    const CategorySuggestion answer{"mixed", {"p2", "p1"}};
    EXPECT_EQ(CategorySuggestion::fromGeneratedContent(answer.generatedContent()), answer);
    EXPECT_EQ(answer.generatedContent().jsonString(), R"({"category":"mixed","evidenceReferences":["p2","p1"]})");
}

TEST(CategoriesOutputError, EachCaseCarriesItsCode) {
    using Case = OutputError::Case;
    const std::pair<Case, const char*> cases[] = {
        {Case::unknownReference, "output_unknown_reference"},
        {Case::duplicateReference, "output_duplicate_reference"},
        {Case::tooManyReferences, "output_too_many_references"},
        {Case::unclearWithReferences, "output_unclear_with_references"},
        {Case::missingReferences, "output_missing_references"},
    };
    for (const auto& [errorCase, code] : cases) {
        const OutputError error(errorCase);
        EXPECT_EQ(error.code(), code);
        // The frame's code function gives the same code as the error itself, for every case.
        EXPECT_EQ(analysis::outputErrorCode(error), code);
    }
}

// The line goes out in one write: each write is one record on a sequenced-packet socket.
TEST(CategoriesLine, IsWrittenWithItsLineFeedInOneWrite) {
    harness::ScopedMachine machine;
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe(input), 0);
    // A sequenced-packet socket keeps write boundaries, so each recv returns exactly one write,
    // and a line split over two writes would show up as two records.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, output), 0);
    const std::string request =
        R"({"schemaVersion":1,"locale":"en-US","segments":[{"reference":"p1","text":"We plan the move."}]})";
    // The whole request is written and then the write end is closed, so the reader sees end of
    // input after it.
    ASSERT_EQ(::write(input[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ::close(input[1]);
    analysis::FrameServices services = analysis::FrameServices::system();
    services.inputDescriptor = input[0];
    services.outputDescriptor = output[0];
    // Any call to exit fails the test, so each of the three runs must return from main.
    services.exitProcess = [](int status) { FAIL() << "exit " << status; };
    // Runs doctor, classify and an empty command line in turn, all reading the same input and
    // writing to the same socket, and each is expected to write exactly one line.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--doctor"}, std::vector<std::string>{"--classify"}, std::vector<std::string>{}}) {
        MeetingCategoriesHelper::main(arguments, services);
    }
    ::close(input[0]);
    ::close(output[0]);
    std::vector<std::string> records;
    char buffer[8192];
    // Each record must fit in the 8192-byte buffer to be read whole.
    for (ssize_t n; (n = ::recv(output[1], buffer, sizeof buffer, 0)) > 0;) records.emplace_back(buffer, n);
    ::close(output[1]);
    ASSERT_EQ(records.size(), 3u) << "one write per line";
    for (const std::string& record : records) {
        // The only line feed must be the last byte of each record.
        EXPECT_EQ(record.find('\n'), record.size() - 1) << record;
        EXPECT_TRUE(foundation::parseJson(record.substr(0, record.size() - 1)).isObject());
    }
}

// Every line after the request began to be read is measured from just before the
// read; the availability check is not counted.
TEST(CategoriesDurations, AreZeroOrMeasuredFromJustBeforeTheRequestIsRead) {
    const std::string request =
        R"({"schemaVersion":1,"locale":"en-US","segments":[{"reference":"p1","text":"Dock."}]})";
    // The second answer cites nothing for planning, which checkEvidence rejects as
    // missingReferences, so both a completed line and a failure line have their durations checked.
    analysis::testing::expectMeasuredDurations(program(), request,
                                               R"({"category":"planning","evidenceReferences":["p1"]})",
                                               R"({"category":"planning","evidenceReferences":[]})",
                                               true);
}

}  // namespace
}  // namespace categories
