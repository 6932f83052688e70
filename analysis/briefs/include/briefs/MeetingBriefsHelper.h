#pragma once
// The briefs program's entry, its texts and its settings of the analysis frame.

#include <string>
#include <string_view>
#include <vector>

#include <frame/AnalysisProgram.h>
#include <frame/FrameServices.h>

#include <briefs/BriefsRequest.h>

namespace briefs {

inline constexpr std::string_view promptVersion = "apple-meeting-brief-v1";

// The instructions both phases share (one line), and each phase's (the shared
// text followed by the phase's own sentences).
extern const std::string_view commonInstructions;
extern const std::string extractInstructions;
extern const std::string synthesizeInstructions;

struct MeetingBriefsHelper {
    // The program's whole run: command line, operating system, model, request, one line.
    static void main(const std::vector<std::string>& arguments, analysis::FrameServices& services);
};

// The program as the frame runs it.
const analysis::AnalysisProgram& program();

// The prompt: the phase, then the host's quoted meeting JSON exactly as received.
std::string prompt(const Request& request);

// The model call of an accepted request, with the checks of its answer.
analysis::ModelRequest modelRequest(const Request& request);

}  // namespace briefs
