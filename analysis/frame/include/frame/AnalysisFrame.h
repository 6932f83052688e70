#pragma once
// The analysis frame: command line and operating-system gate, the run body with
// the availability check, doctor report and the one model call, the result
// envelope and the one output line.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>
#include <foundationmodels/GenerationOptions.h>
#include <foundationmodels/SystemLanguageModel.h>

#include <frame/AnalysisProgram.h>
#include <frame/FrameServices.h>
#include <frame/ProgramSettings.h>

namespace analysis {

inline constexpr std::string_view providerId = "apple-foundation-models";
inline constexpr std::string_view processingLocation = "on-device";

// The program's entry: accepts exactly ["--doctor"] or exactly [run option],
// then macOS 26 or later, then runs runModel. Writes one line on every path.
void runEntry(const AnalysisProgram& program, const std::vector<std::string>& arguments, FrameServices& services);

// The run body: request and availability in the program's order, then the
// doctor report or the model call; writes exactly one line.
void runModel(const AnalysisProgram& program, bool doctor, FrameServices& services);

// The envelope: the shared keys, the program's extra keys, then the payload's
// keys merged in (a payload key replaces an envelope key of the same name).
foundation::JsonObject result(const ProgramSettings& settings, std::string_view status,
                              const foundation::JsonObject& payload = {}, double durationMs = 0,
                              int schemaVersion = 1);

// Writes the envelope as one JSON line with sorted keys; ends the process with
// exit status 1, nothing written, when it cannot be serialised.
void emit(const ProgramSettings& settings, const foundation::JsonObject& envelope, FrameServices& services);

struct Unavailability {
    std::string code;
    std::optional<std::string> message;
    friend bool operator==(const Unavailability&, const Unavailability&) = default;
};

// Why the model cannot serve (absent when it can): its availability, then en-US.
std::optional<Unavailability> unavailability(const foundationmodels::SystemLanguageModel& model,
                                             const std::optional<UnavailabilityMessages>& messages);

// The doctor payload: promptVersion, modelVersion null and the program's limits.
foundation::JsonObject doctorPayload(const DoctorReport& report);

// The failure code of an error of the model work, never absent.
std::string generationFailureCode(const std::exception& error);
// Codes of the errors before macOS 27 (LanguageModelSession.GenerationError).
std::optional<std::string> legacyGenerationFailureCode(const std::exception& error);
// Codes of the errors from macOS 27.
std::optional<std::string> currentGenerationFailureCode(const std::exception& error);

// Greedy sampling, no temperature, this response bound; made with the samplingMode
// initialiser on macOS 27 and later, with the sampling one before.
foundationmodels::GenerationOptions generationOptions(int maximumResponseTokens);

}  // namespace analysis
