#pragma once
// Text services on ICU: validity, counting, character sets, comparison and regular expressions.
// All text is UTF-8 in std::string / std::string_view. Where a function expects valid UTF-8
// and is given an ill-formed sequence, that sequence counts as one U+FFFD. Every function
// and every Regex may be used from several threads at once.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

bool isValidUtf8(std::string_view text);

// Number of UTF-16 code units of valid UTF-8 text.
std::size_t utf16Length(std::string_view text);

// Unicode scalars of valid UTF-8 text.
std::u32string scalars(std::string_view text);

// Converts valid UTF-8 to UTF-16 and back (invalid input yields nullopt).
std::optional<std::u16string> toUtf16(std::string_view text);
std::optional<std::string> toUtf8(std::u16string_view text);

// The platform's named character sets.
enum class CharacterSet {
    whitespaces,             // Zs and U+0009
    whitespacesAndNewlines,  // Z*, U+0009..U+000D, U+0085 (the platform trims tabs too)
    newlines,                // U+000A..U+000D, U+0085, U+2028, U+2029
    punctuationCharacters,   // P*
    controlCharacters,       // Cc, Cf
    alphanumerics,           // L*, M*, N*
    decimalDigits,           // Nd
    letters,                 // L*, M*
};

bool contains(CharacterSet set, char32_t scalar);

// The Unicode White_Space property.
bool isWhiteSpace(char32_t scalar);

// Removes scalars of `set` from both ends of UTF-8 text (ill-formed bytes are never removed).
std::string trimming(std::string_view text, CharacterSet set);

// Full Unicode lower-casing in the root locale (no language's special rules), as
// the platform's lowercased(): the Kelvin sign U+212A becomes "k", U+0130 (capital I
// with dot above) becomes "i" followed by U+0307; the result may differ in length from the input.
std::string lowercased(std::string_view text);

// Number of extended grapheme clusters (user-perceived characters).
std::size_t graphemeCount(std::string_view text);

// The grapheme clusters of valid UTF-8 text, in order, as views into `text`.
std::vector<std::string_view> graphemeClusters(std::string_view text);

// Equality under Unicode canonical equivalence (NFC vs NFD compare equal).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The NFD form, usable as a key for canonical-equivalence sets and maps.
std::string canonicalKey(std::string_view text);

// True when two of the texts are canonically equivalent.
bool hasCanonicalDuplicates(const std::vector<std::string>& texts);

// Foundation's localized case-insensitive comparison (root locale collation,
// case ignored): negative, zero or positive.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// An ICU regular expression (ICU syntax, no options unless given).
class Regex {
public:
    // Throws std::invalid_argument when the pattern does not compile.
    explicit Regex(std::string_view pattern, bool caseInsensitive = false);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // The platform's regular-expression search: true when some match exists
    // anywhere. Note that "$" there also matches before a final line terminator.
    bool search(std::string_view text) const;

    // True when the pattern matches the whole input (as if anchored at both ends,
    // with no allowance for a final line terminator).
    bool matchesWhole(std::string_view text) const;

    struct Match {
        std::size_t begin;  // byte offsets into the searched text
        std::size_t end;
    };
    // Every non-overlapping match, left to right (an empty match moves on by one character).
    std::vector<Match> findAll(std::string_view text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace foundation
