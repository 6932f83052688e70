// Standard base64 with table-driven loops that handle several bytes per step,
// and SSSE3 loops for x86 processors that have it (checked at run time).
//
// Encoding looks up two output characters at once: a 4096-entry table maps 12
// input bits to a pair of characters, so 6 input bytes (one 64-bit load) become
// 8 characters with four lookups and one 64-bit store. The SSSE3 loop turns 12
// bytes into 16 characters in registers.
//
// Decoding combines four characters through four 256-entry tables whose entries
// are already shifted into place for the three output bytes; a character
// outside the alphabet carries a bit above those 24, so one OR over everything
// decoded tells whether the text was valid. The SSSE3 loop classifies 16
// characters by range and packs their 96 bits with two multiply-adds.
//
// The last group, where padding may be, is always checked one character at a
// time, so every path accepts exactly the texts the encoder writes.

#include "foundation/Base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FOUNDATION_BASE64_SSSE3 1
#endif

namespace foundation {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr bool littleEndian = std::endian::native == std::endian::little;

// Two characters for 12 bits, laid out in memory order.
constexpr std::array<std::uint16_t, 4096> pairTable = [] {
    std::array<std::uint16_t, 4096> table{};
    for (unsigned i = 0; i < 4096; ++i) {
        const auto first = static_cast<std::uint8_t>(alphabet[i >> 6]);
        const auto second = static_cast<std::uint8_t>(alphabet[i & 63]);
        table[i] = littleEndian ? static_cast<std::uint16_t>(first | (second << 8))
                                : static_cast<std::uint16_t>((first << 8) | second);
    }
    return table;
}();

constexpr std::uint32_t invalidBit = 0x01000000;

// Sextet value of each character, or 0xFF outside the alphabet ("=" included).
constexpr std::array<std::uint8_t, 256> sextets = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(0xFF);
    for (unsigned i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}();

// Tables for the characters at positions 0 to 3 of a group: the bits each
// contributes to the output bytes b0 | b1 << 8 | b2 << 16.
template <int position>
constexpr std::array<std::uint32_t, 256> makeDecodeTable() {
    std::array<std::uint32_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        const std::uint32_t v = sextets[c];
        if (v == 0xFF) {
            table[c] = invalidBit;
        } else if constexpr (position == 0) {
            table[c] = v << 2;
        } else if constexpr (position == 1) {
            table[c] = (v >> 4) | ((v & 0xF) << 12);
        } else if constexpr (position == 2) {
            table[c] = ((v >> 2) << 8) | ((v & 0x3) << 22);
        } else {
            table[c] = v << 16;
        }
    }
    return table;
}

constexpr auto decode0 = makeDecodeTable<0>();
constexpr auto decode1 = makeDecodeTable<1>();
constexpr auto decode2 = makeDecodeTable<2>();
constexpr auto decode3 = makeDecodeTable<3>();

#if defined(FOUNDATION_BASE64_SSSE3)

// Before this is initialised it reads false, so a call from another static
// initialiser takes the portable loops, which give the same result.
const bool haveSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

// Encodes whole 12-byte blocks while 16 input bytes can be loaded; returns the
// number of input bytes consumed (a multiple of 12; 16 characters each).
__attribute__((target("ssse3"))) std::size_t encodeBlocksSsse3(char* out, const std::uint8_t* in, std::size_t n) {
    // Per 32-bit lane the three bytes b0 b1 b2 of a group are spread to
    // b1 b0 b2 b1, so that the 16-bit halves hold b0:b1 and b1:b2.
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i firstAndThirdBits = _mm_set1_epi32(0x0FC0FC00);
    const __m128i firstAndThirdShifts = _mm_set1_epi32(0x04000040);
    const __m128i secondAndFourthBits = _mm_set1_epi32(0x003F03F0);
    const __m128i secondAndFourthShifts = _mm_set1_epi32(0x01000010);
    // Sextet to character: an offset chosen by range (A-Z, a-z, 0-9, "+", "/").
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 12, out += 16) {
        const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
        // Sextets s0 s1 s2 s3 of each group into the bytes of its lane:
        // s0 = b0 >> 2 and s2 = (b1:b2 >> 6) & 63 by a high multiply, s1 and
        // s3 shifted up into the odd bytes by a low multiply.
        const __m128i evenSextets = _mm_mulhi_epu16(_mm_and_si128(bytes, firstAndThirdBits), firstAndThirdShifts);
        const __m128i oddSextets = _mm_mullo_epi16(_mm_and_si128(bytes, secondAndFourthBits), secondAndFourthShifts);
        const __m128i sextets = _mm_or_si128(evenSextets, oddSextets);
        // 0..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12; then 0..25 -> 13.
        __m128i range = _mm_subs_epu8(sextets, _mm_set1_epi8(51));
        const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), sextets);
        range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
        const __m128i chars = _mm_add_epi8(sextets, _mm_shuffle_epi8(offsets, range));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
    }
    return i;
}

