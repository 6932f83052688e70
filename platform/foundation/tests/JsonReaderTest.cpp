/*
 * Exercises parseJson from text to JsonValue trees. It covers refusals with JsonError, scalar
 * fragments only on request, integer and double kinds, unescaping of strings, member order and
 * duplicate keys, nesting limits and large inputs. The encoded helper turns a UTF-32 text into the
 * bytes of a chosen encoding, with or without a byte order mark. This lets each encoding be
 * compared against the same document read as UTF-8. Every refusal is expected as JsonError, and
 * its message is one fixed sentence.
 */
#include "foundation/Json.h"
#include "foundation/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace foundation {
namespace {

// A name shown in the test output, and a text that must never parse.
struct RefusedCase {
    const char* name;
    std::string text;
};

void PrintTo(const RefusedCase& refused, std::ostream* out) { *out << refused.name; }

class JsonReaderRefuses : public ::testing::TestWithParam<RefusedCase> {};

// The text is refused in both modes, so no case fails merely because a scalar stands alone.
TEST_P(JsonReaderRefuses, WithJsonError) {
    EXPECT_THROW(parseJson(GetParam().text), JsonError) << GetParam().text;
    EXPECT_THROW(parseJson(GetParam().text, {.allowFragments = true}), JsonError) << GetParam().text;
}

// Covers trailing content, grammar faults, number forms and ranges, malformed UTF-8 and bad
// escapes. The big-integer cases are refused although such a literal alone is accepted as a
// flagged double.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonReaderRefuses,
    ::testing::Values(
        RefusedCase{"Empty", std::string()}, RefusedCase{"WhiteSpaceOnly", " \n\t"},
        RefusedCase{"TrailingGarbage", "{\"a\":1} x"}, RefusedCase{"SecondDocument", "[1][2]"},
        RefusedCase{"TrailingNul", std::string("[1]\0", 4)}, RefusedCase{"TrailingComma", "[1,]"},
        RefusedCase{"MissingColon", "{\"a\" 1}"}, RefusedCase{"NonStringKey", "{1:2}"},
        RefusedCase{"Unclosed", "{\"a\":[1,2}"}, RefusedCase{"LeadingZero", "[01]"},
        RefusedCase{"BareFraction", "[1.]"}, RefusedCase{"NaNLiteral", "[NaN]"},
        RefusedCase{"MisspelledAtom", "[tru]"}, RefusedCase{"DoubleOverflow", "[1e400]"},
        RefusedCase{"HugeIntegerLiteral", "[" + std::string(400, '9') + "]"},
        RefusedCase{"BigIntegerInBrokenDocument", "[100000000000000000000,]"},
        RefusedCase{"BigIntegerWithTrailingGarbage", "[100000000000000000000] 1"},
        RefusedCase{"InvalidUtf8InString", "[\"a\xff\"]"}, RefusedCase{"InvalidUtf8InKey", "{\"\xc3\":1}"},
        RefusedCase{"OverlongUtf8", "[\"\xc0\xaf\"]"}, RefusedCase{"EncodedSurrogate", "[\"\xed\xa0\x80\"]"},
        RefusedCase{"TruncatedUtf8AtEnd", "[\"\xe2\x82\"]"},
        RefusedCase{"UnpairedHighSurrogateEscape", "[\"\\ud800\"]"},
        RefusedCase{"UnpairedLowSurrogateEscape", "[\"\\udc00\"]"},
        RefusedCase{"HighSurrogateThenOther", "[\"\\ud800\\u0041\"]"},
        RefusedCase{"UnknownEscape", "[\"\\x\"]"}, RefusedCase{"RawControlCharacter", "[\"a\nb\"]"},
        RefusedCase{"RawNul", std::string("[\"a\0b\"]", 7)}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(JsonReaderTest, FragmentsOnlyWhenAllowed) {
    struct Case {
        const char* text;
        JsonValue expected;
    };
    const Case cases[] = {
        {"\"a\"", JsonValue("a")}, {"12", JsonValue(12)},  {"-1.5", JsonValue(-1.5)},
        {"true", JsonValue(true)}, {"false", JsonValue(false)}, {" null ", JsonValue()},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(parseJson(c.text), JsonError) << c.text;
        // Top-level scalars throw by default and parse with allowFragments. Surrounding white
        // space is skipped, as " null " shows.
        EXPECT_EQ(parseJson(c.text, {.allowFragments = true}), c.expected) << c.text;
    }
    // Arrays and objects need no option, and a trailing CR LF counts as white space.
    EXPECT_TRUE(parseJson(" [] ").isArray());
    EXPECT_TRUE(parseJson("{}\r\n").isObject());
}

TEST(JsonReaderTest, NumbersKeepWhetherTheyWereIntegerLiterals) {
    // A fraction or an exponent makes a double even when the value is whole. -0 reads as integer
    // 0, and the int64 extremes stay integers.
    const JsonValue value = parseJson("[1, 1.0, 1e2, -0, 9223372036854775807, -9223372036854775808, 0.5]");
    const JsonArray& numbers = value.asArray();
    ASSERT_EQ(numbers.size(), 7u);

    EXPECT_TRUE(numbers[0].isInteger());
    EXPECT_TRUE(numbers[0].isIntegerLiteral());
    EXPECT_EQ(numbers[0].asInteger(), 1);

    EXPECT_TRUE(numbers[1].isDouble());
    EXPECT_FALSE(numbers[1].isIntegerLiteral());
    EXPECT_EQ(numbers[1].asDouble(), 1.0);
    // A whole-valued double never converts to an integer, and 1 and 1.0 compare unequal.
    EXPECT_THROW(numbers[1].asInteger(), std::logic_error);
    EXPECT_NE(numbers[0], numbers[1]);

    EXPECT_TRUE(numbers[2].isDouble());
    EXPECT_FALSE(numbers[2].isIntegerLiteral());
    EXPECT_EQ(numbers[2].asDouble(), 100.0);

    EXPECT_TRUE(numbers[3].isInteger());
    EXPECT_EQ(numbers[3].asInteger(), 0);
    EXPECT_EQ(numbers[4].asInteger(), INT64_MAX);
    EXPECT_EQ(numbers[5].asInteger(), INT64_MIN);
    EXPECT_EQ(numbers[6].asDouble(), 0.5);
}

TEST(JsonReaderTest, IntegerLiteralsBeyondSixtyFourBitsBecomeFlaggedDoubles) {
    struct Case {
        const char* literal;
        double value;
    };
    const Case cases[] = {
        {"9223372036854775808", 9223372036854775808.0},      // INT64_MAX + 1, still fits uint64
        {"18446744073709551615", 18446744073709551615.0},    // UINT64_MAX
        {"18446744073709551616", 18446744073709551616.0},    // beyond every 64-bit type
        {"-9223372036854775809", -9223372036854775809.0},
        {"100000000000000000000000000000", 1e29},
    };
    for (const Case& c : cases) {
        // Around it a float, an integer and strings that look like numbers, whose
        // kinds must not shift when the big literal is handled.
        const std::string text =
            std::string("{\"k1\":\"12\",\"n\":[0.5,") + c.literal + ",7,\"-3\",2.5e1],\"k-2\":-4}";
        const JsonValue value = parseJson(text);
        const JsonArray& numbers = value.find("n")->asArray();
        ASSERT_EQ(numbers.size(), 5u) << text;
        EXPECT_TRUE(numbers[0].isDouble() && !numbers[0].isIntegerLiteral()) << text;
        EXPECT_TRUE(numbers[1].isDouble()) << text;
        // The big literal becomes a double that still records it was written as an integer.
        EXPECT_TRUE(numbers[1].isIntegerLiteral()) << text;
        EXPECT_EQ(numbers[1].asDouble(), c.value) << text;
        EXPECT_EQ(numbers[2], JsonValue(7)) << text;
        EXPECT_EQ(numbers[3], JsonValue("-3")) << text;
        EXPECT_TRUE(numbers[4].isDouble() && !numbers[4].isIntegerLiteral()) << text;
        EXPECT_EQ(*value.find("k1"), JsonValue("12"));
        EXPECT_EQ(*value.find("k-2"), JsonValue(-4));
    }
}

TEST(JsonReaderTest, BooleansAreNotNumbers) {
    const JsonValue value = parseJson("[true,false,1,0]");
    const JsonArray& items = value.asArray();
    EXPECT_TRUE(items[0].isBoolean());
    EXPECT_FALSE(items[0].isNumber());
    EXPECT_THROW(items[0].asDouble(), std::logic_error);
    EXPECT_THROW(items[1].asInteger(), std::logic_error);
    EXPECT_TRUE(items[2].isNumber());
    EXPECT_THROW(items[2].asBoolean(), std::logic_error);
    EXPECT_NE(items[0], items[2]);
    EXPECT_NE(items[1], items[3]);
}

TEST(JsonReaderTest, StringsAreUnescapedToUtf8) {
    const JsonValue value =
        parseJson(R"(["a\/b\\c\"d", "\u00e9\ud83d\ude00\n\t\b\f\r", "\u0000x", "caf)"
                  "\xc3\xa9"
                  R"("])");
    const JsonArray& strings = value.asArray();
    EXPECT_EQ(strings[0].asString(), "a/b\\c\"d");
    EXPECT_EQ(strings[1].asString(), "\xc3\xa9\xf0\x9f\x98\x80\n\t\b\f\r");
    EXPECT_EQ(strings[2].asString(), std::string("\0x", 2));
    EXPECT_EQ(strings[3].asString(), "caf\xc3\xa9");
}

TEST(JsonReaderTest, ObjectsKeepDocumentOrderAndTheLastDuplicateWins) {
    const JsonValue value = parseJson(R"({"z":1,"a":2,"m":{"y":true,"b":null},"a":3})");
    const JsonObject& object = value.asObject();
    // Three members: the repeated "a" keeps its first place, index 1, but holds its last value, 3.
    ASSERT_EQ(object.size(), 3u);
    EXPECT_EQ(object.members()[0].first, "z");
    EXPECT_EQ(object.members()[1].first, "a");
    EXPECT_EQ(object.members()[2].first, "m");
    EXPECT_EQ(*value.find("a"), JsonValue(3));
    EXPECT_EQ(value.find("m")->asObject().members()[0].first, "y");
    EXPECT_EQ(value.find("absent"), nullptr);
}

TEST(JsonReaderTest, DuplicatesInLargeObjectsAlsoKeepTheLastValue) {
    // 100 distinct keys, then repeats of k7 and k99. The size stays 100, and k7 keeps index 7 with
    // the new value.
    std::string text = "{";
    for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k7\":\"again\",\"k99\":-1}";
    const JsonValue value = parseJson(text);
    const JsonObject& object = value.asObject();
    ASSERT_EQ(object.size(), 100u);
    EXPECT_EQ(object.members()[7].first, "k7");
    EXPECT_EQ(object.members()[7].second, JsonValue("again"));
    EXPECT_EQ(*value.find("k99"), JsonValue(-1));
    EXPECT_EQ(*value.find("k50"), JsonValue(50));
}

TEST(JsonReaderTest, NestingDepthIsLimitedWithoutCrashing) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 512 levels parse. The walk below follows element 0 down to the empty innermost array and
    // counts the levels.
    const JsonValue deepest = parseJson(nested(512));
    const JsonValue* inner = &deepest;
    std::size_t depth = 1;
    while (!inner->asArray().empty()) {
        inner = &inner->asArray()[0];
        ++depth;
    }
    EXPECT_EQ(depth, 512u);
    // One level more throws. So do 100,000 unclosed brackets or object openings, and these must
    // end in JsonError rather than a crash.
    EXPECT_THROW(parseJson(nested(513)), JsonError);
    EXPECT_THROW(parseJson(std::string(100000, '[')), JsonError);
    EXPECT_THROW(parseJson(nested(100000)), JsonError);
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_THROW(parseJson(objects), JsonError);
}

