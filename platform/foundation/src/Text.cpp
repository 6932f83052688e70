// Text services on ICU: UTF-8 validity and counting, the named character sets,
// trimming, grapheme clusters, canonical equivalence, localized comparison and
// regular expressions.

#include "foundation/Text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_set>

namespace foundation {

namespace {

// Answers questions about UTF-8 text with ICU: validity, UTF-16 length and conversion, scalar
// lists, membership in named character sets, trimming, lowercasing, grapheme clusters, canonical
// (NFD) equality, case-insensitive collation and regular expressions. Decoding goes through
// U8_NEXT, which gives a negative code point for an ill-formed sequence; nextScalar turns that
// into U+FFFD, while isValidUtf8, trimming and toUtf16 act on it directly. Each ICU call gets its
// length from checkedLength, so text too long for 32 bits throws length_error. The grapheme
// iterator and the collator clones are kept one per thread; a compiled regex pattern is shared,
// and each call makes its own matcher.
constexpr char32_t kReplacementCharacter = 0xFFFD;

// The next scalar of `text` at `offset` (advanced past it); ill-formed bytes give U+FFFD.
char32_t nextScalar(std::string_view text, std::int32_t& offset) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, static_cast<std::int32_t>(text.size()), c);
    // U8_NEXT moves offset forward at least one byte even on bad input, so the callers' loops
    // always end: a lone trailing 0xC3 gives U+FFFD and moves offset by one.
    return c < 0 ? kReplacementCharacter : static_cast<char32_t>(c);
}

// ICU works on 32-bit lengths; texts beyond that are refused rather than cut.
std::int32_t checkedLength(std::string_view text) {
    // Exactly INT32_MAX bytes still pass; one byte more throws.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("text too long for the text services");
    }
    return static_cast<std::int32_t>(text.size());
}

// A read-only UTF-8 UText over `text`, closed on scope exit.
class Utf8Text {
public:
    explicit Utf8Text(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        // An empty view may carry a null data pointer, so "" gives ICU a real pointer with length
        // 0.
        const char* data = text.empty() ? "" : text.data();
        utext_openUTF8(&text_, data, checkedLength(text), &status);
        if (U_FAILURE(status)) {
            throw std::runtime_error(std::string("could not open UTF-8 text: ") + u_errorName(status));
        }
    }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    ~Utf8Text() { utext_close(&text_); }
    UText* get() { return &text_; }

private:
    // UTEXT_INITIALIZER lets utext_openUTF8 fill this member in place instead of allocating a
    // UText that would have to be freed separately.
    UText text_ = UTEXT_INITIALIZER;
};

icu::UnicodeString fromUtf8(std::string_view text) {
    // fromUTF8 turns ill-formed bytes into U+FFFD instead of failing, so lowercased and
    // canonicalKey accept any bytes.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), checkedLength(text)));
}

// One grapheme-cluster iterator per thread (ICU iterators are not shareable).
icu::BreakIterator& characterIterator() {
    // The iterator is built on first use in each thread; if building it throws, the next call on
    // that thread tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) {
            throw std::runtime_error(std::string("could not create the character iterator: ") +
                                     u_errorName(status));
        }
        return made;
    }();
    return *iterator;
}

// Calls visit(begin, end) with the byte range of each grapheme cluster.
template <typename Visit>
void forEachGrapheme(std::string_view text, Visit&& visit) {
    if (text.empty()) {
        return;
    }
    Utf8Text utext(text);
    icu::BreakIterator& iterator = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    // Over a UTF-8 UText the iterator's boundaries are native indexes, which are byte offsets into
    // text.
    iterator.setText(utext.get(), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("could not iterate characters: ") + u_errorName(status));
    }
    // first() is 0 and each next() is the end of one cluster: "e", U+0301 (two bytes) and "x"
    // visit (0, 3) and then (3, 4).
    std::int32_t begin = iterator.first();
    for (std::int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
        visit(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
        begin = end;
    }
    // Leave no reference to the caller's text behind.
    static const icu::UnicodeString empty;
    iterator.setText(empty);
}

const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns the returned singleton, so it is used through a reference and never deleted.
    const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || instance == nullptr) {
        throw std::runtime_error(std::string("could not load canonical decomposition: ") + u_errorName(status));
    }
    return *instance;
}

// Root-locale collation at secondary strength: letters and accents count, case does not.
icu::Collator& caseInsensitiveCollator() {
    // The prototype is built and configured once for the process; each thread then clones it,
    // because one Collator must not be used from several threads at once.
    static const std::unique_ptr<icu::Collator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) {
            throw std::runtime_error(std::string("could not create the collator: ") + u_errorName(status));
        }
        made->setStrength(icu::Collator::SECONDARY);
        // With normalization on, canonically equivalent spellings such as U+00E9 and "e" followed
        // by U+0301 compare equal.
        made->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
        if (U_FAILURE(status)) {
            throw std::runtime_error(std::string("could not configure the collator: ") + u_errorName(status));
        }
        return made;
    }();
    thread_local std::unique_ptr<icu::Collator> collator(prototype->clone());
    return *collator;
}

}  // namespace

