/*
 * Reads the property list embedded in a section of a 64-bit ELF executable and serves its string
 * values by key. The constructor opens the file, elfSection finds the named section through the
 * section-name string table using readAt for exact positional reads, and parsePropertyListStrings
 * walks the XML with PlistReader, resolving entities through decodeText and appendUtf8. Only
 * key/string pairs of the first dict are kept; other value elements are skipped. Any failure along
 * the way leaves an empty dictionary rather than an error, so every lookup then returns nullopt.
 * mainBundle builds one instance from /proc/self/exe on first use.
 */
#include <foundation/Bundle.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace foundation {
namespace {

// The section elfSection looks for when the constructor reads the executable.
constexpr std::string_view infoPlistSection = "__info_plist";

// Reads exactly `size` bytes at `offset`; false on a short or failed read.
bool readAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
        // pread leaves the file offset alone, so the loop advances `offset` itself; a short read
        // of 40 of 64 bytes just continues with the remaining 24. A return of 0 at end of file
        // fails instead of looping forever.
        const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The bytes of the section named `name` of a 64-bit ELF file; empty when absent.
std::string elfSection(int fd, std::string_view name) {
    // The header checks make the rest sound: the magic and 64-bit class, an entry size equal to
    // Elf64_Shdr so the headers can be read straight into the vector, and a string-table index
    // below the count. With e_shnum of 0 the last check always fails, so an empty vector is never
    // indexed.
    Elf64_Ehdr header;
    if (!readAt(fd, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum) {
        return {};
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    // All section headers are read in one call, starting at e_shoff.
    if (!readAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return {};
    // The section that holds the NUL-separated section names; each sh_name is an offset into it.
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    // Section names are short; a larger table is not one this reader trusts.
    if (names.sh_size > (1u << 20)) return {};
    std::string nameTable(names.sh_size, '\0');
    if (!readAt(fd, names.sh_offset, nameTable.data(), nameTable.size())) return {};
    for (const Elf64_Shdr& section : sections) {
        // Offsets past the table cannot name anything, and SHT_NOBITS sections occupy no bytes in
        // the file, so neither can supply content.
        if (section.sh_name >= nameTable.size() || section.sh_type == SHT_NOBITS) continue;
        // c_str guarantees a terminating NUL after the table, so a last name without its own NUL
        // still stops at the table's end.
        if (std::string_view(nameTable.c_str() + section.sh_name) != name) continue;
        // The limit is 16u << 20 = 16,777,216 bytes; an oversized match ends the search with
        // nothing rather than trying a later section of the same name.
        if (section.sh_size > (16u << 20)) return {};
        std::string bytes(section.sh_size, '\0');
        if (!readAt(fd, section.sh_offset, bytes.data(), bytes.size())) return {};
        // The first section whose name matches wins.
        return bytes;
    }
    return {};
}

// Encodes one scalar as 1 to 4 UTF-8 bytes chosen by its range; for example 0xE9 is below 0x800,
// giving 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 = 0xA9. decodeText only passes values from 1 to
// 0x10FFFF outside the surrogate range.
void appendUtf8(std::string& out, std::uint32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

// Character data with the XML entities resolved; nullopt on a malformed entity.
std::optional<std::string> decodeText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        // The entity name lies between '&' and the next ';'; in "&amp;x" i is 0, end is 4 and the
        // entity is "amp".
        const std::size_t end = text.find(';', i);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "lt") out.push_back('<');
        else if (entity == "gt") out.push_back('>');
        else if (entity == "amp") out.push_back('&');
        else if (entity == "quot") out.push_back('"');
        else if (entity == "apos") out.push_back('\'');
        else if (entity.size() > 1 && entity[0] == '#') {
            // "#x41" is read as hex digits "41" and "#65" as decimal digits "65"; both give 65,
            // the letter A.
            const bool hex = entity[1] == 'x';
            const std::string digits(entity.substr(hex ? 2 : 1));
            // At most 8 digits keeps the value within 32 bits, so strtoul cannot overflow.
            if (digits.empty() || digits.size() > 8) return std::nullopt;
            char* last = nullptr;
            const unsigned long scalar = std::strtoul(digits.c_str(), &last, hex ? 16 : 10);
            // last must reach the end of the digits, so decimal "#12a" fails; zero, values beyond
            // Unicode and surrogates are refused as well.
            if (*last != '\0' || scalar == 0 || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
                return std::nullopt;
            }
            appendUtf8(out, static_cast<std::uint32_t>(scalar));
        } else {
            return std::nullopt;
        }
        // Setting i to the ';' lets the loop's ++i resume just after the entity.
        i = end;
    }
    return out;
}

// A cursor over the property list's XML, enough for dictionaries of simple values.
class PlistReader {
public:
    // Only a view is kept, so the text must outlive the reader and every Tag name it returns.
    explicit PlistReader(std::string_view xml) : xml_(xml) {}

    // name is a view into the reader's text; attributes after the first white space are dropped.
    struct Tag {
        std::string_view name;
        bool closing = false;
        bool empty = false;  // <name/>
    };

    // Skips white space, comments, processing instructions and declarations.
    void skipMarkup() {
        // Loops because white space, comments and declarations can follow one another in any
        // order.
        for (;;) {
            while (pos_ < xml_.size() && std::strchr(" \t\r\n", xml_[pos_]) != nullptr) ++pos_;
            // Comments are tested before the general "<!" case so that a '>' inside a comment does
            // not end it early.
            if (startsWith("<!--")) {
                skipPast("-->");
            } else if (startsWith("<?") || startsWith("<!")) {
                skipPast(">");
            } else {
                return;
            }
        }
    }

    std::optional<Tag> nextTag() {
        skipMarkup();
        // Text where a tag is expected returns nullopt, and that ends parsing in the callers.
        if (pos_ >= xml_.size() || xml_[pos_] != '<') return std::nullopt;
        const std::size_t end = xml_.find('>', pos_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view inside = xml_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        Tag tag;
        // "</key>" sets closing, "<string/>" sets empty, and "<br />" becomes name "br" with empty
        // set.
        if (!inside.empty() && inside.front() == '/') {
            tag.closing = true;
            inside.remove_prefix(1);
        }
        if (!inside.empty() && inside.back() == '/') {
            tag.empty = true;
            inside.remove_suffix(1);
        }
        tag.name = inside.substr(0, inside.find_first_of(" \t\r\n"));
        return tag;
    }

    // The text up to the closing tag of `name`, decoded; consumes the closing tag.
    std::optional<std::string> textUntilClose(std::string_view name) {
        // Searches for the literal closing tag, so any markup in between is passed to decodeText
        // as text. pos_ moves past the closing tag even when decoding fails.
        const std::string close = "</" + std::string(name) + ">";
        const std::size_t end = xml_.find(close, pos_);
        if (end == std::string_view::npos) return std::nullopt;
        auto text = decodeText(xml_.substr(pos_, end - pos_));
        pos_ = end + close.size();
        return text;
    }

    // Skips the rest of an element whose opening tag has just been read.
    bool skipElement() {
        // Counts nesting: after "<array>", the input "<string>a</string></array>" goes to depth 2,
        // then 1, then 0. Self-closing tags leave the depth unchanged.
        int depth = 1;
        while (depth > 0) {
            const std::size_t open = xml_.find('<', pos_);
            if (open == std::string_view::npos) return false;
            pos_ = open;
            const auto tag = nextTag();
            if (!tag) return false;
            if (tag->closing) --depth;
            else if (!tag->empty) ++depth;
        }
        return true;
    }

    bool findOpening(std::string_view name) {
        for (;;) {
            const std::size_t open = xml_.find('<', pos_);
            if (open == std::string_view::npos) return false;
            pos_ = open;
            // If skipMarkup moved pos_, the '<' began a comment or declaration, so the search
            // resumes after it.
            skipMarkup();
            if (pos_ != open) continue;
            const auto tag = nextTag();
            if (!tag) return false;
            // On success pos_ sits just after the opening tag, where the dict's children begin.
            if (!tag->closing && !tag->empty && tag->name == name) return true;
        }
    }

private:
    bool startsWith(std::string_view prefix) const { return xml_.substr(pos_, prefix.size()) == prefix; }
    void skipPast(std::string_view marker) {
        const std::size_t end = xml_.find(marker, pos_);
        // An unterminated comment or declaration consumes the rest of the text.
        pos_ = end == std::string_view::npos ? xml_.size() : end + marker.size();
    }

    std::string_view xml_;
    // Byte offset into xml_ shared by all methods; each method continues from where the previous
    // one stopped.
    std::size_t pos_ = 0;
};

}  // namespace

// Expects alternating key and value elements inside the first dict, and stops at anything else,
// including its closing tag, returning what it has collected so far. For
// "<dict><key>A</key><string>x</string><key>B</key><integer>3</integer></dict>" the integer is
// skipped and the result is {A: x}. A repeated key keeps its last string.
std::map<std::string, std::string, std::less<>> parsePropertyListStrings(std::string_view xml) {
    std::map<std::string, std::string, std::less<>> result;
    PlistReader reader(xml);
    if (!reader.findOpening("dict")) return result;
    for (;;) {
        const auto keyTag = reader.nextTag();
        // An empty "<key/>" also ends parsing, since it has no text to read.
        if (!keyTag || keyTag->closing || keyTag->name != "key" || keyTag->empty) return result;
        auto key = reader.textUntilClose("key");
        if (!key) return result;
        const auto valueTag = reader.nextTag();
        if (!valueTag || valueTag->closing) return result;
        if (valueTag->name == "string") {
            // "<string/>" stores an empty value.
            std::optional<std::string> value = valueTag->empty ? std::string() : reader.textUntilClose("string");
            if (!value) return result;
            result[*key] = std::move(*value);
        } else if (!valueTag->empty && !reader.skipElement()) {
            return result;
        }
    }
}

Bundle::Bundle(const std::filesystem::path& executable) {
    // If the file cannot be opened, info_ stays empty.
    const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string plist = elfSection(fd, infoPlistSection);
    ::close(fd);
    // An empty section string has no dict, so the result is an empty map.
    info_ = parsePropertyListStrings(plist);
}

const Bundle& Bundle::mainBundle() {
    // A function-local static is built once, on the first call, with thread-safe initialization;
    // on Linux /proc/self/exe names the running executable.
    static const Bundle bundle("/proc/self/exe");
    return bundle;
}

std::optional<std::string> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    // The transparent std::less<> comparator lets the string_view key be looked up without
    // building a std::string.
    const auto found = info_.find(key);
    if (found == info_.end()) return std::nullopt;
    return found->second;
}

}  // namespace foundation
