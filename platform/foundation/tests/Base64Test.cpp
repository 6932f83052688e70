/*
 * Checks the Base64 encoder and decoder against a bit-by-bit reference encoder and the RFC 4648
 * vectors, in both the dispatched and the portable loops. Each test takes a Codec that holds the
 * pair of append-style functions, and its encode and decode wrappers return fresh outputs. Beyond
 * round trips, the tests pin down strictness: the decoder accepts exactly the texts an encoder
 * would write and refuses every other text. When it refuses, it leaves its output as it was.
 */
#include "foundation/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace foundation {
namespace {

// Copies the characters as bytes, so text literals can stand for byte inputs.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RFC 4648 section 4, one bit at a time.
std::string referenceEncode(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Only the low bits not yet emitted matter. Older bits shift out of the unsigned value without
    // harm, because every read is masked with 63.
    unsigned buffer = 0;
    int bits = 0;
    for (std::uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text += alphabet[(buffer >> bits) & 63];
        }
    }
    // Worked example for "f" (0x66): the loop emits (0x66 >> 2) & 63 = 25, 'Z', and leaves 2 bits.
    // This line shifts them up by 4 to give 32, 'g', and padding then makes "Zg==".
    if (bits > 0) text += alphabet[(buffer << (6 - bits)) & 63];
    while (text.size() % 4 != 0) text += '=';
    return text;
}

// Draws one engine value per byte and keeps its low 8 bits. The same seed and the same order of
// calls give the same bytes, so the test sizes share one sequence.
std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Both sets of loops: the ones this processor gets and the portable ones.
struct Codec {
    const char* name;
    // Appends the encoding to the string rather than replacing its contents.
    void (*encodeTo)(std::string&, std::span<const std::uint8_t>);
    // Appends the decoded bytes and returns true, or returns false and leaves the vector as it
    // was.
    bool (*decodeTo)(std::vector<std::uint8_t>&, std::string_view);

    std::string encode(const std::vector<std::uint8_t>& bytes) const {
        std::string text;
        encodeTo(text, bytes);
        return text;
    }
    // A false return becomes nullopt. The vector starts empty, so a success holds only the decoded
    // bytes.
    std::optional<std::vector<std::uint8_t>> decode(std::string_view text) const {
        std::vector<std::uint8_t> bytes;
        if (!decodeTo(bytes, text)) return std::nullopt;
        return bytes;
    }
};

// Lets GoogleTest show a Codec by its name in failure messages.
void PrintTo(const Codec& codec, std::ostream* out) { *out << codec.name; }

class Base64Test : public ::testing::TestWithParam<Codec> {};

// Runs every TEST_P once per codec and names the run after it, so the processor-specific loops and
// the portable ones must agree.
INSTANTIATE_TEST_SUITE_P(Loops, Base64Test,
                         ::testing::Values(Codec{"Dispatched", base64EncodeTo, base64DecodeTo},
                                           Codec{"Portable", detail::base64EncodePortableTo,
                                                 detail::base64DecodePortableTo}),
                         [](const ::testing::TestParamInfo<Codec>& info) { return info.param.name; });

// Each pair must encode one way and decode back the other way, including the empty input, which
// maps to empty text.
TEST_P(Base64Test, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(GetParam().encode(bytesOf(plain)), encoded);
        EXPECT_EQ(GetParam().decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST_P(Base64Test, EncodesLikeTheReferenceAtEverySize) {
    std::mt19937 random(424242);
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size < 200; ++size) sizes.push_back(size);
    // Adds sizes just below, at and above 4096, and two larger ones, beyond the byte-by-byte sizes
    // 0 to 199.
    for (std::size_t size : {4095u, 4096u, 4097u, 32768u, 196608u}) sizes.push_back(size);
    for (std::size_t size : sizes) {
        const std::vector<std::uint8_t> bytes = randomBytes(random, size);
        const std::string expected = referenceEncode(bytes);
        ASSERT_EQ(GetParam().encode(bytes), expected) << size;
        ASSERT_EQ(GetParam().decode(expected), bytes) << size;
    }
    // Every sextet value in every position of the blocks.
    std::vector<std::uint8_t> ramp;
    // 768 bytes make 256 whole three-byte groups, so the encoding is 1024 characters with no
    // padding.
    for (int i = 0; i < 3 * 256; ++i) ramp.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
    EXPECT_EQ(GetParam().encode(ramp), referenceEncode(ramp));
    EXPECT_EQ(GetParam().decode(referenceEncode(ramp)), ramp);
    // 256 characters with no padding. Any sextet is allowed in a full group, so decoding must
    // succeed and re-encoding must give the same text.
    const std::string everyCharacter = alphabet + alphabet + alphabet + alphabet;
    const auto decoded = GetParam().decode(everyCharacter);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(referenceEncode(*decoded), everyCharacter);
}

TEST_P(Base64Test, EncodeToAppendsAndDecodeToLeavesTheOutputAloneOnFailure) {
    // The string starts non-empty to show that encodeTo appends.
    std::string text = "x=";
    GetParam().encodeTo(text, bytesOf("foobar"));
    EXPECT_EQ(text, "x=Zm9vYmFy");

    std::vector<std::uint8_t> out = {1, 2};
    EXPECT_TRUE(GetParam().decodeTo(out, "Zm8="));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 'f', 'o'}));
    // Five padding characters make the length 13, which is not a multiple of 4.
    EXPECT_FALSE(GetParam().decodeTo(out, "Zm9vYmFy====="));
    // The bad group follows 4000 valid characters, so bytes have been decoded before the fault is
    // found. The final check shows none of them reached out.
    EXPECT_FALSE(GetParam().decodeTo(out, std::string(4000, 'A') + "QR=="));
    EXPECT_FALSE(GetParam().decodeTo(out, std::string(4000, 'A') + "!AAA"));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 'f', 'o'}));
}

