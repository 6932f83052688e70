// The chapters request rules, driven through the twin: an accepted request reaches
// the model and completes; a rejected one gives the invalid_input line with
// schemaVersion 1 and durationMs 0 and asks the model nothing.

#include "ChaptersTwin.h"

#include <frame/testing/RequestCases.h>

namespace chapters::testing {
namespace {

using analysis::testing::repeated;
using analysis::testing::RuleCase;
using analysis::testing::segment;
using analysis::testing::segments;

// Joins pieces that are already JSON text, so string arguments need their own quotes;
// context("null", "null") gives {"text":null,"previousHeading":null}.
std::string context(const std::string& text, const std::string& previousHeading) {
    return R"({"text":)" + text + R"(,"previousHeading":)" + previousHeading + "}";
}

// A schema-2 request whose context has this previous heading (JSON text).
std::string withHeading(const std::string& heading) {
    // The context text stays fixed so that only the heading decides each case.
    return schema2Request(oneSegment, context(R"("We covered the loading dock.")", heading));
}

// The accepted limits: 1 to 128 segments, each with exactly reference and text. A text must not be
// empty but is not trimmed, so one blank passes. A reference is 1 to 64 characters from ASCII
// letters, digits, "_" and "-", compared case-sensitively for duplicates, so p1 and P1 both pass.
// The locale must be exactly "en-US" and schemaVersion the integer 1 or 2. Schema 1 forbids a
// context, even a null one. Schema 2 requires a context, and null is allowed.
std::vector<RuleCase> ruleCases() {
    // A context has exactly text and previousHeading. Its text runs 1 to 480 UTF-8 bytes: 160 euro
    // signs take 480 bytes and pass, 161 take 483 and fail. previousHeading is null or at most 8
    // words and 96 bytes. Size is counted before trimming, so 97 bytes that trim to 95 still fail.
    // It may not contain control or format characters, "<", ">", "`", braces, brackets or "://".
    const std::string one = oneSegment;
    return {
        // Segments: count, key sets, types.
        {"OneSegment", schema1Request(one), true},
        {"Segments128", schema1Request(segments(128)), true},
        {"Segments129", schema1Request(segments(129)), false},
        {"NoSegments", schema1Request("[]"), false},
        {"SegmentsNotAnArray", schema1Request(R"({"reference":"p1","text":"x"})"), false},
        {"SegmentNotAnObject", schema1Request(R"(["p1"])"), false},
        {"SegmentWithThirdKey", schema1Request(R"([{"reference":"p1","text":"x","speaker":"A"}])"), false},
        {"SegmentWithoutText", schema1Request(R"([{"reference":"p1"}])"), false},
        {"SegmentTextNotAString", schema1Request(R"([{"reference":"p1","text":7}])"), false},
        {"SegmentReferenceNull", schema1Request(R"([{"reference":null,"text":"x"}])"), false},
        // Texts are not trimmed.
        {"TextOfOneBlank", schema1Request("[" + segment("p1", " ") + "]"), true},
        {"EmptyText", schema1Request("[" + segment("p1", "") + "]"), false},
        // References.
        {"DuplicateReferences", schema1Request("[" + segment("p1") + "," + segment("p1") + "]"), false},
        {"DistinctReferences", schema1Request("[" + segment("p1") + "," + segment("P1") + "]"), true},
        {"Reference64", schema1Request("[" + segment(std::string(64, 'a')) + "]"), true},
        {"Reference65", schema1Request("[" + segment(std::string(65, 'a')) + "]"), false},
        {"ReferenceOfEveryAllowedKind", schema1Request("[" + segment("aZ09_-") + "]"), true},
        {"EmptyReference", schema1Request("[" + segment("") + "]"), false},
        {"ReferenceWithDot", schema1Request("[" + segment("p.1") + "]"), false},
        {"ReferenceWithBlank", schema1Request("[" + segment("p 1") + "]"), false},
        {"ReferenceWithNonAsciiLetter", schema1Request("[" + segment("p\u00e9") + "]"), false},
        {"ReferenceWithFinalLineFeed", schema1Request("[" + segment("p1\\n") + "]"), false},
        {"ReferenceWithFinalCarriageReturn", schema1Request("[" + segment("p1\\r") + "]"), false},
        {"ReferenceWithFinalLineSeparator", schema1Request("[" + segment("p1\\u2028") + "]"), false},
        {"ReferenceWithLeadingLineFeed", schema1Request("[" + segment("\\np1") + "]"), false},
        // Locale.
        {"LocaleLowerCase", R"({"schemaVersion":1,"locale":"en-us","segments":)" + one + "}", false},
        {"LocaleUnderscore", R"({"schemaVersion":1,"locale":"en_US","segments":)" + one + "}", false},
        {"LocaleOther", R"({"schemaVersion":1,"locale":"fr-FR","segments":)" + one + "}", false},
        {"LocaleNotAString", R"({"schemaVersion":1,"locale":1,"segments":)" + one + "}", false},
        // schemaVersion and the key sets.
        {"EmptyObject", "{}", false},
        {"SchemaVersion3", R"({"schemaVersion":3,"locale":"en-US","segments":)" + one + "}", false},
        {"SchemaVersion0", R"({"schemaVersion":0,"locale":"en-US","segments":)" + one + "}", false},
        {"SchemaVersionString", R"({"schemaVersion":"1","locale":"en-US","segments":)" + one + "}", false},
        {"SchemaVersionBoolean", R"({"schemaVersion":true,"locale":"en-US","segments":)" + one + "}", false},
        {"SchemaVersionFraction", R"({"schemaVersion":1.5,"locale":"en-US","segments":)" + one + "}", false},
        {"SchemaVersionMissing", R"({"locale":"en-US","segments":)" + one + "}", false},
        {"LocaleMissing", R"({"schemaVersion":1,"segments":)" + one + "}", false},
        {"ExtraKey", R"({"schemaVersion":1,"locale":"en-US","segments":)" + one + R"(,"title":"x"})", false},
        {"Schema1WithNullContext",
         R"({"schemaVersion":1,"locale":"en-US","segments":)" + one + R"(,"context":null})", false},
        {"Schema2WithoutContext", R"({"schemaVersion":2,"locale":"en-US","segments":)" + one + "}", false},
        {"Schema2WithNullContext", schema2Request(one, "null"), true},
        // The prior context.
        {"ContextNotAnObject", schema2Request(one, R"("earlier")"), false},
        {"ContextWithNullHeading", schema2Request(one, context(R"("Earlier text.")", "null")), true},
        {"ContextWithHeading", schema2Request(one, context(R"("Earlier text.")", R"("Loading dock")")), true},
        {"ContextWithoutHeading", schema2Request(one, R"({"text":"Earlier text."})"), false},
        {"ContextWithThirdKey",
         schema2Request(one, R"({"text":"Earlier text.","previousHeading":null,"speaker":"A"})"), false},
        {"ContextWithoutText", schema2Request(one, R"({"previousHeading":null})"), false},
        {"ContextTextNull", schema2Request(one, context("null", "null")), false},
        {"ContextTextEmpty", schema2Request(one, context(R"("")", "null")), false},
        {"ContextText480Bytes", schema2Request(one, context('"' + std::string(480, 'a') + '"', "null")), true},
        {"ContextText481Bytes", schema2Request(one, context('"' + std::string(481, 'a') + '"', "null")), false},
        {"ContextText480BytesOfEuroSigns",
         schema2Request(one, context('"' + repeated("\u20ac", 160) + '"', "null")), true},
        {"ContextText483BytesOfEuroSigns",
         schema2Request(one, context('"' + repeated("\u20ac", 161) + '"', "null")), false},
        {"ContextTextOfBlanks", schema2Request(one, context(R"("   ")", "null")), true},
        // The previous heading.
        {"HeadingNotAString", withHeading("7"), false},
        {"HeadingEightWords", withHeading(R"("one two three four five six seven eight")"), true},
        {"HeadingNineWords", withHeading(R"("one two three four five six seven eight nine")"), false},
        {"HeadingEightWordsWithRunsOfBlanks",
         withHeading(R"("  one  two   three four five six seven   eight  ")"), true},
        {"HeadingEightWordsSeparatedByNoBreakSpaces",
         withHeading("\"one\u00a0two\u00a0three\u00a0four\u00a0five\u00a0six\u00a0seven\u00a0eight\""), true},
        {"HeadingNineWordsSeparatedByIdeographicSpaces",
         withHeading("\"one\u3000two\u3000three\u3000four\u3000five\u3000six\u3000seven\u3000eight\u3000nine\""),
         false},
        // A blank followed by a combining mark is one character whose first scalar
        // is white space: it separates words, and the mark starts no word.
        {"HeadingEightWordsOneSeparatedByABlankWithACombiningMark",
         withHeading("\"one \u0301two three four five six seven eight\""), true},
        {"HeadingNineWordsOneSeparatedByABlankWithACombiningMark",
         withHeading("\"one \u0301two three four five six seven eight nine\""), false},
        {"HeadingOfBlanks", withHeading(R"("    ")"), false},
        {"HeadingEmpty", withHeading(R"("")"), false},
        {"Heading96Bytes", withHeading('"' + std::string(96, 'h') + '"'), true},
        {"Heading97Bytes", withHeading('"' + std::string(97, 'h') + '"'), false},
        {"Heading97BytesThatTrimTo95", withHeading("\" " + std::string(95, 'h') + " \""), false},
        {"HeadingWithTab", withHeading(R"("Loading\tdock")"), false},
        {"HeadingWithLineFeed", withHeading(R"("Loading\ndock")"), false},
        {"HeadingWithControlCharacter", withHeading(R"("Loading\u0001dock")"), false},
        {"HeadingWithZeroWidthJoiner", withHeading(R"("Loading\u200ddock")"), false},
        {"HeadingWithSoftHyphen", withHeading("\"Load\u00ading dock\""), false},
        {"HeadingWithLessThan", withHeading(R"("a <b")"), false},
        {"HeadingWithGreaterThan", withHeading(R"("a > b")"), false},
        {"HeadingWithGraveAccent", withHeading(R"("`code`")"), false},
        {"HeadingWithOpeningBrace", withHeading(R"("a {b")"), false},
        {"HeadingWithClosingBrace", withHeading(R"("a } b")"), false},
        {"HeadingWithOpeningBracket", withHeading(R"("a [b")"), false},
        {"HeadingWithClosingBracket", withHeading(R"("a ] b")"), false},
        {"HeadingWithWebAddress", withHeading(R"("See https://example.com")"), false},
        {"HeadingWithSchemeSeparatorAlone", withHeading(R"("a://b")"), false},
        {"HeadingWithColonAndOneSlash", withHeading(R"("Ratio 3:/4")"), true},
        {"HeadingWithOtherPunctuation", withHeading(R"("Q3 budget: (draft) & notes!")"), true},
        {"HeadingInAnotherScript", withHeading("\"\u8377\u7269\u642c\u5165\""), true},
    };
}

class RequestRules : public ChaptersTwin, public ::testing::WithParamInterface<RuleCase> {};

// Each rule is judged by the program's output alone: either the completed line or the
// invalid_input failure.
TEST_P(RequestRules, AreJudgedBeforeTheModelIsAsked) {
    const RuleCase& rule = GetParam();
    // Every case must stay within 4000 bytes; a case that grows past that stops here instead of
    // being judged.
    ASSERT_LE(rule.request.size(), 4000u);
    TwinRun run = this->run({"--analyze"}, rule.request);
    // An accepted case must complete; a rejected one must give exactly this code and message.
    expectRequestJudged(run, rule.accepted, "completed",
                        {"invalid_input", "The chapter request is invalid. No text was analyzed.", false});
    // A rejected request reports schemaVersion 1 even when it asked for 2, as in
    // Schema2WithoutContext, because it is rejected before its version is used.
    if (!rule.accepted) {
        EXPECT_EQ(run.integer("schemaVersion"), 1);
    }
}

// Test names come from the shared RuleCase naming helper, so case names must be unique.
INSTANTIATE_TEST_SUITE_P(Chapters, RequestRules, ::testing::ValuesIn(ruleCases()),
                         analysis::testing::ruleCaseName);

}  // namespace
}  // namespace chapters::testing
