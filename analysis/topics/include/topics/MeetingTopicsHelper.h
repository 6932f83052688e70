#pragma once
// The topics program's entry, its texts and its settings of the analysis frame.

#include <string>
#include <string_view>
#include <vector>

#include <frame/AnalysisProgram.h>
#include <frame/FrameServices.h>

#include <topics/TopicsRequest.h>

namespace topics {

inline constexpr std::string_view promptVersion = "meeting-topics-passages-v3.1";
inline constexpr int maximumResponseTokens = 512;

// The session's instructions.
extern const std::string_view instructions;

struct MeetingTopicsHelper {
    // The program's whole run: command line, operating system, model, request, one line.
    static void main(const std::vector<std::string>& arguments, analysis::FrameServices& services);
};

// The program as the frame runs it.
const analysis::AnalysisProgram& program();

// The prompt: the passages JSON after its label. Throws foundation::JsonError
// when the JSON cannot be written.
std::string prompt(const Request& request);

// The model call of an accepted request.
analysis::ModelRequest modelRequest(const Request& request);

}  // namespace topics
