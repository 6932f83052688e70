/*
 * Checks what serializeJson and serializeJsonTo write: string escaping, UTF-8 validation of values
 * and keys, and number text. It also checks refusal of non-finite numbers, and of top-level
 * scalars unless fragments are allowed, plus key order with and without sorting. Reading output
 * back with parseJson checks that strings, numbers and whole documents round-trip. serializeJsonTo
 * must append, and must leave its target untouched when it fails.
 */
#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace foundation {
namespace {

// Top-level scalars are written only with allowFragments, so single values go through this helper.
std::string fragment(const JsonValue& value) { return serializeJson(value, {.allowFragments = true}); }

TEST(JsonWriterTest, EscapesStringsLikeThePlatform) {
    struct Case {
        const char* name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"slash", "a/b", R"("a\/b")"},
        {"quoteAndBackslash", "\"\\", R"("\"\\")"},
        {"namedControls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"otherControls", std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"deleteIsPlain", "\x7f", "\"\x7f\""},
        {"nonAsciiAsUtf8", "caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"empty", "", R"("")"},
        // Escapes at the edges of the 16-byte blocks the writer scans.
        {"escapeAtBlockEdges", std::string(15, 'x') + "/" + std::string(16, 'y') + "\n",
         "\"" + std::string(15, 'x') + "\\/" + std::string(16, 'y') + "\\n\""},
        {"nonAsciiAfterEscapeInBlock", "/\xc3\xa9" + std::string(20, 'z') + "\xe2\x82\xac",
         "\"\\/\xc3\xa9" + std::string(20, 'z') + "\xe2\x82\xac\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fragment(JsonValue(c.text)), c.written) << c.name;
        // Keys are written the same way.
        EXPECT_EQ(serializeJson(JsonObject{{c.text, 1}}), "{" + c.written + ":1}") << c.name;
        // And everything written reads back as the same text.
        EXPECT_EQ(parseJson(fragment(JsonValue(c.text)), {.allowFragments = true}).asString(), c.text) << c.name;
    }
}

TEST(JsonWriterTest, RefusesInvalidUtf8InStringsAndKeys) {
    // Each entry breaks UTF-8 a different way; the last puts the stray byte at offset 40, in the
    // third 16-byte block.
    const std::string invalid[] = {
        "\xff",
        "a\xc3",                                   // truncated at the end
        "\xc0\xaf",                                // overlong "/"
        "\xed\xa0\x80",                            // an encoded surrogate
        "\xf4\x90\x80\x80",                        // above U+10FFFF
        std::string(40, 'a') + "\x80" + "/tail",   // a stray continuation byte after a block of ASCII
    };
    for (const std::string& text : invalid) {
        EXPECT_THROW(serializeJson(JsonArray{text}), JsonError) << text;
        EXPECT_THROW(serializeJson(JsonObject{{text, 1}}), JsonError) << text;
        // A bad string buried in an array inside an object still fails the whole call.
        EXPECT_THROW(serializeJson(JsonObject{{"k", JsonArray{1, JsonObject{{"deep", text}}}}}), JsonError) << text;
    }
}

TEST(JsonWriterTest, FailureLeavesTheOutputAsItWas) {
    std::string out = "before";
    // NaN follows two valid elements, so any partly written prefix would show in out if it leaked;
    // a later good write then appends after the untouched text.
    EXPECT_THROW(serializeJsonTo(out, JsonArray{1, "ok", std::numeric_limits<double>::quiet_NaN()}), JsonError);
    EXPECT_EQ(out, "before");
    serializeJsonTo(out, JsonArray{1});
    EXPECT_EQ(out, "before[1]");
}

TEST(JsonWriterTest, RefusesNonFiniteDoubles) {
    for (double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        // JSON has no literal for infinity or NaN, so both the member and the fragment must throw.
        EXPECT_THROW(serializeJson(JsonObject{{"peak", value}}), JsonError);
        EXPECT_THROW(fragment(JsonValue(value)), JsonError);
    }
}

TEST(JsonWriterTest, TopLevelScalarsOnlyAsFragments) {
    // Each scalar is refused on its own but written as its literal as a fragment; empty containers
    // are full documents.
    const JsonValue scalars[] = {JsonValue(), JsonValue(true), JsonValue(3), JsonValue(2.5), JsonValue("s")};
    const char* written[] = {"null", "true", "3", "2.5", "\"s\""};
    for (std::size_t i = 0; i < std::size(scalars); ++i) {
        EXPECT_THROW(serializeJson(scalars[i]), JsonError) << written[i];
        EXPECT_EQ(fragment(scalars[i]), written[i]);
    }
    EXPECT_EQ(serializeJson(JsonArray{}), "[]");
    EXPECT_EQ(serializeJson(JsonObject{}), "{}");
}

TEST(JsonWriterTest, WritesCompactlyInInsertionOrderWithoutSorting) {
    const JsonValue value = JsonObject{
        {"type", "audio"}, {"b", JsonArray{1, true, nullptr, JsonObject{{"z", 1}, {"a", 2}}}}, {"A", false}};
    EXPECT_EQ(serializeJson(value), R"({"type":"audio","b":[1,true,null,{"z":1,"a":2}],"A":false})");
}

TEST(JsonWriterTest, SortsKeysAtEveryDepthByTheirBytes) {
    // Keys order by raw bytes at every depth, objects inside arrays included. "" comes first, "B"
    // before lowercase keys, and "a" before its extension "ab". The two-byte key is last because
    // its lead byte is above 0x7F.
    const JsonValue value = JsonObject{
        {"type", "x"},
        {"\xc3\xa9", 1},  // U+00E9 after every ASCII key
        {"B", JsonArray{JsonObject{{"y", 1}, {"x", JsonObject{{"d", 1}, {"c", 2}}}}}},
        {"a", 2},
        {"ab", 3},
        {"", 4},
    };
    EXPECT_EQ(serializeJson(value, {.sortedKeys = true}),
              "{\"\":4,\"B\":[{\"x\":{\"c\":2,\"d\":1},\"y\":1}],\"a\":2,\"ab\":3,\"type\":\"x\",\"\xc3\xa9\":1}");
}

TEST(JsonWriterTest, IntegersStayIntegersAndDoublesUseTheShortestForm) {
    struct Case {
        JsonValue value;
        const char* written;
    };
    // Integers keep every digit up to the int64 limits, while doubles print the shortest text that
    // reads back: 12.0 becomes "12", -0.0 keeps its sign, and exponents carry at least two digits,
    // as in "1.5e-07".
    const Case cases[] = {
        {JsonValue(1), "1"},
        {JsonValue(-42), "-42"},
        {JsonValue(INT64_MAX), "9223372036854775807"},
        {JsonValue(static_cast<long long>(INT64_MIN)), "-9223372036854775808"},
        {JsonValue(12.0), "12"},
        {JsonValue(12.5), "12.5"},
        {JsonValue(0.1), "0.1"},
        {JsonValue(-0.0), "-0"},
        {JsonValue(1e300), "1e+300"},
        {JsonValue(1.5e-7), "1.5e-07"},
        {JsonValue(48000.0), "48000"},
        {JsonValue(5e-324), "5e-324"},
        {JsonValue(std::size_t{48000}), "48000"},
        {JsonValue(UINT64_MAX), "18446744073709551616"},  // the nearest double, kept as an integer literal
        {JsonValue::integerLiteralDouble(1e20), "100000000000000000000"},
        {JsonValue::integerLiteralDouble(18446744073709551616.0), "18446744073709551616"},
    };
    for (const Case& c : cases) EXPECT_EQ(fragment(c.value), c.written);
}

TEST(JsonWriterTest, NumbersRoundTrip) {
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> uniform(-1e6, 1e6);
    // Fixed cases cover repeating fractions, the largest finite and smallest normal doubles, and
    // magnitudes beyond exact integer precision.
    std::vector<double> doubles = {0.1,       1.0 / 3.0, 2.0 / 3.0, 1e-300, 1.7976931348623157e308,
                                   -1e22,     123456.789, 0.5,       1e16,   2.2250738585072014e-308};
    for (int i = 0; i < 1000; ++i) doubles.push_back(uniform(random));
    // Random bit patterns reinterpreted as doubles reach subnormals and extreme exponents; NaN and
    // infinities are dropped because the writer refuses them.
    for (int i = 0; i < 1000; ++i) {
        double bits;
        const std::uint64_t pattern = random();
        std::memcpy(&bits, &pattern, sizeof bits);
        if (std::isfinite(bits)) doubles.push_back(bits);
    }
    for (double value : doubles) {
        const JsonValue read = parseJson(serializeJson(JsonArray{value})).asArray()[0];
        EXPECT_EQ(read.asDouble(), value) << fragment(JsonValue(value));
    }
    // Integers must come back as integers, including 2^53, the last point up to which doubles hold
    // every integer.
    for (std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, INT64_MAX, INT64_MIN, std::int64_t{1} << 53}) {
        const JsonValue read = parseJson(serializeJson(JsonArray{static_cast<long long>(value)})).asArray()[0];
        EXPECT_TRUE(read.isInteger());
        EXPECT_EQ(read.asInteger(), value);
    }
    // A literal wider than int64 parses as an integer literal and must keep that kind after being
    // written and read again.
    const JsonValue big = parseJson("[123456789012345678901234567890]").asArray()[0];
    const JsonValue again = parseJson(serializeJson(JsonArray{big})).asArray()[0];
    EXPECT_EQ(again, big);
    EXPECT_TRUE(again.isIntegerLiteral());
}

TEST(JsonWriterTest, DocumentsRoundTrip) {
    const std::string documents[] = {
        R"({"type":"audio","source":"system-audio","sampleRate":48000,"channels":2,"startMs":12.5,"data":"AAAA\/+8="})",
        R"([[],{},[{"a":[null,false,true,-0.25,"\u0001\"\\"]}],"caf)"
        "\xc3\xa9"
        R"(",1e+300])",
    };
    for (const std::string& text : documents) {
        EXPECT_EQ(serializeJson(parseJson(text)), text);
    }
}

}  // namespace
}  // namespace foundation
