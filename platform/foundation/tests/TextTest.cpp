/*
 * Covers the Unicode text helpers: UTF-8 validation and UTF-16 conversion, and lengths in bytes,
 * UTF-16 units, scalars and grapheme clusters. It also covers character-set membership and
 * trimming, root-locale lowercasing, canonical equivalence, case-insensitive comparison and the
 * Regex wrapper. Ill-formed bytes are handled one way throughout: conversions refuse them,
 * counting and lowercasing read each bad byte as one U+FFFD, and trimming leaves them in place.
 * The last test drives several helpers from eight threads at once.
 */
#include <foundation/Text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using foundation::CharacterSet;

TEST(Utf8, Validity) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // Overlong forms, encoded surrogates, values above U+10FFFF and truncated sequences are
    // refused, while a byte order mark and an embedded NUL are ordinary valid text.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "abc", true},
        {"two-byte", "\xC3\xA9", true},
        {"four-byte emoji", "\xF0\x9F\x99\x82", true},
        {"byte order mark", "\xEF\xBB\xBF", true},
        {"embedded NUL", std::string("a\0b", 3), true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"lone 0xFF", "\xFF", false},
        {"lone continuation", "\x80", false},
        {"overlong NUL", "\xC0\x80", false},
        {"overlong slash", "\xE0\x80\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated three-byte", "\xE2\x82", false},
        {"truncated before ASCII", "\xE2\x82" "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(foundation::isValidUtf8(c.bytes), c.valid);
        EXPECT_EQ(foundation::toUtf16(c.bytes).has_value(), c.valid);
    }
}

