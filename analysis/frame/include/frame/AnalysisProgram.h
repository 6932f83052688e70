#pragma once
// What an analysis program gives the frame: its settings, and how it turns an
// accepted request into one model call and the model's content into its answer.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <foundation/Json.h>
#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationSchema.h>

#include <frame/ProgramSettings.h>

namespace analysis {

// The status and payload of the line written after a successful model call
// ("completed", or a program's own status such as "abstained").
struct Answer {
    std::string status;
    foundation::JsonObject payload;
};

// The one model call of a run.
struct ModelRequest {
    std::string instructions;
    std::string prompt;
    foundationmodels::GenerationSchema schema = foundationmodels::GenerationSchema::string();
    int maximumResponseTokens = 0;
    // Converts the model's content into the answer type, checks it and builds
    // the payload; throws on content it cannot convert or on a broken check.
    std::function<Answer(const foundationmodels::GeneratedContent&)> answer;
};

// A request the program accepted.
struct AcceptedRequest {
    // The envelope's schemaVersion on every later line; nullopt keeps the program's.
    std::optional<int> lineSchemaVersion;
    // Builds instructions, prompt and answer type (may throw, e.g. when the
    // prompt's JSON cannot be written).
    std::function<ModelRequest()> prepare;
};

struct AnalysisProgram {
    ProgramSettings settings;
    // Applies the program's checks to the request object read by the frame and
    // keeps the decoded request; throws on a broken rule.
    std::function<AcceptedRequest(const foundation::JsonObject&)> acceptRequest;
};

// A program whose lines keep its own schemaVersion: `checkedRequest` applies the
// request's rules to the object read by the frame (throwing on a broken one), and
// `modelRequest` makes the model call of the accepted request.
template <class Request>
AnalysisProgram analysisProgram(ProgramSettings settings, Request (*checkedRequest)(const foundation::JsonObject&),
                                ModelRequest (*modelRequest)(const Request&)) {
    return AnalysisProgram{std::move(settings), [checkedRequest, modelRequest](const foundation::JsonObject& object) {
                               return AcceptedRequest{std::nullopt, [modelRequest, request = checkedRequest(object)] {
                                                          return modelRequest(request);
                                                      }};
                           }};
}

}  // namespace analysis
