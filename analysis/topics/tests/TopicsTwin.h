#pragma once
// The topics twin on a temporary simulated Mac and the requests its tests send.

#include <frame/testing/AnalysisTwin.h>

#include <string>

namespace topics::testing {

using analysis::testing::TwinRun;

class TopicsTwin : public analysis::testing::AnalysisTwin {
protected:
    TopicsTwin() : AnalysisTwin("tarnel-meeting-topics") {}
};

// A request with these segments (JSON text of the array).
inline std::string topicsRequest(const std::string& segments) {
    return R"({"schemaVersion":1,"locale":"en-US","segments":)" + segments + "}";
}
inline const std::string twoSegments =
    R"([{"reference":"p1","text":"The loading dock opens at six."},{"reference":"p2","text":"Badges work."}])";
inline const std::string oneTopic =
    R"({"type":"substantiveTopics","value":{"tags":[{"label":"loading dock","references":["p1"]}]}})";

inline constexpr const char* rejectedMessage =
    "Apple could not analyze this transcript. No topics were accepted. Retry with a supported, bounded English "
    "transcript.";
inline constexpr const char* failureMessage =
    "Apple could not analyze this transcript. Your transcript and previous topics are unchanged. Try again.";

}  // namespace topics::testing
