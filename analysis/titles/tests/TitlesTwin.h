#pragma once
// The titles twin on a temporary simulated Mac and the requests its tests send.

#include <frame/testing/AnalysisTwin.h>

#include <string>

namespace titles::testing {

using analysis::testing::TwinRun;

class TitlesTwin : public analysis::testing::AnalysisTwin {
protected:
    TitlesTwin() : AnalysisTwin("tarnel-meeting-titles") {}
};

// A request of this phase with these segments (JSON text of the array).
inline std::string titlesRequest(const std::string& segments, const std::string& phase = "extract") {
    return R"({"schemaVersion":1,"locale":"en-US","phase":")" + phase + R"(","segments":)" + segments + "}";
}
inline const std::string twoSegments =
    R"([{"reference":"p1","text":"The loading dock opens at six."},{"reference":"p2","text":"Badges work."}])";
inline const std::string proposedTitle =
    R"({"type":"proposed","value":{"title":"Loading dock hours","evidenceReferences":["p1"]}})";

inline constexpr const char* rejectedMessage = "The meeting title input was invalid. The saved title is unchanged.";
inline constexpr const char* failureMessage = "Apple could not suggest a meeting title. The saved title is unchanged.";

}  // namespace titles::testing
