#pragma once
// The chapters twin on a temporary simulated Mac (the analysis programs' twin
// fixture, for tarnel-meeting-chapters) and the chapters requests its tests send.

#include <frame/testing/AnalysisTwin.h>

#include <string>

namespace chapters::testing {

using analysis::testing::TwinRun;

class ChaptersTwin : public analysis::testing::AnalysisTwin {
protected:
    ChaptersTwin() : AnalysisTwin("tarnel-meeting-chapters") {}
};

// A request of schema 1 with these segments (JSON text of the array).
inline std::string schema1Request(const std::string& segments) {
    return R"({"schemaVersion":1,"locale":"en-US","segments":)" + segments + "}";
}
// A request of schema 2 with these segments and this context (JSON text).
inline std::string schema2Request(const std::string& segments, const std::string& context) {
    return R"({"schemaVersion":2,"locale":"en-US","segments":)" + segments + R"(,"context":)" + context + "}";
}
inline const std::string oneSegment = R"([{"reference":"p1","text":"Loading dock access starts Monday."}])";

}  // namespace chapters::testing