// Stops at the first ill-formed sequence; empty text is valid.
bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t length = checkedLength(text);
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::size_t utf16Length(std::string_view text) {
    const std::int32_t length = checkedLength(text);
    std::size_t units = 0;
    std::int32_t offset = 0;
    while (offset < length) {
        // Scalars above U+FFFF need a surrogate pair: "a" plus U+1F600 gives 3. Each ill-formed
        // sequence counts as one unit, the U+FFFD it becomes.
        units += nextScalar(text, offset) > 0xFFFF ? 2 : 1;
    }
    return units;
}

std::u32string scalars(std::string_view text) {
    const std::int32_t length = checkedLength(text);
    std::u32string result;
    std::int32_t offset = 0;
    while (offset < length) {
        result.push_back(nextScalar(text, offset));
    }
    return result;
}

std::optional<std::u16string> toUtf16(std::string_view text) {
    // Validating first means nextScalar never substitutes here. Each UTF-8 byte yields at most one
    // UTF-16 unit (a four-byte scalar gives two), so text.size() is enough room.
    if (!isValidUtf8(text)) {
        return std::nullopt;
    }
    std::u16string result;
    result.reserve(text.size());
    const std::int32_t length = checkedLength(text);
    std::int32_t offset = 0;
    while (offset < length) {
        const char32_t c = nextScalar(text, offset);
        if (c > 0xFFFF) {
            // U+1F600 becomes D83D followed by DE00.
            result.push_back(static_cast<char16_t>(U16_LEAD(c)));
            result.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            result.push_back(static_cast<char16_t>(c));
        }
    }
    return result;
}

std::optional<std::string> toUtf8(std::u16string_view text) {
    std::string result;
    // Each unit gives at least one byte, so this is the least room the result needs.
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = text[i++];
        // A lead must be followed by a trail and a lone trail is refused, so U8_APPEND_UNSAFE only
        // ever gets a valid scalar: D83D DE00 becomes F0 9F 98 80.
        if (U16_IS_LEAD(c)) {
            if (i == text.size() || !U16_IS_TRAIL(text[i])) {
                return std::nullopt;
            }
            c = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(c, text[i]));
            ++i;
        } else if (U16_IS_TRAIL(c)) {
            return std::nullopt;
        }
        char buffer[U8_MAX_LENGTH];
        std::int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, c);
        result.append(buffer, static_cast<std::size_t>(length));
    }
    return result;
}

bool contains(CharacterSet set, char32_t scalar) {
    // Values beyond the Unicode range belong to no set.
    if (scalar > 0x10FFFF) {
        return false;
    }
    const auto c = static_cast<UChar32>(scalar);
    const std::uint32_t category = U_GET_GC_MASK(c);
    switch (set) {
        case CharacterSet::whitespaces:
            // Tab plus space separators (Zs) only; line feed and the other newlines are not
            // included.
            return c == 0x09 || (category & U_GC_ZS_MASK) != 0;
        case CharacterSet::whitespacesAndNewlines:
            // Adds 0x09–0x0D, NEL and every separator category (Zs, Zl, Zp) to the whitespaces
            // set.
            return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (category & U_GC_Z_MASK) != 0;
        case CharacterSet::newlines:
            return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
        case CharacterSet::punctuationCharacters:
            return (category & U_GC_P_MASK) != 0;
        case CharacterSet::controlCharacters:
            return (category & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
        case CharacterSet::alphanumerics:
            return (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        case CharacterSet::decimalDigits:
            return (category & U_GC_ND_MASK) != 0;
        case CharacterSet::letters:
            return (category & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
    }
    // Reached only for a set value that none of the cases names.
    return false;
}

bool isWhiteSpace(char32_t scalar) {
    // Uses the Unicode White_Space property, which is not the same as any CharacterSet: U+000A is
    // White_Space but not in whitespaces.
    return scalar <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

std::string trimming(std::string_view text, CharacterSet set) {
    const std::int32_t length = checkedLength(text);
    std::int32_t begin = 0;
    // Trimming stops at the first scalar outside the set or at ill-formed bytes, which are kept:
    // "\t ab \n" with whitespacesAndNewlines gives "ab".
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), next, length, c);
        if (c < 0 || !contains(set, static_cast<char32_t>(c))) {
            break;
        }
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // U8_PREV is given begin as its lower bound, so the backward scan never reads into the
        // part already trimmed from the front.
        U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), begin, previous, c);
        if (c < 0 || !contains(set, static_cast<char32_t>(c))) {
            break;
        }
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString units = fromUtf8(text);
    // The root locale applies no language-specific rules, so "I" always becomes "i".
    units.toLower(icu::Locale::getRoot());
    std::string result;
    units.toUTF8String(result);
    return result;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachGrapheme(text, [&count](std::size_t, std::size_t) { ++count; });
    return count;
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
    std::vector<std::string_view> clusters;
    forEachGrapheme(text, [&](std::size_t begin, std::size_t end) {
        // The views point into the caller's text and are valid only while its storage lives.
        clusters.push_back(text.substr(begin, end - begin));
    });
    return clusters;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Equal bytes skip the normalization; otherwise the NFD forms are compared, so U+00E9 and "e"
    // followed by U+0301 are equal.
    return a == b || canonicalKey(a) == canonicalKey(b);
}

