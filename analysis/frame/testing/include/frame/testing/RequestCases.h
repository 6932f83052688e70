#pragma once
// Building blocks of the request-rule tables of the analysis programs: a named
// case (printed by its name), segment objects and runs of them.

#include <cstddef>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace analysis::testing {

struct RuleCase {
    std::string name;
    std::string request;
    bool accepted;
};

inline std::ostream& operator<<(std::ostream& out, const RuleCase& rule) { return out << rule.name; }

inline std::string ruleCaseName(const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; }

// A segment object; reference and text are written into the JSON as given, so
// they may hold JSON escapes ("p1\\n").
inline std::string segment(const std::string& reference, const std::string& text = "Budget review") {
    return R"({"reference":")" + reference + R"(","text":")" + text + R"("})";
}

// A JSON array of `count` segments with distinct two-character references, small
// enough that 129 of them fit in a request.
inline std::string segments(std::size_t count) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string reference{alphabet[i / alphabet.size()], alphabet[i % alphabet.size()]};
        list += (i ? "," : "") + segment(reference, "x");
    }
    return list + "]";
}

inline std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

}  // namespace analysis::testing
