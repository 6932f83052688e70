#pragma once
// The titles program's entry, its texts and its settings of the analysis frame.

#include <string>
#include <string_view>
#include <vector>

#include <frame/AnalysisProgram.h>
#include <frame/FrameServices.h>

#include <titles/TitlesRequest.h>

namespace titles {

inline constexpr std::string_view promptVersion = "meeting-titles-v1";
inline constexpr int maximumResponseTokens = 256;
inline constexpr std::string_view promptPrefix = "Read this quoted JSON input and cite its reference IDs:\n";

// The instructions both phases share, and each phase's (the shared text, a line
// feed and the phase's own lines).
extern const std::string_view commonInstructions;
extern const std::string extractInstructions;
extern const std::string synthesizeInstructions;

struct MeetingTitlesHelper {
    // The program's whole run: command line, operating system, model, request, one line.
    static void main(const std::vector<std::string>& arguments, analysis::FrameServices& services);
};

// The program as the frame runs it.
const analysis::AnalysisProgram& program();

// The prompt: the prefix and the passages JSON. Throws foundation::JsonError when
// the JSON cannot be written.
std::string prompt(const Request& request);

// The model call of an accepted request: the phase's instructions, the prompt,
// the answer type and its checks.
analysis::ModelRequest modelRequest(const Request& request);

}  // namespace titles