// Lengths of one text in each unit the programs count in.
TEST(Utf8, CountsInEveryUnit) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t bytes;
        std::size_t utf16Units;
        std::size_t scalars;
        std::size_t graphemes;
    };
    // Regional indicator pairs, joiner sequences, skin-tone modifiers, combining marks, Hangul
    // jamo and CR LF each form one grapheme from several scalars. In the family row, three emoji
    // and two joiners make 5 scalars; UTF-16 needs 2 units per emoji and 1 per joiner, giving 8.
    const Case cases[] = {
        {"empty", "", 0, 0, 0, 0},
        {"emoji", "\U0001F642", 4, 2, 1, 1},
        {"flag", "\U0001F1EB\U0001F1F7", 8, 4, 2, 1},
        {"two flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 16, 8, 4, 2},
        {"combining acute", "e\u0301", 3, 2, 2, 1},
        {"emoji, space, e with acute, space", "\U0001F642 e\u0301 ", 9, 6, 5, 4},
        {"CJK", "\u4E16\u754C", 6, 2, 2, 2},
        {"CR LF", "\r\n", 2, 2, 2, 1},
        {"family with joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 18, 8, 5, 1},
        {"skin tone", "\U0001F44D\U0001F3FD", 8, 4, 2, 1},
        {"Hangul jamo", "\u1100\u1161\u11A8", 9, 3, 3, 1},
        {"ill-formed byte counts as one replacement", "a\xFF" "b", 3, 3, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text.size(), c.bytes);
        EXPECT_EQ(foundation::utf16Length(c.text), c.utf16Units);
        EXPECT_EQ(foundation::scalars(c.text).size(), c.scalars);
        EXPECT_EQ(foundation::graphemeCount(c.text), c.graphemes);
        EXPECT_EQ(foundation::graphemeClusters(c.text).size(), c.graphemes);
    }
}

TEST(Utf8, GraphemeClustersAreSlicesOfTheText) {
    const std::string text = "a\U0001F1EB\U0001F1F7e\u0301\r\n\U0001F642!";
    const std::vector<std::string_view> clusters = foundation::graphemeClusters(text);
    const std::vector<std::string> expected = {"a", "\U0001F1EB\U0001F1F7", "e\u0301", "\r\n", "\U0001F642", "!"};
    ASSERT_EQ(clusters.size(), expected.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        EXPECT_EQ(clusters[i], expected[i]);
        // Each cluster must point into text itself, and the offsets add up to cover every byte
        // with no gap or overlap.
        EXPECT_EQ(clusters[i].data(), text.data() + offset) << "cluster " << i << " is not a view into the text";
        offset += clusters[i].size();
    }
    EXPECT_EQ(offset, text.size());
}

TEST(Utf8, ScalarsAndUtf16Conversions) {
    EXPECT_EQ(foundation::scalars("a\u00E9\U0001F642"), std::u32string(U"a\u00E9\U0001F642"));
    // The ill-formed byte becomes U+FFFD instead of being dropped.
    EXPECT_EQ(foundation::scalars("a\xFF"), std::u32string(U"a\uFFFD"));
    EXPECT_EQ(foundation::toUtf16("a\U0001F642"), std::u16string(u"a\U0001F642"));
    EXPECT_EQ(foundation::toUtf8(u"a\U0001F642\u00E9"), std::string("a\U0001F642\u00E9"));
    // Each array is NUL-terminated; a lead surrogate without a trail, a trail without a lead, and
    // a pair in reverse order all make toUtf8 fail.
    const char16_t loneLead[] = {u'a', 0xD83D, 0};
    const char16_t loneTrail[] = {0xDE42, u'a', 0};
    const char16_t reversed[] = {0xDE42, 0xD83D, 0};
    EXPECT_FALSE(foundation::toUtf8(loneLead).has_value());
    EXPECT_FALSE(foundation::toUtf8(loneTrail).has_value());
    EXPECT_FALSE(foundation::toUtf8(reversed).has_value());
    EXPECT_EQ(foundation::toUtf8(u""), std::string());
}

// Membership of each named set, one row per scalar.
TEST(CharacterSets, Membership) {
    struct Row {
        char32_t scalar;
        // whitespaces, whitespacesAndNewlines, newlines, punctuation, control,
        // alphanumerics, decimalDigits, letters
        bool in[8];
    };
    // The order matches the columns of each row's in array, so in[s] tells whether the scalar
    // belongs to sets[s].
    const CharacterSet sets[8] = {
        CharacterSet::whitespaces,           CharacterSet::whitespacesAndNewlines, CharacterSet::newlines,
        CharacterSet::punctuationCharacters, CharacterSet::controlCharacters,     CharacterSet::alphanumerics,
        CharacterSet::decimalDigits,         CharacterSet::letters,
    };
    // A tab or line feed is also a control character, and U+2028 and U+2029 are newlines but not
    // whitespaces. Zero-width characters count only as control. U+00BD and U+2163 are alphanumeric
    // but neither digits nor letters, while U+0301 counts as a letter. The symbols, the emoji and
    // 0x110000, beyond the Unicode range, belong to no set.
    const Row rows[] = {
        {U' ', {1, 1, 0, 0, 0, 0, 0, 0}},
        {U'\t', {1, 1, 0, 0, 1, 0, 0, 0}},
        {U'\n', {0, 1, 1, 0, 1, 0, 0, 0}},
        {0x0B, {0, 1, 1, 0, 1, 0, 0, 0}},
        {U'\r', {0, 1, 1, 0, 1, 0, 0, 0}},
        {0x85, {0, 1, 1, 0, 1, 0, 0, 0}},
        {0xA0, {1, 1, 0, 0, 0, 0, 0, 0}},
        {0x1680, {1, 1, 0, 0, 0, 0, 0, 0}},
        {0x3000, {1, 1, 0, 0, 0, 0, 0, 0}},
        {0x2028, {0, 1, 1, 0, 0, 0, 0, 0}},
        {0x2029, {0, 1, 1, 0, 0, 0, 0, 0}},
        {0x200B, {0, 0, 0, 0, 1, 0, 0, 0}},  // zero-width space is a format character
        {0x200D, {0, 0, 0, 0, 1, 0, 0, 0}},
        {0xFEFF, {0, 0, 0, 0, 1, 0, 0, 0}},
        {0x1F, {0, 0, 0, 0, 1, 0, 0, 0}},
        {U'A', {0, 0, 0, 0, 0, 1, 0, 1}},
        {0x0301, {0, 0, 0, 0, 0, 1, 0, 1}},
        {0x4E16, {0, 0, 0, 0, 0, 1, 0, 1}},
        {U'7', {0, 0, 0, 0, 0, 1, 1, 0}},
        {0x0663, {0, 0, 0, 0, 0, 1, 1, 0}},  // Arabic-Indic three
        {0x00BD, {0, 0, 0, 0, 0, 1, 0, 0}},  // vulgar fraction one half (No)
        {0x2163, {0, 0, 0, 0, 0, 1, 0, 0}},  // Roman numeral four (Nl)
        {U'!', {0, 0, 0, 1, 0, 0, 0, 0}},
        {U'-', {0, 0, 0, 1, 0, 0, 0, 0}},
        {U'_', {0, 0, 0, 1, 0, 0, 0, 0}},
        {0x00BF, {0, 0, 0, 1, 0, 0, 0, 0}},  // inverted question mark
        {U'$', {0, 0, 0, 0, 0, 0, 0, 0}},
        {U'+', {0, 0, 0, 0, 0, 0, 0, 0}},
        {0x1F642, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0x110000, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        for (int s = 0; s < 8; ++s) {
            EXPECT_EQ(foundation::contains(sets[s], row.scalar), row.in[s])
                << "U+" << std::hex << static_cast<std::uint32_t>(row.scalar) << " in set " << std::dec << s;
        }
    }
}

TEST(CharacterSets, WhiteSpaceProperty) {
    // Unlike the whitespaces set, isWhiteSpace includes line breaks such as U+0085 and U+2028, and
    // it excludes U+180E and zero-width characters.
    for (const char32_t c : {U' ', U'\t', U'\n', char32_t{0x85}, char32_t{0xA0}, char32_t{0x2028}, char32_t{0x3000}}) {
        EXPECT_TRUE(foundation::isWhiteSpace(c)) << static_cast<std::uint32_t>(c);
    }
    for (const char32_t c : {U'a', char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x110000}}) {
        EXPECT_FALSE(foundation::isWhiteSpace(c)) << static_cast<std::uint32_t>(c);
    }
}

TEST(CharacterSets, Trimming) {
    struct Case {
        const char* name;
        std::string text;
        CharacterSet set;
        std::string expected;
    };
    // Only members of the set are removed, and only from the two ends. A combining acute stays
    // with its e, and an ill-formed byte stops trimming where it stands. Trimming with letters
    // leaves "12", showing any set works, not just spacing.
    const Case cases[] = {
        {"no-break space and next line", "\u00A0 hello \u0085", CharacterSet::whitespacesAndNewlines, "hello"},
        {"line and paragraph separators", "\u2028hi\u2029", CharacterSet::whitespacesAndNewlines, "hi"},
        {"tabs and line feeds", "\t\r\nhi there\n\t", CharacterSet::whitespacesAndNewlines, "hi there"},
        {"zero-width space stays", "\u200Bhi\u200B", CharacterSet::whitespacesAndNewlines, "\u200Bhi\u200B"},
        {"all blank", " \t\u3000 ", CharacterSet::whitespacesAndNewlines, ""},
        {"empty", "", CharacterSet::whitespacesAndNewlines, ""},
        {"whitespaces keep line feeds", "\t hi \n", CharacterSet::whitespaces, "hi \n"},
        {"newlines keep spaces", "\r\n hi \u2029", CharacterSet::newlines, " hi "},
        {"punctuation", "\u00BF.,hi!?", CharacterSet::punctuationCharacters, "hi"},
        {"digits of any script", "\u0661\u0662ab34", CharacterSet::decimalDigits, "ab"},
        {"letters", "ab12cd", CharacterSet::letters, "12"},
        {"control and format", "\u200Bhi\u0007", CharacterSet::controlCharacters, "hi"},
        {"combining mark kept with its letter", " e\u0301 ", CharacterSet::whitespacesAndNewlines, "e\u0301"},
        {"ill-formed bytes are never trimmed", " \xFFhi \xFF ", CharacterSet::whitespacesAndNewlines,
         "\xFFhi \xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(foundation::trimming(c.text, c.set), c.expected);
    }
}

TEST(CaseMapping, LowercasedInTheRootLocale) {
    struct Case {
        const char* name;
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"ASCII", "HTTPS://Zoom.US/J/123", "https://zoom.us/j/123"},
        {"Kelvin sign", "\u212A", "k"},
        {"capital I with dot above grows", "\u0130", "i\u0307"},
        {"no Turkish dotless i in the root locale", "I", "i"},
        {"final sigma", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
        {"sigma inside a word", "\u03A3\u039F", "\u03C3\u03BF"},
        {"precomposed and combining stay as they are", "\u00C9E\u0301", "\u00E9e\u0301"},
        {"Deseret capital letter (outside the BMP)", "\U00010400", "\U00010428"},
        {"already lower, digits, punctuation", "meet-abc_123", "meet-abc_123"},
        {"empty", "", ""},
        {"ill-formed byte becomes a replacement character", "A\xFF", "a\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(foundation::lowercased(c.text), c.lower);
    }
}

TEST(CanonicalEquivalence, ComposedDecomposedAndReordered) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool equal;
    };
    // Equivalence covers composition, singleton decomposition such as the angstrom sign,
    // reordering of combining marks and Hangul composition; the fi ligature and case differences
    // do not count.
    const Case cases[] = {
        {"precomposed and decomposed e acute", "caf\u00E9", "cafe\u0301", true},
        {"A ring and angstrom sign", "\u00C5", "\u212B", true},
        {"A ring and A with combining ring", "\u00C5", "A\u030A", true},
        {"combining marks in either order", "q\u0307\u0323", "q\u0323\u0307", true},
        {"Hangul syllable and jamo", "\uAC00", "\u1100\u1161", true},
        {"accent matters", "cafe", "caf\u00E9", false},
        {"compatibility is not canonical", "\uFB01", "fi", false},
        {"case matters", "S1", "s1", false},
        {"identical", "S12", "S12", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(foundation::canonicallyEqual(c.a, c.b), c.equal);
        // canonicalKey must agree with canonicallyEqual on every case, so comparing keys can stand
        // in for pairwise comparison.
        EXPECT_EQ(foundation::canonicalKey(c.a) == foundation::canonicalKey(c.b), c.equal);
    }
    EXPECT_EQ(foundation::canonicalKey("caf\u00E9"), "cafe\u0301");
    // Only canonical duplicates count: the composed and decomposed café collide, while case pairs
    // and the ligature against "fi" do not; an empty list has none.
    EXPECT_TRUE(foundation::hasCanonicalDuplicates({"S1", "caf\u00E9", "cafe\u0301"}));
    EXPECT_FALSE(foundation::hasCanonicalDuplicates({"a", "A", "\u00E9", "e", "\uFB01", "fi"}));
    EXPECT_FALSE(foundation::hasCanonicalDuplicates({}));
}

TEST(LocalizedCompare, IgnoresCaseNotLetters) {
    EXPECT_LT(foundation::localizedCaseInsensitiveCompare("apple", "Banana"), 0);
    EXPECT_LT(foundation::localizedCaseInsensitiveCompare("Banana", "cherry"), 0);
    EXPECT_GT(foundation::localizedCaseInsensitiveCompare("cherry", "apple"), 0);
    EXPECT_EQ(foundation::localizedCaseInsensitiveCompare("Zoom", "zOOM"), 0);
    // Case and composition are both ignored, so the composed and decomposed forms in different
    // case compare equal, yet a missing accent still differs.
    EXPECT_EQ(foundation::localizedCaseInsensitiveCompare("caf\u00E9", "CAFE\u0301"), 0);
    EXPECT_NE(foundation::localizedCaseInsensitiveCompare("cafe", "caf\u00E9"), 0);
    EXPECT_LT(foundation::localizedCaseInsensitiveCompare("a", "ab"), 0);
    EXPECT_LT(foundation::localizedCaseInsensitiveCompare("", "a"), 0);

    std::vector<std::string> names = {"cherry", "Zoom", "banana", "Apple", "\u00C9clair"};
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return foundation::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    // The word starting with U+00C9 sorts with e, between the c and z words, rather than after all
    // ASCII as byte order would place it.
    const std::vector<std::string> expected = {"Apple", "banana", "cherry", "\u00C9clair", "Zoom"};
    EXPECT_EQ(names, expected);
}

TEST(RegexTest, SearchAndWholeInputMatching) {
    struct Case {
        const char* pattern;
        std::string text;
        bool search;
        bool whole;
    };
    const std::string sixtyFour(64, 'a');
    // "$" also matches before one final line terminator (LF, CR LF or U+2028) in search, but
    // matchesWhole needs the whole input consumed. Two trailing newlines, or a leading one, fail
    // even search. \d accepts any decimal digit, so six Arabic-Indic digits pass.
    const Case cases[] = {
        {"^a$", "a", true, true},
        {"^a$", "a\n", true, false},  // "$" also matches before a final line terminator
        {"^a$", "a\r\n", true, false},
        {"^a$", "a\u2028", true, false},
        {"^a$", "a\n\n", false, false},
        {"^a$", "\na", false, false},
        {"b", "abc", true, false},
        {"^[a-zA-Z0-9_-]{1,64}$", "S_1-x", true, true},
        {"^[a-zA-Z0-9_-]{1,64}$", sixtyFour, true, true},
        {"^[a-zA-Z0-9_-]{1,64}$", sixtyFour + "a", false, false},
        {"^[a-zA-Z0-9_-]{1,64}$", "", false, false},
        {"^[a-zA-Z0-9_-]{1,64}$", "\u00E9", false, false},
        {"^\\d{6,20}$", "123456", true, true},
        {"^\\d{6,20}$", "\u0660\u0661\u0662\u0663\u0664\u0665", true, true},  // Arabic-Indic digits
        {"^\\d{6,20}$", "\u0660\u0661\u0662\u0663\u0664", false, false},
        {"^S[1-9][0-9]{0,4}$", "S50000", true, true},
        {"^S[1-9][0-9]{0,4}$", "S0", false, false},
        {"^19:[A-Za-z0-9_-]+@thread\\.v2$", "19:meeting_SYNTHETIC@thread.v2", true, true},
        {"^19:[A-Za-z0-9_-]+@thread\\.v2$", "19:meeting@threadXv2", false, false},
        {"[\\p{Cc}\\p{Cf}<>`{}\\[\\]]", "a<b", true, false},
        {"[\\p{Cc}\\p{Cf}<>`{}\\[\\]]", "a\u200Db", true, false},
        {"[\\p{Cc}\\p{Cf}<>`{}\\[\\]]", "plain words", false, false},
        {"^[a-z]{3}-[a-z]{4}-[a-z]{3}$", "abc-defg-hij", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " over \"" + c.text + "\"");
        const foundation::Regex regex(c.pattern);
        // search succeeds on a match anywhere, while matchesWhole needs the pattern to span all of
        // the input, as "b" over "abc" shows.
        EXPECT_EQ(regex.search(c.text), c.search);
        EXPECT_EQ(regex.matchesWhole(c.text), c.whole);
    }
}

TEST(RegexTest, OptionsAndBadPatterns) {
    // The second argument turns on case-insensitive matching.
    EXPECT_TRUE(foundation::Regex("^abc$", true).search("AbC"));
    EXPECT_FALSE(foundation::Regex("^abc$").search("AbC"));
    // Unbalanced groups, unfinished classes and patterns that are not valid UTF-8 throw at
    // construction.
    EXPECT_THROW(foundation::Regex("("), std::invalid_argument);
    EXPECT_THROW(foundation::Regex("[a-"), std::invalid_argument);
    EXPECT_THROW(foundation::Regex("\xFF"), std::invalid_argument);
    foundation::Regex moved("x");
    foundation::Regex target = std::move(moved);
    EXPECT_TRUE(target.search("axb"));
}

TEST(RegexTest, FindAllGivesByteOffsets) {
    const foundation::Regex links("https://[^\\s<>\"']+");
    // Non-ASCII text before and inside matches shows that offsets count bytes: the first match
    // starts at 7, as U+00E9 takes 2 bytes and " see " takes 5.
    const std::string text = "\u00E9 see https://x.y/\u00E9 and <https://z.w/q>\"x\" \U0001F642https://a";
    const auto matches = links.findAll(text);
    const std::vector<std::string> expected = {"https://x.y/\u00E9", "https://z.w/q", "https://a"};
    ASSERT_EQ(matches.size(), expected.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
        EXPECT_EQ(text.substr(matches[i].begin, matches[i].end - matches[i].begin), expected[i]);
    }
    EXPECT_EQ(matches[0].begin, 7u);

    // Empty matches advance instead of repeating.
    const auto empties = foundation::Regex("x*").findAll("ab");
    ASSERT_EQ(empties.size(), 3u);
    EXPECT_EQ(empties[2].begin, 2u);
    EXPECT_EQ(empties[2].end, 2u);
    EXPECT_TRUE(foundation::Regex("a").findAll("").empty());
}

// The cached iterators, collators and the shared pattern are used from many threads at once.
TEST(TextServices, SafeToUseFromSeveralThreads) {
    // One Regex is shared by all threads, and each thread writes only its own failures slot, so
    // the counters need no locking.
    const foundation::Regex reference("^[a-zA-Z0-9_-]{1,64}$");
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string id = "ref_" + std::to_string(t * 1000 + i);
                if (!reference.search(id) || reference.search(id + " ")) {
                    ++failures[t];
                }
                // The prefix is two clusters, e with its acute and the flag pair, and id is ASCII,
                // so the count is 2 plus its length.
                if (foundation::graphemeCount("e\u0301\U0001F1EB\U0001F1F7" + id) != 2 + id.size()) {
                    ++failures[t];
                }
                // Only the case of the "ref_" prefix differs, so the comparison must return 0.
                if (foundation::localizedCaseInsensitiveCompare(id, "REF_" + id.substr(4)) != 0) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

}  // namespace
