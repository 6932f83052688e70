// The categories request rules, driven through the twin: an accepted request reaches
// the model; a rejected one gives the invalid_request line with the measured time of
// the reading and asks the model nothing.

#include "CategoriesTwin.h"

#include <frame/testing/RequestCases.h>

namespace categories::testing {
namespace {

using analysis::testing::repeated;
using analysis::testing::RuleCase;
using analysis::testing::segment;
using analysis::testing::segments;

// A full request with a single segment of this reference; the default text keeps each case to the
// reference rule it tests.
std::string one(const std::string& reference, const std::string& text = "Budget review") {
    return categoriesRequest("[" + segment(reference, text) + "]");
}

// Cases sit on each side of every limit. 128 segments pass and 129 fail. References are counted in
// UTF-8 bytes, so 64 ASCII letters pass and 65 fail, while 21 three-byte letters (63 bytes) pass
// and 22 (66 bytes) fail. Letters, combining marks, non-ASCII digits, number letters, dash and
// underscore are accepted. Spaces, punctuation, a line feed and emoji are refused. Composed and
// decomposed é count as duplicates.
std::vector<RuleCase> ruleCases() {
    const std::string two = twoSegments;
    return {
        {"NoSegments", categoriesRequest("[]"), true},
        {"Segments128", categoriesRequest(segments(128)), true},
        {"Segments129", categoriesRequest(segments(129)), false},
        {"PhaseKey", R"({"schemaVersion":1,"locale":"en-US","phase":"extract","segments":)" + two + "}", false},
        {"SegmentWithThirdKey", categoriesRequest(R"([{"reference":"p1","text":"x","speaker":"A"}])"), false},
        {"EmptyText", one("p1", ""), true},
        {"Reference64AsciiLetters", one(std::string(64, 'a')), true},
        {"Reference65AsciiLetters", one(std::string(65, 'a')), false},
        {"Reference21ThreeByteLetters", one(repeated("\u8377", 21)), true},
        {"Reference22ThreeByteLetters", one(repeated("\u8377", 22)), false},
        {"EmptyReference", one(""), false},
        {"ReferenceWithSpace", one("p 1"), false},
        {"ReferenceWithDot", one("p.1"), false},
        {"ReferenceWithSlash", one("p/1"), false},
        {"ReferenceWithFinalLineFeed", one("p1\\n"), false},
        {"ReferenceWithColon", one("p:1"), false},
        {"ReferenceInOtherScriptsWithDigitsAndDash", one("\u0441\u0435\u0433-\u0661\u0662_\u03b1"), true},
        {"ReferenceWithLetterAndCombiningMark", one("e\u0301-1"), true},
        {"ReferenceOfRomanNumeral", one("\u2163"), true},
        {"ReferenceWithEmoji", one("p\U0001F600"), false},
        {"ComposedAndDecomposedDuplicates",
         categoriesRequest("[" + segment("\u00e9") + "," + segment("e\u0301") + "]"), false},
        {"DuplicateReferences", categoriesRequest("[" + segment("p1") + "," + segment("p1") + "]"), false},
        {"SchemaVersion2", R"({"schemaVersion":2,"locale":"en-US","segments":)" + two + "}", false},
        {"LocaleOther", R"({"schemaVersion":1,"locale":"en","segments":)" + two + "}", false},
        {"SegmentsNull", R"({"schemaVersion":1,"locale":"en-US","segments":null})", false},
    };
}

class CategoriesRequestRules : public CategoriesTwin, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(CategoriesRequestRules, AreJudgedBeforeTheModelIsAsked) {
    const RuleCase& rule = GetParam();
    // Each case request must stay within 4000 bytes, so that it is judged by its own rule and not
    // by the size bound.
    ASSERT_LE(rule.request.size(), 4000u);
    // An unclear answer with no references completes for any accepted request, even one with no
    // segments, so every accepted case ends completed.
    scriptContent(categoryAnswer("unclear", "[]"));
    TwinRun run = this->run({"--classify"}, rule.request);
    // schemaVersion 1 is expected on every line, whether the request was accepted or rejected.
    EXPECT_EQ(run.integer("schemaVersion"), 1);
    // Accepted requests must complete. Rejected ones must give invalid_request with the shared
    // message.
    expectRequestJudged(run, rule.accepted, "completed", {"invalid_request", failureMessage, true});
}

INSTANTIATE_TEST_SUITE_P(Categories, CategoriesRequestRules, ::testing::ValuesIn(ruleCases()),
                         analysis::testing::ruleCaseName);

}  // namespace
}  // namespace categories::testing