std::string canonicalKey(std::string_view text) {
    const icu::Normalizer2& normalizer = nfd();
    const icu::UnicodeString source = fromUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = normalizer.normalize(source, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("could not decompose text: ") + u_errorName(status));
    }
    std::string result;
    decomposed.toUTF8String(result);
    return result;
}

bool hasCanonicalDuplicates(const std::vector<std::string>& texts) {
    std::unordered_set<std::string> seen;
    seen.reserve(texts.size());
    for (const auto& text : texts) {
        // insert reports false when an earlier text had the same NFD form, which ends the scan at
        // the first duplicate; an empty list gives false.
        if (!seen.insert(canonicalKey(text)).second) {
            return true;
        }
    }
    return false;
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        caseInsensitiveCollator().compareUTF8(icu::StringPiece(a.data(), checkedLength(a)),
                                              icu::StringPiece(b.data(), checkedLength(b)), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("could not compare texts: ") + u_errorName(status));
    }
    // Case is ignored at secondary strength but accents are not: "Apple" and "apple" give 0, while
    // "e" and "é" do not.
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

// Regular expressions: one compiled ICU pattern, shared read-only; each call runs its own
// matcher over a UTF-8 UText, whose native indexes are byte offsets into the text.
struct Regex::Impl {
    // Compiled once by the constructor and only read afterwards, which is why matcher() can be
    // const.
    std::unique_ptr<icu::RegexPattern> pattern;

    std::unique_ptr<icu::RegexMatcher> matcher(UText* text) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> made(pattern->matcher(status));
        if (U_FAILURE(status) || !made) {
            throw std::runtime_error(std::string("could not create a regular-expression matcher: ") +
                                     u_errorName(status));
        }
        // Resetting onto a UTF-8 UText makes start and end offsets native indexes, that is, byte
        // offsets.
        made->reset(text);
        return made;
    }
};

namespace {

void checkMatch(UErrorCode status) {
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("regular-expression matching failed: ") + u_errorName(status));
    }
}

}  // namespace

Regex::Regex(std::string_view pattern, bool caseInsensitive) : impl_(std::make_unique<Impl>()) {
    // fromUtf8 would quietly turn bad bytes into U+FFFD and so change the pattern, so invalid
    // UTF-8 is refused here instead.
    if (!isValidUtf8(pattern)) {
        throw std::invalid_argument("regular expression is not valid UTF-8");
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    impl_->pattern.reset(
        icu::RegexPattern::compile(fromUtf8(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, where, status));
    if (U_FAILURE(status) || !impl_->pattern) {
        throw std::invalid_argument(std::string("invalid regular expression: ") + u_errorName(status));
    }
}

Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

bool Regex::search(std::string_view text) const {
    Utf8Text utext(text);
    const auto matcher = impl_->matcher(utext.get());
    UErrorCode status = U_ZERO_ERROR;
    // find(0, …) resets the matcher and looks for a match anywhere, starting at the beginning.
    const bool found = matcher->find(0, status);
    checkMatch(status);
    return found;
}

bool Regex::matchesWhole(std::string_view text) const {
    Utf8Text utext(text);
    const auto matcher = impl_->matcher(utext.get());
    UErrorCode status = U_ZERO_ERROR;
    // matches() succeeds only if the pattern covers the whole text.
    const bool matched = matcher->matches(status);
    checkMatch(status);
    return matched;
}

std::vector<Regex::Match> Regex::findAll(std::string_view text) const {
    Utf8Text utext(text);
    const auto matcher = impl_->matcher(utext.get());
    std::vector<Match> matches;
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        // Each find() resumes after the previous match, and after an empty match ICU moves on one
        // position before searching again, so the loop ends.
        if (!matcher->find(status)) {
            checkMatch(status);
            break;
        }
        // Offsets are bytes: "b+" in "abbc" gives {1, 3}.
        const std::int64_t begin = matcher->start64(status);
        const std::int64_t end = matcher->end64(status);
        checkMatch(status);
        matches.push_back(Match{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
    }
    return matches;
}

}  // namespace foundation
