/*
 * Plugs the chapters validation and prompt into the shared analysis frame. program() builds one
 * static AnalysisProgram from settings() and a reader. The reader runs checkedRequest and defers
 * modelRequest into a closure, so the model call is assembled only for an accepted request.
 * modelRequest chooses the instruction text, the generation schema and the answer conversion by
 * schema version. main hands the arguments and services to runEntry.
 */
#include <chapters/MeetingChaptersHelper.h>

#include <frame/AnalysisFrame.h>
#include <frame/RequestReader.h>

#include <chapters/ChapterAnswers.h>
#include <chapters/ChaptersPrompt.h>

namespace chapters {

using analysis::AcceptedRequest;
using analysis::Answer;
using analysis::ModelRequest;
using foundation::JsonObject;

namespace {

analysis::ProgramSettings settings() {
    analysis::ProgramSettings settings;
    settings.runOption = "--analyze";
    settings.invalidCommandMessage = "Use --doctor or --analyze.";
    settings.unsupportedOsMessage = "Apple meeting chapters require macOS 26 or newer.";
    // A bad request is reported even when the model is unavailable, and the
    // measured time covers the model work only.
    settings.order = analysis::RunOrder::requestFirst;
    settings.startInstant = analysis::StartInstant::beforePrompt;
    settings.extraEnvelopeKeys =
        JsonObject{{"task", "meeting-chapters"}, {"useCase", "general"}, {"grounding", "source-boundaries"}};
    // The version reported on lines that answer no accepted request, such as the doctor, an
    // invalid command or invalid input; the tests expect 1 in all of these.
    settings.schemaVersion = 1;
    settings.rejectedRequest = {"invalid_input", "The chapter request is invalid. No text was analyzed.", false};
    settings.unavailabilityMessages = analysis::UnavailabilityMessages{
        .unsupportedLanguage = "The installed Apple model does not support English chapters.",
        .deviceNotEligible = std::string(analysis::deviceNotEligibleMessage),
        .appleIntelligenceNotEnabled = "Enable Apple Intelligence in System Settings to analyze chapters.",
        .modelNotReady = std::string(analysis::modelNotReadyMessage),
        .unknownUnavailability = "Apple chapter analysis is unavailable. Retry later.",
    };
    settings.failureMessage =
        "Apple could not analyze this transcript. Your transcript and previous chapters are unchanged. Try again.";
    // An InputError that reaches the frame is reported as invalid_input; any other exception gets
    // no code from here.
    settings.programFailureCode = [](const std::exception& error) -> std::optional<std::string> {
        if (dynamic_cast<const analysis::InputError*>(&error) != nullptr) return "invalid_input";
        return std::nullopt;
    };
    settings.detailedFailureCodes = true;
    settings.lineOutput = analysis::LineOutput::twoWrites;
    // The doctor report carries the prompt version and the response token limit. The gate test
    // expects 640 tokens and schemas 1 and 2 in it.
    settings.doctor = analysis::DoctorReport::withRequestLimit(std::string(promptVersion), maximumResponseTokens);
    settings.doctor.supportedRequestSchemas = std::vector<int>{1, 2};
    return settings;
}

}  // namespace

// Version 1 gets the plain instructions and Chapters schema; every other version gets the
// contextual pair. Both share the prompt and the token limit.
ModelRequest modelRequest(const Request& request) {
    ModelRequest call;
    call.prompt = prompt(request);
    call.maximumResponseTokens = maximumResponseTokens;
    if (request.schemaVersion == 1) {
        call.instructions = std::string(instructions);
        call.schema = Chapters::generationSchema();
        // The generated content is decoded with the same type whose schema was sent, then
        // flattened into answer fields with status "completed".
        call.answer = [](const GeneratedContent& content) {
            return Answer{"completed", chapterFields(Chapters::fromGeneratedContent(content))};
        };
    } else {
        call.instructions = std::string(contextualInstructions);
        call.schema = ContextualChapters::generationSchema();
        call.answer = [](const GeneratedContent& content) {
            return Answer{"completed", contextualFields(ContextualChapters::fromGeneratedContent(content))};
        };
    }
    return call;
}

// A function-local static is built once on first use, and C++ makes that first initialisation
// thread-safe.
const analysis::AnalysisProgram& program() {
    static const analysis::AnalysisProgram chaptersProgram{
        settings(),
        [](const JsonObject& object) {
            Request request = checkedRequest(object);
            // This version goes into the envelope of every line answering the request, including
            // unavailability lines.
            const int schemaVersion = static_cast<int>(request.schemaVersion);
            // The closure owns the moved request, so the model request can be built later, after
            // the reader returns.
            return AcceptedRequest{schemaVersion, [request = std::move(request)] { return modelRequest(request); }};
        },
    };
    return chaptersProgram;
}

void MeetingChaptersHelper::main(const std::vector<std::string>& arguments, analysis::FrameServices& services) {
    analysis::runEntry(program(), arguments, services);
}

}  // namespace chapters
