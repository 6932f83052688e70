#pragma once
// The categories twin on a temporary simulated Mac and the requests its tests send.

#include <frame/testing/AnalysisTwin.h>

#include <string>

namespace categories::testing {

using analysis::testing::TwinRun;

class CategoriesTwin : public analysis::testing::AnalysisTwin {
protected:
    CategoriesTwin() : AnalysisTwin("tarnel-meeting-categories") {}
};

// A request with these segments (JSON text of the array).
inline std::string categoriesRequest(const std::string& segments) {
    return R"({"schemaVersion":1,"locale":"en-US","segments":)" + segments + "}";
}
inline const std::string twoSegments =
    R"([{"reference":"p1","text":"Next week we plan the dock move."},{"reference":"p2","text":"Badges work."}])";
// An answer of this category and evidence (JSON text of the list).
inline std::string categoryAnswer(const std::string& category, const std::string& evidence) {
    return R"({"category":")" + category + R"(","evidenceReferences":)" + evidence + "}";
}

inline constexpr const char* failureMessage =
    "Apple could not classify this transcript. No category was accepted. Retry with a supported, bounded English "
    "transcript.";

}  // namespace categories::testing
