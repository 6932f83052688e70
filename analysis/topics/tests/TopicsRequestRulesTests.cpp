// The topics request rules, driven through the twin: an accepted request reaches
// the model and completes; a rejected one gives the invalid_request line with the
// measured time of the reading and asks the model nothing.

#include "TopicsTwin.h"

#include <frame/testing/RequestCases.h>

namespace topics::testing {
namespace {

using analysis::testing::RuleCase;
using analysis::testing::segment;
using analysis::testing::segments;

// Builds a one-segment request whose text defaults to a non-empty phrase, so only the reference
// varies between cases.
std::string one(const std::string& reference, const std::string& text = "Budget review") {
    return topicsRequest("[" + segment(reference, text) + "]");
}

// Each case is a name, a complete request and whether it must be accepted. Together they bound a
// request to 1 to 128 segments with only reference and text keys, non-empty text (spaces allowed),
// unique case-sensitive references of 1 to 64 ASCII letters, digits, underscores or hyphens,
// schemaVersion numerically 1 (1.0 passes, "1" does not), locale exactly en-US and no other
// top-level key.
std::vector<RuleCase> ruleCases() {
    const std::string two = twoSegments;
    return {
        {"TwoSegments", topicsRequest(two), true},
        {"Segments128", topicsRequest(segments(128)), true},
        {"Segments129", topicsRequest(segments(129)), false},
        {"NoSegments", topicsRequest("[]"), false},
        {"SegmentsNotAnArray", topicsRequest(R"({"reference":"p1","text":"x"})"), false},
        {"SegmentNotAnObject", topicsRequest(R"(["p1"])"), false},
        {"SegmentWithThirdKey", topicsRequest(R"([{"reference":"p1","text":"x","speaker":"A"}])"), false},
        {"SegmentWithoutText", topicsRequest(R"([{"reference":"p1"}])"), false},
        {"SegmentTextNotAString", topicsRequest(R"([{"reference":"p1","text":7}])"), false},
        {"TextOfSpaces", one("p1", "   "), true},
        {"EmptyText", one("p1", ""), false},
        {"DuplicateReferences", topicsRequest("[" + segment("p1") + "," + segment("p1") + "]"), false},
        {"ReferencesDifferingInCase", topicsRequest("[" + segment("p1") + "," + segment("P1") + "]"), true},
        {"Reference64", one(std::string(64, 'a')), true},
        {"Reference65", one(std::string(65, 'a')), false},
        {"ReferenceOfEveryAllowedKind", one("aZ09_-"), true},
        {"EmptyReference", one(""), false},
        {"ReferenceWithDot", one("p.1"), false},
        {"ReferenceWithBlank", one("p 1"), false},
        {"ReferenceWithNonAsciiLetter", one("p\u00e9"), false},
        // A search for the pattern would let "$" match before a final line terminator.
        {"ReferenceWithFinalLineFeed", one("p1\\n"), false},
        {"Reference64WithFinalLineFeed", one(std::string(64, 'a') + "\\n"), false},
        {"ReferenceWithFinalCarriageReturnAndLineFeed", one("p1\\r\\n"), false},
        {"ReferenceWithFinalLineSeparator", one("p1\\u2028"), false},
        {"SchemaVersion2", R"({"schemaVersion":2,"locale":"en-US","segments":)" + two + "}", false},
        {"SchemaVersion3", R"({"schemaVersion":3,"locale":"en-US","segments":)" + two + "}", false},
        {"SchemaVersionString", R"({"schemaVersion":"1","locale":"en-US","segments":)" + two + "}", false},
        {"SchemaVersionWrittenAsOnePointZero", R"({"schemaVersion":1.0,"locale":"en-US","segments":)" + two + "}",
         true},
        {"LocaleLowerCase", R"({"schemaVersion":1,"locale":"en-us","segments":)" + two + "}", false},
        {"LocaleOther", R"({"schemaVersion":1,"locale":"fr-FR","segments":)" + two + "}", false},
        {"LocaleNull", R"({"schemaVersion":1,"locale":null,"segments":)" + two + "}", false},
        {"ContextKey", R"({"schemaVersion":1,"locale":"en-US","segments":)" + two + R"(,"context":null})", false},
        {"LocaleMissing", R"({"schemaVersion":1,"segments":)" + two + "}", false},
        {"EmptyObject", "{}", false},
    };
}

class TopicsRequestRules : public TopicsTwin, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(TopicsRequestRules, AreJudgedBeforeTheModelIsAsked) {
    const RuleCase& rule = GetParam();
    // Keeps every case within the 4000-byte request maximum, so the size bound is not what decides
    // it.
    ASSERT_LE(rule.request.size(), 4000u);
    TwinRun run = this->run({"--analyze"}, rule.request);
    // schemaVersion 3 is the output's own version, reported whether the request was accepted or
    // rejected; it differs from the request's version 1.
    EXPECT_EQ(run.integer("schemaVersion"), 3);
    // Accepted cases must reach completed; rejected ones must carry invalid_request and
    // rejectedMessage, with the same triple as the frame profile's rejected entry.
    expectRequestJudged(run, rule.accepted, "completed", {"invalid_request", rejectedMessage, true});
}

INSTANTIATE_TEST_SUITE_P(Topics, TopicsRequestRules, ::testing::ValuesIn(ruleCases()),
                         analysis::testing::ruleCaseName);

}  // namespace
}  // namespace topics::testing
