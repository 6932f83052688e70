#pragma once
// The briefs twin on a temporary simulated Mac and the requests its tests send.

#include <frame/testing/AnalysisTwin.h>

#include <string>

namespace briefs::testing {

using analysis::testing::TwinRun;

class BriefsTwin : public analysis::testing::AnalysisTwin {
protected:
    BriefsTwin() : AnalysisTwin("tarnel-meeting-briefs") {}
};

inline std::string jsonString(const std::string& text) {
    return foundation::serializeJson(foundation::JsonValue(text), {.allowFragments = true});
}

// A request of this phase, prompt text (written as a JSON string here), references
// (JSON text of the list) and response limit.
inline std::string briefsRequest(const std::string& phase, const std::string& prompt,
                                 const std::string& references = R"(["S1","S2"])", int tokens = 512) {
    return R"({"schemaVersion":1,"locale":"en-US","phase":")" + phase + R"(","prompt":)" + jsonString(prompt) +
           R"(,"references":)" + references + R"(,"maximumResponseTokens":)" + std::to_string(tokens) + "}";
}
inline const std::string meetingJson = R"([{"id":"S1","text":"The dock opens at six."},{"id":"S2","text":"Ana sends keys Friday."}])";

// An answer of these four lists (JSON text of each).
inline std::string extraction(const std::string& summary, const std::string& decisions = "[]",
                              const std::string& actionItems = "[]", const std::string& openQuestions = "[]") {
    return R"({"summary":)" + summary + R"(,"decisions":)" + decisions + R"(,"actionItems":)" + actionItems +
           R"(,"openQuestions":)" + openQuestions + "}";
}
inline const std::string oneFact = extraction(R"([{"text":"The dock opens at six.","references":["S1"]}])");

}  // namespace briefs::testing