TEST_P(Base64Test, RefusesEveryTextTheEncoderWouldNotWrite) {
    const std::string refused[] = {
        "A", "AA", "AAA", "AAAAA",                  // length not a multiple of 4
        "AA=", "A===", "====", "=AAA", "AA=A",       // padding in the wrong place or amount
        "AA==AAAA", "AAA=AAAA", "Zg==Zg==",         // padding before the end
        "QR==", "QQ=B", "Zm9=", "AB==",              // spare bits not zero
        "AAAA\n", "AA AA===", " AAA", "AAAA\r\nAAAA",  // white space and line breaks
        "AA-_", "!!!!", "AA.A", std::string("AA\0A", 4), "AA\xc3\xa9",  // outside the alphabet
    };
    for (const std::string& text : refused) {
        EXPECT_EQ(GetParam().decode(text), std::nullopt) << text;
    }
    // The accepted counterparts of the refused groups: padded groups whose spare bits are zero.
    EXPECT_EQ(GetParam().decode("QQ=="), bytesOf("A"));
    EXPECT_EQ(GetParam().decode("QUI="), bytesOf("AB"));
}

TEST_P(Base64Test, RefusesAForeignCharacterAnywhereInALongText) {
    // 300 bytes make 100 whole groups, so the 400-character text has no padding and '=' is foreign
    // at every position.
    const std::string valid = referenceEncode(std::vector<std::uint8_t>(300, 0x5A));
    ASSERT_TRUE(GetParam().decode(valid).has_value());
    // Neighbours of every range of the alphabet, white space, padding and bytes above 0x7F.
    const char foreign[] = {'=', '*', '\n', ' ', '@', '[', '`', '{', '-', '.', ',', ':', '\x00', '\x80', '\xff', '\xc1'};
    // 400 positions times 16 characters: each single substitution must be refused.
    for (std::size_t position = 0; position < valid.size(); ++position) {
        for (char bad : foreign) {
            std::string text = valid;
            text[position] = bad;
            EXPECT_EQ(GetParam().decode(text), std::nullopt) << position << " " << static_cast<int>(bad);
        }
    }
}

TEST_P(Base64Test, AcceptanceEqualsReencodingToTheSameText) {
    // Every final group with padding that an encoder writes: those of 1 and 2 bytes.
    std::set<std::string> paddedGroups;
    // Every two-byte value, plus every one-byte value below 256, yields all 65,536 + 256 padded
    // final groups.
    for (unsigned value = 0; value < 65536; ++value) {
        paddedGroups.insert(referenceEncode({static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}));
        if (value < 256) paddedGroups.insert(referenceEncode({static_cast<std::uint8_t>(value)}));
    }
    const std::string candidates = "AQRZgwz09+/=-_ \n";
    std::mt19937 random(77);
    for (int trial = 0; trial < 50000; ++trial) {
        std::string group;
        for (int i = 0; i < 4; ++i) group += candidates[random() % candidates.size()];
        // Four alphabet characters carry 24 bits with no spare ones, so such a group is always
        // valid. A group with any other character is valid only if it is one of the padded groups.
        const bool unpadded = group.find_first_not_of(alphabet) == std::string::npos;
        const bool expected = unpadded || paddedGroups.count(group) != 0;
        // Behind 16 characters, so that a block loop has run before the last group.
        const std::string text = "Zm9vYmFyZm9vYmFy" + group;
        const auto decoded = GetParam().decode(text);
        ASSERT_EQ(decoded.has_value(), expected) << text;
        if (decoded) {
            // Whatever is accepted must re-encode to the same text, so no two accepted texts
            // decode to the same bytes.
            EXPECT_EQ(referenceEncode(*decoded), text);
        }
    }
}

}  // namespace
}  // namespace foundation
