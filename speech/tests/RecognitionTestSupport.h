#pragma once
// What the tests of real recognition read from tarnel-speech: the final segment lines
// of a run, and how far their words are from a reference text.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>

namespace recognitiontest {

struct Segment {
    std::string source;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    bool isFinal = false;
};

// The segment lines among the program's output lines, in order.
inline std::vector<Segment> segmentsOf(std::string_view output) {
    std::vector<Segment> segments;
    std::istringstream lines{std::string(output)};
    for (std::string line; std::getline(lines, line);) {
        foundation::JsonValue value = foundation::parseJson(line);
        const foundation::JsonValue* type = value.find("type");
        if (type == nullptr || !type->isString() || type->asString() != "segment") continue;
        segments.push_back(Segment{value.find("source")->asString(), value.find("startMs")->asInteger(),
                                   value.find("endMs")->asInteger(), value.find("text")->asString(),
                                   value.find("isFinal")->asBoolean()});
    }
    return segments;
}

inline std::vector<Segment> finalSegments(std::string_view output) {
    std::vector<Segment> finals = segmentsOf(output);
    std::erase_if(finals, [](const Segment& segment) { return !segment.isFinal; });
    return finals;
}

// The words of a text, lower-case, without punctuation ("Don't, go." -> don't go).
inline std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '\'' || byte >= 0x80) {
            word += static_cast<char>(std::tolower(byte));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The least number of words substituted, inserted or deleted to turn `heard` into
// `reference`.
inline std::size_t wordErrors(const std::vector<std::string>& reference, const std::vector<std::string>& heard) {
    std::vector<std::size_t> previous(heard.size() + 1);
    std::vector<std::size_t> current(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            std::size_t substitution = previous[j - 1] + (reference[i - 1] == heard[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
        }
        std::swap(previous, current);
    }
    return previous[heard.size()];
}

}  // namespace recognitiontest