// Decodes whole blocks of 16 characters (12 bytes); returns the number of
// characters consumed, or sets `valid` to false when one of them lies outside
// the alphabet.
__attribute__((target("ssse3"))) std::size_t decodeBlocksSsse3(std::uint8_t* out, const char* in, std::size_t n,
                                                              bool& valid) {
    // A character is valid when the bit of its high nibble is set in the mask
    // of its low nibble: 0-9 have high nibble 3, A-O 4, P-Z 5, a-o 6, p-z 7,
    // "+" and "/" 2; bytes from 0x80 have no bit.
    const __m128i highNibbleBit = _mm_setr_epi8(0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, static_cast<char>(0x80), 0,
                                                0, 0, 0, 0, 0, 0, 0);
    const __m128i validHighNibbles = _mm_setr_epi8(
        static_cast<char>(0xA8),                                                            // 0: '0' 'P' 'p'
        static_cast<char>(0xF8), static_cast<char>(0xF8), static_cast<char>(0xF8),          // 1-3
        static_cast<char>(0xF8), static_cast<char>(0xF8), static_cast<char>(0xF8),          // 4-6
        static_cast<char>(0xF8), static_cast<char>(0xF8), static_cast<char>(0xF8),          // 7-9
        static_cast<char>(0xF0),                                                            // A: 'J' 'Z' 'j' 'z'
        0x54,                                                                               // B: '+' 'K' 'k'
        0x50, 0x50, 0x50,                                                                   // C-E
        0x54);                                                                              // F: '/' 'O' 'o'
    // Character to sextet by high nibble; "/" shares 2 with "+" and is moved by 3.
    const __m128i shiftByHighNibble = _mm_setr_epi8(0, 0, 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0,
                                                    0, 0, 0, 0, 0);
    const __m128i lowNibbles = _mm_set1_epi8(0x0F);
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i slashFix = _mm_set1_epi8('/' - '+' - 1);
    // The three 24-bit values of each lane, high byte first, to the front.
    const __m128i gather = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    __m128i invalid = zero;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16, out += 12) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(x, 4), lowNibbles);
        const __m128i low = _mm_and_si128(x, lowNibbles);
        const __m128i allowed = _mm_and_si128(_mm_shuffle_epi8(validHighNibbles, low),
                                              _mm_shuffle_epi8(highNibbleBit, high));
        invalid = _mm_or_si128(invalid, _mm_cmpeq_epi8(allowed, zero));
        const __m128i shift = _mm_sub_epi8(_mm_shuffle_epi8(shiftByHighNibble, high),
                                           _mm_and_si128(_mm_cmpeq_epi8(x, slash), slashFix));
        const __m128i sextets = _mm_add_epi8(x, shift);
        // s0 * 64 + s1 and s2 * 64 + s3 in 16 bits, then the pair into 24 bits.
        const __m128i pairs = _mm_maddubs_epi16(sextets, _mm_set1_epi32(0x01400140));
        const __m128i values = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        const __m128i bytes = _mm_shuffle_epi8(values, gather);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const std::uint32_t last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(out + 8, &last, 4);
    }
    if (_mm_movemask_epi8(invalid) != 0) valid = false;
    return i;
}

#endif

std::uint64_t loadBigEndian64(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    if constexpr (littleEndian) value = __builtin_bswap64(value);
    return value;
}

// Eight characters for the top 48 bits of `bits`.
void encodeSix(char* out, std::uint64_t bits) {
    const std::uint64_t a = pairTable[(bits >> 52) & 0xFFF];
    const std::uint64_t b = pairTable[(bits >> 40) & 0xFFF];
    const std::uint64_t c = pairTable[(bits >> 28) & 0xFFF];
    const std::uint64_t d = pairTable[(bits >> 16) & 0xFFF];
    const std::uint64_t chars = littleEndian ? (a | (b << 16) | (c << 32) | (d << 48))
                                             : ((a << 48) | (b << 32) | (c << 16) | d);
    std::memcpy(out, &chars, 8);
}

void encodeThree(char* out, std::uint32_t bits) {
    const std::uint16_t high = pairTable[bits >> 12];
    const std::uint16_t low = pairTable[bits & 0xFFF];
    std::memcpy(out, &high, 2);
    std::memcpy(out + 2, &low, 2);
}

