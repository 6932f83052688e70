#pragma once
// The settings in which the analysis programs differ: every variation point of the
// frame as data, plus the one hook through which a program names its own failure
// codes. Each program fills one ProgramSettings; the frame does the rest.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/Json.h>

namespace analysis {

// Which comes first in the run command: reading the request, or asking whether
// the model can serve (then an unavailable model is reported without reading).
enum class RunOrder { requestFirst, modelFirst };

// Where a measured durationMs starts: just before the prompt is built (after the
// availability check and the request), or just before the request is read.
enum class StartInstant { beforePrompt, beforeRequest };

// How the line goes out: the JSON bytes and the line feed as two writes, or
// both in one write (after checking that the text is valid UTF-8).
enum class LineOutput { twoWrites, oneWrite };

// Unavailability messages that several programs share word for word.
inline constexpr std::string_view deviceNotEligibleMessage = "This Mac does not support the Apple on-device model.";
inline constexpr std::string_view modelNotReadyMessage =
    "The Apple on-device model is not ready. Check Apple Intelligence in System Settings, then retry.";
inline constexpr std::string_view modelUnavailableMessage = "The Apple on-device model is unavailable. Retry later.";

// The messages of the unavailability codes; without them the lines carry the code alone.
struct UnavailabilityMessages {
    std::string unsupportedLanguage;        // available, but not for en-US
    std::string deviceNotEligible;
    std::string appleIntelligenceNotEnabled;
    std::string modelNotReady;
    std::string unknownUnavailability;      // any other reason
};

// What the doctor command reports besides availability. `modelVersion` is
// always null; the optional keys are written only when set.
struct DoctorReport {
    std::string promptVersion;
    int maximumResponseTokens = 0;
    std::optional<std::vector<int>> supportedRequestSchemas;
    std::optional<int> maximumRequestBytes;
    std::optional<int> contextWindowTokens;
    std::optional<int> maximumPromptBytes;
    bool reportsOsVersion = true;

    // The report of a program that states its request limit and the system's version.
    static DoctorReport withRequestLimit(std::string promptVersion, int maximumResponseTokens);
};

// The line of a rejected request.
struct RejectedRequest {
    std::string code;
    std::optional<std::string> message;
    // durationMs measured from the start instant, or 0.
    bool measuredDuration = false;
};

struct ProgramSettings {
    // The run option besides "--doctor" ("--analyze", "--generate", ...).
    std::string runOption;
    // Messages of "invalid_command" and "unsupported_os"; absent: code alone.
    std::optional<std::string> invalidCommandMessage;
    std::optional<std::string> unsupportedOsMessage;

    RunOrder order = RunOrder::modelFirst;
    StartInstant startInstant = StartInstant::beforeRequest;

    // Keys every envelope carries besides the shared ones ("task", "useCase", ...).
    foundation::JsonObject extraEnvelopeKeys;
    // The envelope's schemaVersion on every line that an accepted request does not set.
    int schemaVersion = 1;

    RejectedRequest rejectedRequest;
    std::optional<UnavailabilityMessages> unavailabilityMessages;
    // The message of every "failed" line once the model work began; absent: code alone.
    std::optional<std::string> failureMessage;

    // The program's own failure codes, tried first on an error of the model work
    // (an answer check, for example); nullopt passes the error on.
    std::function<std::optional<std::string>(const std::exception&)> programFailureCode;
    // True: the frame's generationFailureCode; false: "generation_failed" for
    // every error the program does not name itself.
    bool detailedFailureCodes = true;

    LineOutput lineOutput = LineOutput::twoWrites;
    DoctorReport doctor;
};

}  // namespace analysis
