// The briefs request rules, driven through the twin: an accepted request reaches
// the model; a rejected one gives the invalid_input line, code alone, durationMs 0,
// and asks the model nothing.

#include "BriefsTwin.h"

#include <frame/testing/RequestCases.h>

namespace briefs::testing {
namespace {

using analysis::testing::repeated;
using analysis::testing::RuleCase;

// `count` references S1, S2, ...
std::string references(std::size_t count) {
    // Builds the JSON text of a list of references: for 3 it gives ["S1","S2","S3"], and for 0 the
    // loop never runs and it gives [].
    std::string list = "[";
    // Only the first element goes without the leading comma, so the list has no stray comma at
    // either end.
    for (std::size_t i = 1; i <= count; ++i) list += (i > 1 ? ",\"S" : "\"S") + std::to_string(i) + "\"";
    return list + "]";
}

// An extract request on the meeting prompt whose list holds this one string, JSON-escaped so that
// blanks, line feeds and non-ASCII digits reach the parser exactly as written.
std::string withReference(const std::string& reference) {
    return briefsRequest("extract", meetingJson, "[" + jsonString(reference) + "]");
}

// Wraps raw member text in braces, for requests with a key set or value type that briefsRequest
// cannot produce.
std::string members(const std::string& text) { return "{" + text + "}"; }

// Each case pairs a request with whether the rules accept it; the pairs References128/129,
// Tokens255/256, Tokens768/769 and Prompt1500/1501 bytes pin each limit from both sides, and the
// euro case is 500 three-byte UTF-8 signs, exactly 1500 bytes, and is accepted.
std::vector<RuleCase> ruleCases() {
    // The meeting JSON already quoted as a JSON string, for the hand-written member lists below,
    // where briefsRequest is not there to quote it.
    const std::string prompt = jsonString(meetingJson);
    // By these cases a reference is "S" and ASCII digits with no leading zero, from S1 to S50000,
    // matched against the whole string: S0, S01, S50001, a lower-case s, a lone S, a leading
    // blank, a final line feed and an Arabic-Indic digit are all rejected.
    return {
        {"Extract", briefsRequest("extract", meetingJson), true},
        {"Synthesize", briefsRequest("synthesize", meetingJson), true},
        {"SynthesizeWithoutReferences", briefsRequest("synthesize", meetingJson, "[]"), true},
        {"ExtractWithoutReferences", briefsRequest("extract", meetingJson, "[]"), false},
        {"PhaseOther", briefsRequest("summarize", meetingJson), false},
        {"PhaseCapitalised", briefsRequest("Extract", meetingJson), false},
        {"References128", briefsRequest("extract", meetingJson, references(128)), true},
        {"References129", briefsRequest("extract", meetingJson, references(129)), false},
        {"RepeatedReference", briefsRequest("extract", meetingJson, R"(["S1","S1"])"), false},
        {"ReferenceNotAString", briefsRequest("extract", meetingJson, R"(["S1",2])"), false},
        {"ReferenceS1", withReference("S1"), true},
        {"ReferenceS50000", withReference("S50000"), true},
        {"ReferenceS49999", withReference("S49999"), true},
        {"ReferenceS0", withReference("S0"), false},
        {"ReferenceS01", withReference("S01"), false},
        {"ReferenceS50001", withReference("S50001"), false},
        {"ReferenceS99999", withReference("S99999"), false},
        {"ReferenceS123456", withReference("S123456"), false},
        {"ReferenceLowerCase", withReference("s1"), false},
        {"ReferenceLoneS", withReference("S"), false},
        // A search for the pattern would let "$" match before a final line terminator.
        {"ReferenceWithFinalLineFeed", withReference("S1\n"), false},
        {"ReferenceWithLeadingBlank", withReference(" S1"), false},
        {"ReferenceWithArabicIndicDigit", withReference("S\u0661"), false},
        {"PromptOfSpacesAndLineFeeds", briefsRequest("extract", "  \n \r\n\t "), false},
        {"EmptyPrompt", briefsRequest("extract", ""), false},
        {"PromptWithSurroundingBlanks", briefsRequest("extract", "  " + meetingJson + "\n"), true},
        {"Prompt1500Bytes", briefsRequest("extract", std::string(1500, 'a'), R"(["S1"])", 768), true},
        {"Prompt1501Bytes", briefsRequest("extract", std::string(1501, 'a'), R"(["S1"])", 256), false},
        {"Prompt1500BytesOfEuroSigns",
         briefsRequest("extract", repeated("\u20ac", 500), R"(["S1"])", 768),
         true},
        {"Tokens255", briefsRequest("extract", meetingJson, R"(["S1"])", 255), false},
        {"Tokens256", briefsRequest("extract", meetingJson, R"(["S1"])", 256), true},
        {"Tokens768", briefsRequest("extract", meetingJson, R"(["S1"])", 768), true},
        {"Tokens769", briefsRequest("extract", meetingJson, R"(["S1"])", 769), false},
        {"TokensFraction",
         members(R"("schemaVersion":1,"locale":"en-US","phase":"extract","prompt":)" + prompt +
                 R"(,"references":["S1"],"maximumResponseTokens":300.5)"),
         false},
        {"SchemaVersion2",
         members(R"("schemaVersion":2,"locale":"en-US","phase":"extract","prompt":)" + prompt +
                 R"(,"references":["S1"],"maximumResponseTokens":300)"),
         false},
        {"LocaleOther",
         members(R"("schemaVersion":1,"locale":"en-GB","phase":"extract","prompt":)" + prompt +
                 R"(,"references":["S1"],"maximumResponseTokens":300)"),
         false},
        {"MissingKey",
         members(R"("schemaVersion":1,"locale":"en-US","phase":"extract","prompt":)" + prompt +
                 R"(,"references":["S1"])"),
         false},
        {"ExtraKey",
         members(R"("schemaVersion":1,"locale":"en-US","phase":"extract","prompt":)" + prompt +
                 R"(,"references":["S1"],"maximumResponseTokens":300,"segments":[])"),
         false},
        {"PromptNotAString",
         members(R"("schemaVersion":1,"locale":"en-US","phase":"extract","prompt":{},"references":["S1"],)"
                 R"("maximumResponseTokens":300)"),
         false},
    };
}

// The twin's run helpers, with one RuleCase as the test parameter.
class BriefsRequestRules : public BriefsTwin, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(BriefsRequestRules, AreJudgedBeforeTheModelIsAsked) {
    const RuleCase& rule = GetParam();
    // Every case must stay within 4000 bytes, the largest ones, such as 129 references, included;
    // this is checked before the twin runs.
    ASSERT_LE(rule.request.size(), 4000u);
    // Runs the twin with --generate and the request as its standard input, and gives back the line
    // it wrote.
    TwinRun run = this->run({"--generate"}, rule.request);
    // Accepted and rejected lines both carry schemaVersion 1.
    EXPECT_EQ(run.integer("schemaVersion"), 1);
    // No line carries a message member, whether the request is accepted or rejected.
    EXPECT_FALSE(run.has("message")) << "codes only";
    // An accepted case must end with status completed; a rejected one is checked against the
    // invalid_input code with no message.
    expectRequestJudged(run, rule.accepted, "completed", {"invalid_input", std::nullopt, false});
}

// Makes one test per case under the prefix Briefs, each named by ruleCaseName from its case.
INSTANTIATE_TEST_SUITE_P(Briefs, BriefsRequestRules, ::testing::ValuesIn(ruleCases()),
                         analysis::testing::ruleCaseName);

}  // namespace
}  // namespace briefs::testing