TEST(JsonReaderTest, ReadsLargeDocumentsAndThenSmallOnes) {
    // A document above the size whose parser buffers a thread keeps.
    const std::string big(1 << 21, 'A');
    const JsonValue value = parseJson("{\"data\":\"" + big + "\",\"n\":1}");
    EXPECT_EQ(value.find("data")->asString(), big);
    // A small document read right after the large one must still come out right.
    EXPECT_EQ(parseJson("[2]"), JsonValue(JsonArray{2}));
    // A fault that follows a large string is still reported.
    EXPECT_THROW(parseJson("{\"data\":\"" + big + "\"} ]"), JsonError);
}

// The text's scalars in one of the encodings a document may come in.
enum class Encoding { utf8, utf16BigEndian, utf16LittleEndian, utf32BigEndian, utf32LittleEndian };

std::string encoded(std::u32string_view text, Encoding encoding) {
    std::u16string utf16;
    for (const char32_t scalar : text) {
        // Worked example: U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give 0xD83D,
        // and its low ten bits, 0x200, give 0xDE00.
        if (scalar > 0xFFFF) {
            utf16.push_back(static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
            utf16.push_back(static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
        } else {
            utf16.push_back(static_cast<char16_t>(scalar));
        }
    }
    // UTF-8 is produced from the UTF-16 units by toUtf8.
    if (encoding == Encoding::utf8) return toUtf8(utf16).value();
    const bool wide = encoding == Encoding::utf32BigEndian || encoding == Encoding::utf32LittleEndian;
    const bool bigEndian = encoding == Encoding::utf16BigEndian || encoding == Encoding::utf32BigEndian;
    const int width = wide ? 4 : 2;
    std::string out;
    // Writes one unit as width bytes. For big-endian UTF-16, i = 0 uses shift 8 and i = 1 uses
    // shift 0, so 0xD83D becomes bytes D8 3D. Little-endian reverses the order.
    const auto append = [&](char32_t unit) {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (bigEndian ? width - 1 - i : i);
            out.push_back(static_cast<char>((unit >> shift) & 0xFF));
        }
    };
    // UTF-32 writes the scalars themselves, while UTF-16 writes the units, surrogate pairs
    // included.
    if (wide) {
        for (const char32_t scalar : text) append(scalar);
    } else {
        for (const char16_t unit : utf16) append(unit);
    }
    return out;
}

struct EncodingCase {
    const char* name;
    Encoding encoding;
    // Whether U+FEFF is put in front of the text.
    bool byteOrderMark;
};

void PrintTo(const EncodingCase& test, std::ostream* out) { *out << test.name; }

class JsonReaderEncodings : public ::testing::TestWithParam<EncodingCase> {
protected:
    // The mark is added before encoding, so it appears in the case's own encoding.
    std::string document(std::u32string_view text) const {
        return encoded(GetParam().byteOrderMark ? std::u32string(U"\uFEFF") + std::u32string(text)
                                                : std::u32string(text),
                       GetParam().encoding);
    }
};

TEST_P(JsonReaderEncodings, ReadAsTheSameDocumentInUtf8) {
    // Non-ASCII in the BMP and beyond it, and a string that starts the document.
    const std::u32string text = U"{\"caf\u00E9\":[\"\U0001F600\",1,-2.5e3,null,true],\"\u4E16\":{}}";
    // The same text must give an equal value whatever its encoding and mark.
    EXPECT_EQ(parseJson(document(text)), parseJson(encoded(text, Encoding::utf8)));
    // Unmarked text is told by its first two characters, which are ASCII here.
    EXPECT_EQ(parseJson(document(U"\"x\U0001F600\""), {.allowFragments = true}), JsonValue("x\U0001F600"));
    // The shortest documents: one or two characters, also a scalar fragment.
    EXPECT_EQ(parseJson(document(U"[]")), JsonValue(JsonArray{}));
    EXPECT_EQ(parseJson(document(U"7"), {.allowFragments = true}), JsonValue(7));
    EXPECT_THROW(parseJson(document(U"7")), JsonError);
    // One mark is read: a further one is a character where none may stand.
    EXPECT_THROW(parseJson(document(U"\uFEFF\uFEFF[]")), JsonError);
    EXPECT_THROW(parseJson(document(U"[1] x")), JsonError);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonReaderEncodings,
    ::testing::Values(EncodingCase{"Utf8", Encoding::utf8, false},
                      EncodingCase{"Utf8WithMark", Encoding::utf8, true},
                      EncodingCase{"Utf16BigEndian", Encoding::utf16BigEndian, false},
                      EncodingCase{"Utf16BigEndianWithMark", Encoding::utf16BigEndian, true},
                      EncodingCase{"Utf16LittleEndian", Encoding::utf16LittleEndian, false},
                      EncodingCase{"Utf16LittleEndianWithMark", Encoding::utf16LittleEndian, true},
                      EncodingCase{"Utf32BigEndian", Encoding::utf32BigEndian, false},
                      EncodingCase{"Utf32BigEndianWithMark", Encoding::utf32BigEndian, true},
                      EncodingCase{"Utf32LittleEndian", Encoding::utf32LittleEndian, false},
                      EncodingCase{"Utf32LittleEndianWithMark", Encoding::utf32LittleEndian, true}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

// Fragments are allowed so that each refusal comes from the encoding and not from a lone scalar.
TEST(JsonReaderTest, RefusesTextThatIsInvalidInItsEncoding) {
    const RefusedCase cases[] = {
        {"Utf16OddLength", std::string("[\0]\0 ", 5)},
        {"Utf16LoneHighSurrogate", std::string("\xFF\xFE[\0\"\0\x00\xD8\"\0]\0", 12)},
        {"Utf16LoneLowSurrogate", std::string("[\0\"\0\x00\xDC\"\0]\0", 10)},
        {"Utf16HighSurrogateAtEnd", std::string("\xFE\xFF\0[\xD8\x00", 6)},
        {"Utf32PartialUnit", std::string("[\0\0\0]\0\0", 7)},
        {"Utf32BeyondUnicode", std::string("\0\0\0[\0\0\0\"\0\x11\0\0\0\0\0\"\0\0\0]", 20)},
        {"Utf32Surrogate", std::string("[\0\0\0\"\0\0\0\x00\xD8\0\0\"\0\0\0]\0\0\0", 20)},
        {"Utf8MarkThenInvalidUtf8", "\xEF\xBB\xBF[\"\xFF\"]"},
        {"Utf8MarkAlone", "\xEF\xBB\xBF"},
        {"Utf16MarkAlone", "\xFF\xFE"},
    };
    for (const RefusedCase& c : cases) {
        EXPECT_THROW(parseJson(c.text, {.allowFragments = true}), JsonError) << c.name;
    }
}

TEST(JsonReaderTest, ErrorsCarryAReadableSentence) {
    // An unclosed object, trailing content and empty input must all give the same fixed sentence.
    for (std::string_view text : {std::string_view("{"), std::string_view("[1] 2"), std::string_view()}) {
        try {
            parseJson(text);
            // Reached only if parseJson returned instead of throwing.
            ADD_FAILURE() << "no error for " << text;
        } catch (const JsonError& error) {
            EXPECT_STREQ(error.what(), "The data couldn't be read because it isn't in the correct format.");
        }
    }
}

}  // namespace
}  // namespace foundation
