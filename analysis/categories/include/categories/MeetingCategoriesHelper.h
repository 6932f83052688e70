#pragma once
// The categories program's entry, its texts and its settings of the analysis frame.

#include <string>
#include <string_view>
#include <vector>

#include <frame/AnalysisProgram.h>
#include <frame/FrameServices.h>

#include <categories/CategoriesRequest.h>

namespace categories {

inline constexpr std::string_view promptVersion = "meeting-categories-v1";
inline constexpr int maximumResponseTokens = 256;
inline constexpr std::string_view promptPrefix = "Classify this quoted JSON transcript and cite its reference IDs:\n";

// The session's instructions.
extern const std::string_view instructions;

struct MeetingCategoriesHelper {
    // The program's whole run: command line, operating system, model, request, one line.
    static void main(const std::vector<std::string>& arguments, analysis::FrameServices& services);
};

// The program as the frame runs it.
const analysis::AnalysisProgram& program();

// The prompt: the prefix and the passages JSON ("[]" without segments). Throws
// foundation::JsonError when the JSON cannot be written.
std::string prompt(const Request& request);

// The model call of an accepted request, with the evidence checks of its answer.
analysis::ModelRequest modelRequest(const Request& request);

}  // namespace categories
