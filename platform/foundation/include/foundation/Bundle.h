#pragma once
// Bundles: the main bundle's info dictionary, read from the property list that the
// executable carries in its "__info_plist" section.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Places the property list whose path the build gives as TARNEL_INFO_PLIST in the
// executable's "__info_plist" section, where the main bundle reads it from. Used once,
// at namespace scope, in a program's entry.
#define TARNEL_EMBED_INFO_PLIST()                             \
    __asm__(".pushsection __info_plist,\"a\"\n"              \
            ".incbin \"" TARNEL_INFO_PLIST "\"\n"            \
            ".popsection\n")

namespace foundation {

class Bundle {
public:
    // The running program's bundle (its executable is /proc/self/exe).
    static const Bundle& mainBundle();

    // The bundle of the executable at `executable`; an executable without an
    // embedded property list has an empty info dictionary.
    explicit Bundle(const std::filesystem::path& executable);

    // The property list's string values by key (values of other types are not kept).
    const std::map<std::string, std::string, std::less<>>& infoDictionary() const { return info_; }
    std::optional<std::string> objectForInfoDictionaryKey(std::string_view key) const;
    // CFBundleIdentifier, or nullopt when the bundle has none.
    std::optional<std::string> bundleIdentifier() const { return objectForInfoDictionaryKey("CFBundleIdentifier"); }

private:
    std::map<std::string, std::string, std::less<>> info_;
};

// The string values of the top-level dictionary of an XML property list; empty when
// the text holds no such dictionary.
std::map<std::string, std::string, std::less<>> parsePropertyListStrings(std::string_view xml);

}  // namespace foundation
