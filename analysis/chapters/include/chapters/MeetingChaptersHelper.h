#pragma once
// The chapters program's entry and its settings of the analysis frame.

#include <string>
#include <vector>

#include <frame/AnalysisProgram.h>
#include <frame/FrameServices.h>

#include <chapters/ChaptersRequest.h>

namespace chapters {

struct MeetingChaptersHelper {
    // The program's whole run: command line, operating system, request, model, one line.
    static void main(const std::vector<std::string>& arguments, analysis::FrameServices& services);
};

// The program as the frame runs it.
const analysis::AnalysisProgram& program();

// The model call of an accepted request: instructions, prompt and answer type by
// its schemaVersion.
analysis::ModelRequest modelRequest(const Request& request);

}  // namespace chapters
