// The entry and the run body of the analysis frame.

#include <frame/AnalysisFrame.h>

#include <foundation/ProcessInfo.h>
#include <foundationmodels/LanguageModelSession.h>

#include <frame/RequestReader.h>

namespace analysis {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;
using foundationmodels::GenerationOptions;
using foundationmodels::SystemLanguageModel;

namespace {

// The "message" key is added only when a message is set, so a program without messages gets
// {"code": ...} alone.
JsonObject codePayload(const std::string& code, const std::optional<std::string>& message) {
    JsonObject payload{{"code", code}};
    if (message) payload.set("message", *message);
    return payload;
}

// The measured durationMs: uptime now minus the start instant, in milliseconds.
double elapsedMs(FrameServices& services, double start) { return (services.systemUptime() - start) * 1000.0; }

}  // namespace

// Exactly one argument is accepted: [] or ["--doctor", "--analyze"] give "invalid_command", with
// durationMs 0 and the program's schemaVersion.
void runEntry(const AnalysisProgram& program, const std::vector<std::string>& arguments, FrameServices& services) {
    const ProgramSettings& settings = program.settings;
    const bool accepted =
        arguments.size() == 1 && (arguments.front() == "--doctor" || arguments.front() == settings.runOption);
    if (!accepted) {
        emit(settings,
             result(settings, "failed", codePayload("invalid_command", settings.invalidCommandMessage), 0,
                    settings.schemaVersion),
             services);
        return;
    }
    // The OS gate follows the command check, so a wrong command on an older system still reports
    // "invalid_command".
    if (!foundation::isOperatingSystemAtLeast({26, 0, 0})) {
        emit(settings,
             result(settings, "unavailable", codePayload("unsupported_os", settings.unsupportedOsMessage), 0,
                    settings.schemaVersion),
             services);
        return;
    }
    runModel(program, arguments.front() == "--doctor", services);
}

void runModel(const AnalysisProgram& program, bool doctor, FrameServices& services) {
    const ProgramSettings& settings = program.settings;
    // Lines written before a request is accepted keep the program's schemaVersion; an accepted
    // request may replace it for every later line.
    int lineSchemaVersion = settings.schemaVersion;
    std::optional<AcceptedRequest> accepted;
    double start = 0;

    // Reads and checks the request; on any failure writes the rejected-request line.
    auto acceptRequest = [&]() -> bool {
        // In beforePrompt mode start stays 0 here and is taken only before the prompt is built.
        if (settings.startInstant == StartInstant::beforeRequest) start = services.systemUptime();
        try {
            accepted = program.acceptRequest(readRequest(services));
        } catch (...) {
            const RejectedRequest& rejected = settings.rejectedRequest;
            // Measured only in beforeRequest mode; with beforePrompt, start is still 0 and the
            // difference would be the whole uptime, so 0 is written.
            const double durationMs =
                rejected.measuredDuration && settings.startInstant == StartInstant::beforeRequest
                    ? elapsedMs(services, start)
                    : 0;
            emit(settings,
                 result(settings, "failed", codePayload(rejected.code, rejected.message), durationMs,
                        settings.schemaVersion),
                 services);
            return false;
        }
        if (accepted->lineSchemaVersion) lineSchemaVersion = *accepted->lineSchemaVersion;
        return true;
    };

    // With requestFirst the request is read before the model is made; the doctor command never
    // reads a request in either order.
    if (!doctor && settings.order == RunOrder::requestFirst && !acceptRequest()) return;

    SystemLanguageModel model = services.makeModel();
    // In requestFirst order an accepted request's schemaVersion already applies to this
    // "unavailable" line; in modelFirst order it is still the program's.
    if (std::optional<Unavailability> reason = unavailability(model, settings.unavailabilityMessages)) {
        emit(settings, result(settings, "unavailable", codePayload(reason->code, reason->message), 0, lineSchemaVersion),
             services);
        return;
    }
    if (doctor) {
        emit(settings, result(settings, "available", doctorPayload(settings.doctor), 0, settings.schemaVersion),
             services);
        return;
    }
    // In modelFirst order the request is read only after the model proved available, so an
    // unavailable model is reported without reading input.
    if (!accepted && !acceptRequest()) return;

    // Taken after the availability check and the request, so neither counts toward durationMs.
    if (settings.startInstant == StartInstant::beforePrompt) start = services.systemUptime();
    JsonObject line;
    try {
        // prepare runs inside the try, so an error while building the prompt becomes a measured
        // "failed" line rather than escaping.
        ModelRequest call = accepted->prepare();
        foundationmodels::LanguageModelSession session(model, call.instructions);
        const GenerationOptions options = generationOptions(call.maximumResponseTokens);
        foundationmodels::Response<foundationmodels::GeneratedContent> response =
            session.respond(call.prompt, call.schema, true, options);
        Answer answer = call.answer(response.content);
        line = result(settings, answer.status, answer.payload, elapsedMs(services, start), lineSchemaVersion);
    } catch (const std::exception& error) {
        std::optional<std::string> code;
        // Program codes are tried first: an answer check's own code wins; otherwise, with
        // detailedFailureCodes false, a refusal becomes "generation_failed".
        if (settings.programFailureCode) code = settings.programFailureCode(error);
        if (!code) code = settings.detailedFailureCodes ? generationFailureCode(error) : "generation_failed";
        line = result(settings, "failed", codePayload(*code, settings.failureMessage), elapsedMs(services, start),
                      lineSchemaVersion);
    } catch (...) {
        line = result(settings, "failed", codePayload("generation_failed", settings.failureMessage),
                      elapsedMs(services, start), lineSchemaVersion);
    }
    // Success and failure share this single emit, so the run writes exactly one line.
    emit(settings, line, services);
}

std::optional<Unavailability> unavailability(const SystemLanguageModel& model,
                                             const std::optional<UnavailabilityMessages>& messages) {
    // The pointer to member picks which message goes with the code; without messages the message
    // is nullopt and only the code is written.
    auto make = [&](std::string code, const std::string UnavailabilityMessages::*message) {
        return Unavailability{std::move(code), messages ? std::optional<std::string>((*messages).*message)
                                                        : std::nullopt};
    };
    const SystemLanguageModel::Availability availability = model.availability();
    if (availability.isAvailable) {
        // A model that is available but does not support en-US is still reported as unavailable
        // ("unsupported_language").
        if (model.supportsLocale("en-US")) return std::nullopt;
        return make("unsupported_language", &UnavailabilityMessages::unsupportedLanguage);
    }
    using Reason = SystemLanguageModel::Availability::UnavailableReason;
    switch (availability.reason) {
        case Reason::deviceNotEligible:
            return make("device_not_eligible", &UnavailabilityMessages::deviceNotEligible);
        case Reason::appleIntelligenceNotEnabled:
            return make("apple_intelligence_not_enabled", &UnavailabilityMessages::appleIntelligenceNotEnabled);
        case Reason::modelNotReady:
            return make("model_not_ready", &UnavailabilityMessages::modelNotReady);
        // Reason::other, like any reason not listed, falls to "unknown_unavailability" below.
        case Reason::other:
            break;
    }
    return make("unknown_unavailability", &UnavailabilityMessages::unknownUnavailability);
}

DoctorReport DoctorReport::withRequestLimit(std::string promptVersion, int maximumResponseTokens) {
    DoctorReport report;
    report.promptVersion = std::move(promptVersion);
    report.maximumResponseTokens = maximumResponseTokens;
    // This reports the reader's limit of 4000 bytes.
    report.maximumRequestBytes = static_cast<int>(analysis::maximumRequestBytes);
    report.reportsOsVersion = true;
    return report;
}

JsonObject doctorPayload(const DoctorReport& report) {
    JsonObject payload{
        {"promptVersion", report.promptVersion},
        {"modelVersion", nullptr},
        {"maximumResponseTokens", report.maximumResponseTokens},
    };
    if (report.supportedRequestSchemas) {
        JsonArray schemas;
        for (int schema : *report.supportedRequestSchemas) schemas.emplace_back(schema);
        payload.set("supportedRequestSchemas", std::move(schemas));
    }
    if (report.maximumRequestBytes) payload.set("maximumRequestBytes", *report.maximumRequestBytes);
    if (report.contextWindowTokens) payload.set("contextWindowTokens", *report.contextWindowTokens);
    if (report.maximumPromptBytes) payload.set("maximumPromptBytes", *report.maximumPromptBytes);
    if (report.reportsOsVersion) payload.set("osVersion", foundation::operatingSystemVersionString());
    return payload;
}

GenerationOptions generationOptions(int maximumResponseTokens) {
    // Both branches ask for greedy sampling with no temperature and the same token bound; only the
    // initialiser differs, chosen by the system version at run time.
    if (foundation::isOperatingSystemAtLeast({27, 0, 0})) {
        return GenerationOptions::withSamplingMode(GenerationOptions::SamplingMode::greedy, std::nullopt,
                                                   maximumResponseTokens);
    }
    return GenerationOptions::withSampling(GenerationOptions::SamplingMode::greedy, std::nullopt,
                                           maximumResponseTokens);
}

}  // namespace analysis
