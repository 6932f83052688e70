// The titles request rules, driven through the twin: an accepted request reaches
// the model; a rejected one gives the invalid_input line with the measured time of
// the reading and asks the model nothing.

#include "TitlesTwin.h"

#include <frame/testing/RequestCases.h>

namespace titles::testing {
namespace {

using analysis::testing::RuleCase;
using analysis::testing::segment;
using analysis::testing::segments;

// One segment with the given reference; the default text is non-blank, so only the reference is
// under test unless a text is passed.
std::string one(const std::string& reference, const std::string& text = "Budget review") {
    return titlesRequest("[" + segment(reference, text) + "]");
}

// Wraps raw members in braces to build requests titlesRequest cannot, such as one without a phase
// or with an extra key.
std::string withKeys(const std::string& members) { return "{" + members + "}"; }

// Each case gives a name, the request and whether it is accepted. The bounds shown are 128
// segments and 64-character references; text must not be blank once trimmed, no-break and
// ideographic spaces counting as blank; schemaVersion must be 1, locale en-US, and the phase
// exactly extract or synthesize. The "\\n" in a reference is a JSON escape, so the decoded
// reference ends in a real line feed.
std::vector<RuleCase> ruleCases() {
    const std::string two = twoSegments;
    return {
        {"Extract", titlesRequest(two, "extract"), true},
        {"Synthesize", titlesRequest(two, "synthesize"), true},
        {"PhaseCapitalised", titlesRequest(two, "Extract"), false},
        {"PhaseOther", titlesRequest(two, "summarize"), false},
        {"PhaseMissing", withKeys(R"("schemaVersion":1,"locale":"en-US","segments":)" + two), false},
        {"PhaseNotAString", withKeys(R"("schemaVersion":1,"locale":"en-US","phase":1,"segments":)" + two), false},
        {"ExtraKey", withKeys(R"("schemaVersion":1,"locale":"en-US","phase":"extract","title":"x","segments":)" + two),
         false},
        {"Segments128", titlesRequest(segments(128)), true},
        {"Segments129", titlesRequest(segments(129)), false},
        {"NoSegments", titlesRequest("[]"), false},
        {"SegmentWithThirdKey", titlesRequest(R"([{"reference":"p1","text":"x","speaker":"A"}])"), false},
        {"DuplicateReferences", titlesRequest("[" + segment("p1") + "," + segment("p1") + "]"), false},
        {"Reference64", one(std::string(64, 'a')), true},
        {"Reference65", one(std::string(65, 'a')), false},
        {"ReferenceWithDot", one("p.1"), false},
        // A search for the pattern would let "$" match before a final line terminator.
        {"ReferenceWithFinalLineFeed", one("p1\\n"), false},
        {"Reference64WithFinalLineFeed", one(std::string(64, 'a') + "\\n"), false},
        {"TextOfSpacesAndLineFeeds", one("p1", "  \\n \\r\\n\\t"), false},
        {"TextOfNoBreakAndIdeographicSpaces", one("p1", "\u00a0\u3000"), false},
        {"EmptyText", one("p1", ""), false},
        {"TextWithSurroundingBlanks", one("p1", "  Dock  "), true},
        {"SchemaVersion2", withKeys(R"("schemaVersion":2,"locale":"en-US","phase":"extract","segments":)" + two),
         false},
        {"LocaleOther", withKeys(R"("schemaVersion":1,"locale":"en-GB","phase":"extract","segments":)" + two), false},
    };
}

class TitlesRequestRules : public TitlesTwin, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(TitlesRequestRules, AreJudgedBeforeTheModelIsAsked) {
    const RuleCase& rule = GetParam();
    // Every request stays within the 4000-byte limit the doctor line reports, so a rejection here
    // comes from a rule and not from size.
    ASSERT_LE(rule.request.size(), 4000u);
    TwinRun run = this->run({"--suggest"}, rule.request);
    // schemaVersion 1 appears on the line whether the request was accepted or rejected.
    EXPECT_EQ(run.integer("schemaVersion"), 1);
    // The unscripted model abstains on an accepted request.
    expectRequestJudged(run, rule.accepted, "abstained", {"invalid_input", rejectedMessage, true});
}

INSTANTIATE_TEST_SUITE_P(Titles, TitlesRequestRules, ::testing::ValuesIn(ruleCases()),
                         analysis::testing::ruleCaseName);

}  // namespace
}  // namespace titles::testing