void encodeInto(char* out, const std::uint8_t* in, std::size_t n, bool simd) {
    std::size_t i = 0;
#if defined(FOUNDATION_BASE64_SSSE3)
    if (simd && haveSsse3) {
        i = encodeBlocksSsse3(out, in, n);
        out += i / 3 * 4;
    }
#endif
    // Each 64-bit load reads two bytes past the six it encodes.
    for (; i + 14 <= n; i += 12, out += 16) {
        encodeSix(out, loadBigEndian64(in + i));
        encodeSix(out + 8, loadBigEndian64(in + i + 6));
    }
    for (; i + 3 <= n; i += 3, out += 4) {
        encodeThree(out, (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2]);
    }
    const std::size_t rest = n - i;
    if (rest == 1) {
        const std::uint32_t bits = std::uint32_t{in[i]} << 16;
        out[0] = alphabet[bits >> 18];
        out[1] = alphabet[(bits >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
    } else if (rest == 2) {
        const std::uint32_t bits = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        out[0] = alphabet[bits >> 18];
        out[1] = alphabet[(bits >> 12) & 63];
        out[2] = alphabet[(bits >> 6) & 63];
        out[3] = '=';
    }
}

std::uint32_t decodeGroup(const unsigned char* in) {
    return decode0[in[0]] | decode1[in[1]] | decode2[in[2]] | decode3[in[3]];
}

void storeThree(std::uint8_t* out, std::uint32_t bits) {
    out[0] = static_cast<std::uint8_t>(bits);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
    out[2] = static_cast<std::uint8_t>(bits >> 16);
}

// Decodes `groups` whole groups of four alphabet characters; false when one
// of them lies outside the alphabet.
bool decodeGroups(std::uint8_t* out, const unsigned char* in, std::size_t groups, bool simd) {
    std::uint32_t seen = 0;
    std::size_t g = 0;
#if defined(FOUNDATION_BASE64_SSSE3)
    if (simd && haveSsse3) {
        bool valid = true;
        g = decodeBlocksSsse3(out, reinterpret_cast<const char*>(in), groups * 4, valid) / 4;
        if (!valid) return false;
        in += g * 4;
        out += g * 3;
    }
#endif
    if constexpr (littleEndian) {
        for (; g + 4 <= groups; g += 4, in += 16, out += 12) {
            const std::uint32_t x0 = decodeGroup(in);
            const std::uint32_t x1 = decodeGroup(in + 4);
            const std::uint32_t x2 = decodeGroup(in + 8);
            const std::uint32_t x3 = decodeGroup(in + 12);
            seen |= x0 | x1 | x2 | x3;
            const std::uint64_t low = std::uint64_t{x0} | (std::uint64_t{x1} << 24) | (std::uint64_t{x2} << 48);
            const std::uint32_t high = ((x2 >> 16) & 0xFF) | (x3 << 8);
            std::memcpy(out, &low, 8);
            std::memcpy(out + 8, &high, 4);
        }
    }
    for (; g < groups; ++g, in += 4, out += 3) {
        const std::uint32_t x = decodeGroup(in);
        seen |= x;
        storeThree(out, x);
    }
    return (seen & invalidBit) == 0;
}

void encodeTo(std::string& out, std::span<const std::uint8_t> bytes, bool simd) {
    const std::size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    encodeInto(out.data() + start, bytes.data(), bytes.size(), simd);
}

bool decodeTo(std::vector<std::uint8_t>& out, std::string_view text, bool simd) {
    const std::size_t n = text.size();
    if (n % 4 != 0) return false;
    if (n == 0) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* last = in + n - 4;
    const std::size_t padding = last[3] != '=' ? 0 : last[2] != '=' ? 1 : 2;
    const std::size_t start = out.size();
    out.resize(start + n / 4 * 3 - padding);
    std::uint8_t* target = out.data() + start;
    const std::size_t wholeGroups = n / 4 - 1;
    bool valid = decodeGroups(target, in, wholeGroups, simd);
    target += wholeGroups * 3;
    // The last group: "=" only as padding, and the bits that padding leaves
    // over must be zero, so that the text is the one the encoder writes.
    const std::uint8_t s0 = sextets[last[0]];
    const std::uint8_t s1 = sextets[last[1]];
    const std::uint8_t s2 = padding == 2 ? 0 : sextets[last[2]];
    const std::uint8_t s3 = padding >= 1 ? 0 : sextets[last[3]];
    if (((s0 | s1 | s2 | s3) & 0xC0) != 0) valid = false;  // 0xFF: outside the alphabet
    if (padding == 2 && (s1 & 0x0F) != 0) valid = false;
    if (padding == 1 && (s2 & 0x03) != 0) valid = false;
    if (!valid) {
        out.resize(start);
        return false;
    }
    const std::uint32_t bits = (std::uint32_t{s0} << 18) | (std::uint32_t{s1} << 12) | (std::uint32_t{s2} << 6) | s3;
    target[0] = static_cast<std::uint8_t>(bits >> 16);
    if (padding < 2) target[1] = static_cast<std::uint8_t>(bits >> 8);
    if (padding < 1) target[2] = static_cast<std::uint8_t>(bits);
    return true;
}

}  // namespace

void base64EncodeTo(std::string& out, std::span<const std::uint8_t> bytes) { encodeTo(out, bytes, true); }

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64EncodeTo(out, bytes);
    return out;
}

bool base64DecodeTo(std::vector<std::uint8_t>& out, std::string_view text) { return decodeTo(out, text, true); }

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (!base64DecodeTo(out, text)) return std::nullopt;
    return out;
}

namespace detail {

void base64EncodePortableTo(std::string& out, std::span<const std::uint8_t> bytes) { encodeTo(out, bytes, false); }

bool base64DecodePortableTo(std::vector<std::uint8_t>& out, std::string_view text) {
    return decodeTo(out, text, false);
}

}  // namespace detail

}  // namespace foundation
