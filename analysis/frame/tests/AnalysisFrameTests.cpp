// The analysis frame in memory: its variation points as the other analysis
// programs set them, the envelope and the line output, the bounded request read
// and the failure-code mappings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <harness/ScopedMachine.h>

#include <foundationmodels/FoundationModels.h>

#include <frame/AnalysisFrame.h>
#include <frame/AnswerChecks.h>
#include <frame/Phase.h>
#include <frame/DiscriminatedChoice.h>
#include <frame/Passages.h>
#include <frame/RequestReader.h>

namespace analysis {
namespace {

using foundation::JsonObject;
using foundation::JsonValue;
using foundationmodels::GeneratedContent;
using foundationmodels::LanguageModelBackend;
using foundationmodels::LanguageModelError;
using foundationmodels::LanguageModelSession;
using foundationmodels::SystemLanguageModel;

// Points this process's simulated Mac at a temporary machine of a chosen system.
class SimulatedSystem {
public:
    // Writes a machine record whose only field is osVersion. Tests that depend on the running
    // system open one inside a block, so each version applies only to the checks in that block, as
    // the two blocks at 750 and 760 do.
    explicit SimulatedSystem(const std::string& version) {
        machine_.write("machine", R"({"osVersion":")" + version + R"("})");
    }

private:
    // Kept for the object's lifetime. The record written in the constructor goes into this
    // machine, so it applies only while the SimulatedSystem exists.
    harness::ScopedMachine machine_;
};

// A model backend that each test sets up field by field. Availability, locale support and the
// answer come from public members. The call count lets a test prove that the frame never asked the
// model.
class ScriptedModel : public LanguageModelBackend {
public:
    // Tests set this to unavailable("modelNotReady"), and the frame then reports code
    // model_not_ready with the matching message.
    SystemLanguageModel::Availability state = SystemLanguageModel::Availability::available();
    // When false, supportsLocale refuses even en-US. The test at 462 shows that this makes the
    // frame report unsupported_language.
    bool english = true;
    // By default the model answers with label "budget". modelFirstProgram copies that label into
    // the payload, which is why completed runs expect "budget".
    std::function<GeneratedContent(const foundationmodels::ModelCall&)> answer = [](const auto&) {
        return GeneratedContent(JsonObject{{"label", "budget"}});
    };
    // Counts only respond calls; availability and locale checks are not counted.
    int calls = 0;

    SystemLanguageModel::Availability availability() override { return state; }
    bool supportsLocale(std::string_view locale) override { return english && locale == "en-US"; }
    GeneratedContent respond(const foundationmodels::ModelCall& call) override {
        ++calls;
        return answer(call);
    }
};

// Owns both ends of a pipe. An end of -1 counts as already closed, so closeWrite and the
// destructor never close a descriptor twice. The constructor throws if the pipe cannot be made.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("pipe");
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        closeWrite();
    }
    // Closing the write end is what gives the reader end of input. Setting it to -1 makes later
    // calls and the destructor do nothing.
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    // Bytes still waiting in the pipe, as reported by FIONREAD. This is how tests measure what a
    // reader left unread. If the ioctl fails, count stays 0.
    std::size_t available() const {
        int count = 0;
        ::ioctl(read, FIONREAD, &count);
        return static_cast<std::size_t>(count);
    }
    // Switches the read end to non-blocking before reading. The loop then stops when the pipe is
    // empty, even though the frame's output write end is still open and end of input never
    // arrives.
    std::string drain() const {
        std::string text;
        char buffer[4096];
        ::fcntl(read, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(read, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
};

// A program like the topic program: model first, start instant before the
// request, fixed schemaVersion 3, every message, a rejected request measured.
AnalysisProgram modelFirstProgram() {
    // Program settings that every FrameRun test starts from. Individual tests override single
    // fields after calling this.
    ProgramSettings settings;
    settings.runOption = "--analyze";
    settings.invalidCommandMessage = "Use --doctor or --analyze.";
    settings.unsupportedOsMessage = "Unsupported.";
    settings.order = RunOrder::modelFirst;
    settings.startInstant = StartInstant::beforeRequest;
    settings.extraEnvelopeKeys = JsonObject{{"useCase", "general"}};
    settings.schemaVersion = 3;
    // The three fields are code, message and whether the line is measured. With true, a rejected
    // request gets a real duration; the test at 360 sets false and gets 0.
    settings.rejectedRequest = {"invalid_request", "Rejected.", true};
    // The test at 338 shows "not ready" going out with code model_not_ready.
    settings.unavailabilityMessages = UnavailabilityMessages{"no english", "not eligible", "not enabled", "not ready",
                                                             "unknown"};
    settings.failureMessage = "Failed.";
    // These doctor fields appear in the --doctor payload. The test at 445 replaces them entirely.
    settings.doctor.promptVersion = "v3";
    settings.doctor.maximumResponseTokens = 512;
    settings.doctor.maximumRequestBytes = 4000;
    AnalysisProgram program;
    program.settings = settings;
    // Any request whose keys are not exactly "text" throws InputError, which the frame turns into
    // the rejected-request line.
    program.acceptRequest = [](const JsonObject& request) {
        if (!hasExactKeys(request, {"text"})) throw InputError();
        // The nullopt keeps the settings' schemaVersion; the test at 427 passes 7 here to replace
        // it. The model call is returned as a builder, which the frame invokes only after
        // accepting the request.
        return AcceptedRequest{std::nullopt, [] {
                                   ModelRequest call;
                                   call.instructions = "Name the subject.";
                                   call.prompt = "Passages";
                                   call.maximumResponseTokens = 512;
                                   // Turns the model's label into a completed payload. A missing
                                   // label makes content.value throw, which the frame reports as a
                                   // failure.
                                   call.answer = [](const GeneratedContent& content) {
                                       return Answer{"completed", JsonObject{{"label", content.value<std::string>(
                                                                                           "label")}}};
                                   };
                                   return call;
                               }};
    };
    return program;
}

// Each test gets a simulated 26.0 system, an output pipe, a fresh model and a clock at 100 s. Exit
// statuses are recorded instead of ending the process.
class FrameRun : public ::testing::Test {
protected:
    SimulatedSystem system{"26.0"};
    Pipe output;
    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
    double clock = 100.0;  // seconds; each reading advances it by 0.25 s
    std::vector<int> exits;
    FrameServices services;

    void SetUp() override {
        services.outputDescriptor = output.write;
        // Every reading adds 0.25 s before returning. Two readings therefore differ by exactly 250
        // ms, unless something else, such as the test at 369, moves the clock between them.
        services.systemUptime = [this] { return clock += 0.25; };
        // Only records the status. runEntry returns normally, so the test can go on and read the
        // output.
        services.exitProcess = [this](int status) { exits.push_back(status); };
        // Wraps the shared ScriptedModel, so fields a test changes after SetUp still apply when
        // runEntry builds the model.
        services.makeModel = [this] {
            return SystemLanguageModel(SystemLanguageModel::UseCase::general, SystemLanguageModel::Guardrails::default_,
                                       model);
        };
    }

    // Runs the program with `request` waiting on a fresh standard input, closed
    // unless `keepInputOpen`; returns the line and what was left unread.
    JsonObject run(const AnalysisProgram& program, std::vector<std::string> arguments, const std::string& request,
                   std::size_t* unreadInputBytes = nullptr, bool keepInputOpen = false) {
        // The request is written before runEntry starts, so the frame finds it already waiting.
        // With keepInputOpen, the write end stays open and a reader would never see end of input.
        Pipe input;
        EXPECT_EQ(::write(input.write, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        if (!keepInputOpen) input.closeWrite();
        services.inputDescriptor = input.read;
        runEntry(program, arguments, services);
        // Measured before the input Pipe is destroyed at the end of this call.
        if (unreadInputBytes != nullptr) *unreadInputBytes = input.available();
        const std::string text = output.drain();
        // Each run must produce exactly one line: a single line feed, at the very end.
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), text.size() - 1);
        return foundation::parseJson(text).asObject();
    }
};

// In model-first order, an unavailable model ends both --analyze and --doctor before standard
// input is touched. The duration is 0, and the model is never asked.
TEST_F(FrameRun, ModelFirstReportsUnavailabilityWithoutReadingTheRequest) {
    model->state = SystemLanguageModel::Availability::unavailable("modelNotReady");
    for (const char* option : {"--analyze", "--doctor"}) {
        std::size_t unread = 0;
        JsonObject line = run(modelFirstProgram(), {option}, R"({"text":1})", &unread, true);
        EXPECT_EQ(line, (JsonObject{{"status", "unavailable"}, {"code", "model_not_ready"}, {"message", "not ready"},
                                    {"providerId", "apple-foundation-models"}, {"processingLocation", "on-device"},
                                    {"durationMs", 0}, {"schemaVersion", 3}, {"useCase", "general"}}));
        // {"text":1} is 10 bytes, so 10 unread means nothing at all was read.
        EXPECT_EQ(unread, 10u) << option << " left standard input unread";
    }
    EXPECT_EQ(model->calls, 0);
}

// Start reads 100.25 before the request and end reads 100.5, giving 250 ms. This passes even
// though the request is rejected and the model is never called.
TEST_F(FrameRun, ARejectedRequestIsMeasuredFromBeforeTheRead) {
    JsonObject line = run(modelFirstProgram(), {"--analyze"}, R"({"other":1})");
    EXPECT_EQ(*line.find("code"), JsonValue("invalid_request"));
    EXPECT_EQ(*line.find("message"), JsonValue("Rejected."));
    EXPECT_EQ(*line.find("schemaVersion"), JsonValue(3));
    EXPECT_DOUBLE_EQ(line.find("durationMs")->asDouble(), 250.0) << "one clock reading before, one after";
    EXPECT_EQ(model->calls, 0);
}

// With no message and measured set to false, the line carries the code alone and durationMs 0. The
// request "[]" is not even an object.
TEST_F(FrameRun, ARejectedRequestCanCarryCodeAloneAndNoTime) {
    AnalysisProgram program = modelFirstProgram();
    program.settings.rejectedRequest = {"invalid_input", std::nullopt, false};
    JsonObject line = run(program, {"--analyze"}, "[]");
    EXPECT_EQ(*line.find("code"), JsonValue("invalid_input"));
    EXPECT_EQ(line.find("message"), nullptr);
    EXPECT_EQ(line.find("durationMs")->asDouble(), 0);
}

// With the start taken before the request, the accept hook's extra 10 s counts: 10 s + 0.25 s =
// 10250 ms. With the start taken before the prompt, only the final reading's 250 ms counts.
TEST_F(FrameRun, ACompletedRunIsMeasuredFromBeforeTheRequestOrBeforeThePrompt) {
    struct Case {
        StartInstant start;
        double durationMs;
    };
    // Checking the request takes 10 s of the clock: only a start before the
    // request counts it.
    for (const Case& timing : {Case{StartInstant::beforeRequest, 10250.0}, Case{StartInstant::beforePrompt, 250.0}}) {
        AnalysisProgram program = modelFirstProgram();
        program.settings.startInstant = timing.start;
        // The original accept is copied into the capture before the assignment. Without that copy,
        // the new hook would call itself rather than the program's check.
        program.acceptRequest = [this, accept = program.acceptRequest](const JsonObject& request) {
            clock += 10;
            return accept(request);
        };
        JsonObject line = run(program, {"--analyze"}, R"({"text":1})");
        EXPECT_EQ(*line.find("status"), JsonValue("completed"));
        EXPECT_EQ(*line.find("label"), JsonValue("budget"));
        EXPECT_DOUBLE_EQ(line.find("durationMs")->asDouble(), timing.durationMs);
    }
    // One model call per case, because the fixture's model is shared across both loop iterations.
    EXPECT_EQ(model->calls, 2);
}

// A code from the program's own mapping wins whatever detailedFailureCodes says. Model errors get
// detailed codes only when detailedFailureCodes is set; otherwise they, like non-standard
// exceptions, become generation_failed.
TEST_F(FrameRun, ProgramCodesComeFirstAndUndetailedProgramsSayGenerationFailed) {
    struct OutputError : std::runtime_error {
        OutputError() : std::runtime_error("bad answer") {}
    };
    struct Case {
        bool detailed;
        std::function<GeneratedContent(const foundationmodels::ModelCall&)> answer;
        const char* code;
    };
    const auto refusal = [](const auto&) -> GeneratedContent {
        throw LanguageModelSession::GenerationError(LanguageModelSession::GenerationError::Case::refusal, "no");
    };
    const auto checkFails = [](const auto&) -> GeneratedContent { throw OutputError(); };
    // An int is not a std::exception, so programFailureCode never sees it and the line falls back
    // to generation_failed.
    const auto notAnError = [](const auto&) -> GeneratedContent { throw 7; };
    const Case cases[] = {
        {true, refusal, "generation_refusal"},  {false, refusal, "generation_failed"},
        {true, checkFails, "invalid_output"},   {false, checkFails, "invalid_output"},
        {true, notAnError, "generation_failed"},
    };
    for (const Case& failure : cases) {
        AnalysisProgram program = modelFirstProgram();
        program.settings.detailedFailureCodes = failure.detailed;
        // With no failure message, each failed line carries its code alone, as checked at 422.
        program.settings.failureMessage = std::nullopt;
        // Claims only OutputError. Returning nullopt leaves the code to the frame's own mapping.
        program.settings.programFailureCode = [](const std::exception& error) -> std::optional<std::string> {
            if (dynamic_cast<const OutputError*>(&error)) return "invalid_output";
            return std::nullopt;
        };
        model->answer = failure.answer;
        JsonObject line = run(program, {"--analyze"}, R"({"text":1})");
        EXPECT_EQ(*line.find("status"), JsonValue("failed"));
        EXPECT_EQ(*line.find("code"), JsonValue(failure.code));
        EXPECT_EQ(line.find("message"), nullptr) << "code alone";
        // The failure happens after the model call, so the line is measured and its duration is
        // above 0.
        EXPECT_GT(line.find("durationMs")->asDouble(), 0);
    }
}

// Status, payload keys and schemaVersion from the program override the envelope's own. Here the
// payload's useCase beats the extra key "general", and the accepted request's 7 beats the
// settings' 3.
TEST_F(FrameRun, AProgramsOwnStatusAndPayloadKeysWin) {
    AnalysisProgram program = modelFirstProgram();
    program.acceptRequest = [](const JsonObject&) {
        return AcceptedRequest{7, [] {
                                   ModelRequest call;
                                   call.answer = [](const GeneratedContent&) {
                                       return Answer{"abstained", JsonObject{{"code", "insufficient_evidence"},
                                                                             {"useCase", "payload"}}};
                                   };
                                   return call;
                               }};
    };
    JsonObject line = run(program, {"--analyze"}, "{}");
    EXPECT_EQ(*line.find("status"), JsonValue("abstained"));
    EXPECT_EQ(*line.find("useCase"), JsonValue("payload")) << "the payload wins";
    EXPECT_EQ(*line.find("schemaVersion"), JsonValue(7)) << "set by the accepted request";
}

// Resetting DoctorReport drops every field the base program set, such as maximumRequestBytes. Only
// the fields set here appear. modelVersion is present as null, and osVersion is left out because
// reportsOsVersion is false.
TEST_F(FrameRun, DoctorPayloadHasOnlyTheKeysTheProgramReports) {
    AnalysisProgram program = modelFirstProgram();
    program.settings.doctor = DoctorReport{};
    program.settings.doctor.promptVersion = "brief-v1";
    program.settings.doctor.maximumResponseTokens = 768;
    program.settings.doctor.contextWindowTokens = 4096;
    program.settings.doctor.maximumPromptBytes = 1500;
    program.settings.doctor.reportsOsVersion = false;
    program.settings.unavailabilityMessages = std::nullopt;
    JsonObject line = run(program, {"--doctor"}, "");
    EXPECT_EQ(line, (JsonObject{{"status", "available"}, {"providerId", "apple-foundation-models"},
                                {"processingLocation", "on-device"}, {"durationMs", 0}, {"schemaVersion", 3},
                                {"useCase", "general"}, {"promptVersion", "brief-v1"}, {"modelVersion", nullptr},
                                {"maximumResponseTokens", 768}, {"contextWindowTokens", 4096},
                                {"maximumPromptBytes", 1500}}));
}

// Model-first order stops at the locale check before the empty request is read. With no messages
// configured, the code travels alone.
TEST_F(FrameRun, UnavailabilityWithoutMessagesCarriesTheCodeAlone) {
    AnalysisProgram program = modelFirstProgram();
    program.settings.unavailabilityMessages = std::nullopt;
    model->english = false;
    JsonObject line = run(program, {"--analyze"}, "");
    EXPECT_EQ(*line.find("code"), JsonValue("unsupported_language"));
    EXPECT_EQ(line.find("message"), nullptr);
}

// Any option other than the run option or --doctor gives invalid_command. The line still carries
// schemaVersion 3, and no message because the setting is cleared.
TEST_F(FrameRun, ACommandLineOrSystemLineCarriesTheCodeAloneWithoutMessages) {
    AnalysisProgram program = modelFirstProgram();
    program.settings.invalidCommandMessage = std::nullopt;
    JsonObject line = run(program, {"--generate"}, "");
    EXPECT_EQ(*line.find("code"), JsonValue("invalid_command"));
    EXPECT_EQ(line.find("message"), nullptr);
    EXPECT_EQ(*line.find("schemaVersion"), JsonValue(3));
}

// ------------------------------------------------------------------ line output

TEST(Emit, WritesTheJsonAndTheLineFeedAsTwoWritesOrOne) {
    // Both modes write the same text. Keys are sorted, "/" is escaped as \/ and é is left raw;
    // only the number of writes differs.
    struct Case {
        LineOutput output;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {LineOutput::twoWrites, {R"({"a":"\/","b":"é","z":1})", "\n"}},
        {LineOutput::oneWrite, {"{\"a\":\"\\/\",\"b\":\"é\",\"z\":1}\n"}},
    };
    for (const Case& output : cases) {
        // Each write is one record on a sequenced-packet socket.
        int ends[2];
        // SOCK_SEQPACKET keeps write boundaries, so the number of records received equals the
        // number of writes emit made.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        FrameServices services;
        services.outputDescriptor = ends[0];
        // This envelope can be serialised, so any exit here fails the test.
        services.exitProcess = [](int) { FAIL() << "serialisable"; };
        ProgramSettings settings;
        settings.lineOutput = output.output;
        emit(settings, JsonObject{{"z", 1}, {"b", "é"}, {"a", "/"}}, services);
        ::close(ends[0]);
        std::vector<std::string> records;
        char buffer[256];
        // Closing ends[0] above makes recv return 0 after the last record, which ends this loop.
        for (ssize_t n; (n = ::recv(ends[1], buffer, sizeof buffer, 0)) > 0;) records.emplace_back(buffer, n);
        ::close(ends[1]);
        EXPECT_EQ(records, output.writes);
    }
}

// A byte of 0xff is not valid UTF-8, so serialisation fails. In either mode, emit then exits with
// status 1 before writing any bytes, so no partial line can appear.
TEST(Emit, AnEnvelopeThatCannotBeSerialisedEndsWithStatus1AndWritesNothing) {
    for (LineOutput mode : {LineOutput::twoWrites, LineOutput::oneWrite}) {
        Pipe output;
        std::vector<int> exits;
        FrameServices services;
        services.outputDescriptor = output.write;
        services.exitProcess = [&](int status) { exits.push_back(status); };
        ProgramSettings settings;
        settings.lineOutput = mode;
        emit(settings, result(settings, "completed", JsonObject{{"title", std::string("bad \xff text")}}), services);
        EXPECT_THAT(exits, ::testing::ElementsAre(1));
        EXPECT_EQ(output.available(), 0u);
    }
}

// The base keys come first, then the extra envelope keys, then the payload. A payload key replaces
// an extra key of the same name, so "model" ends up as "payload".
TEST(Result, MergesExtraKeysThenThePayload) {
    ProgramSettings settings;
    settings.extraEnvelopeKeys = JsonObject{{"task", "meeting-briefs"}, {"model", "system-language-model"}};
    const JsonObject envelope = result(settings, "failed", JsonObject{{"code", "x"}, {"model", "payload"}}, 12.5, 1);
    EXPECT_EQ(envelope, (JsonObject{{"status", "failed"}, {"providerId", "apple-foundation-models"},
                                    {"processingLocation", "on-device"}, {"durationMs", 12.5}, {"schemaVersion", 1},
                                    {"task", "meeting-briefs"}, {"model", "payload"}, {"code", "x"}}));
}

// --------------------------------------------------------------- request reading

TEST(ReadRequestBytes, ReadsAtMost4001BytesAndRejectsMoreThan4000) {
    // readRequestBytes asks for at most 4001 bytes, one more than the limit, to tell 4000 from
    // more. So 5000 leaves 999 unread and 60000 leaves 55999. Exactly 4001 is read in full and
    // still rejected.
    struct Case {
        std::size_t available;
        bool accepted;
        std::size_t leftUnread;
    };
    for (const Case& input : {Case{0, true, 0}, Case{4000, true, 0}, Case{4001, false, 0}, Case{5000, false, 999},
                              Case{60000, false, 55999}}) {
        Pipe pipe;
        const std::string bytes(input.available, 'x');
        ::fcntl(pipe.write, F_SETPIPE_SZ, 1 << 17);
        ASSERT_EQ(::write(pipe.write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        pipe.closeWrite();
        if (input.accepted) {
            EXPECT_EQ(readRequestBytes(pipe.read), bytes);
        } else {
            EXPECT_THROW(readRequestBytes(pipe.read), InputError) << input.available;
        }
        EXPECT_EQ(pipe.available(), input.leftUnread) << input.available;
    }
}

// After a partial read, the reader asks only for the bytes still missing up to 4001. For example,
// after 3990 bytes it asks for 11 of the next 100, leaving 89; after 4000 it asks for 1, leaving 4
// of 5, 9 of 10 or 699 of 700.
TEST(ReadRequestBytes, AsksOnlyForTheBytesUpToThe4001stWhenInputArrivesInPieces) {
    // Each piece is written once the reader has taken everything before it, so
    // every read returns what one piece holds at the most.
    struct Case {
        std::vector<std::size_t> pieces;
        bool accepted;
        std::size_t leftUnread;
    };
    const Case cases[] = {
        {{3990, 100}, false, 89},   {{4000, 5}, false, 4}, {{4000, 1}, false, 0},
        {{2000, 2000}, true, 0},    {{1, 3999}, true, 0},  {{2000, 2000, 10}, false, 9},
        {{1, 1, 3998, 700}, false, 699},
    };
    for (const Case& input : cases) {
        Pipe pipe;
        // Atomic because the reader thread sets it while the main thread polls it.
        std::atomic<bool> done = false;
        std::optional<std::string> bytes;
        // bytes is set only on acceptance; a swallowed InputError leaves it empty, which is what
        // the check at 593 compares.
        std::thread reader([&] {
            try {
                bytes = readRequestBytes(pipe.read);
            } catch (const InputError&) {
            }
            done = true;
        });
        for (std::size_t piece : input.pieces) {
            while (pipe.available() > 0 && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (done) break;
            const std::string text(piece, 'x');
            ASSERT_EQ(::write(pipe.write, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
        // Let the reader take what it asks for before the end of input.
        while (pipe.available() > 0 && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pipe.closeWrite();
        reader.join();
        EXPECT_EQ(bytes.has_value(), input.accepted) << ::testing::PrintToString(input.pieces);
        EXPECT_EQ(pipe.available(), input.leftUnread) << ::testing::PrintToString(input.pieces);
    }
}

// A failing read throws std::system_error rather than InputError, so a broken input is not
// reported as an oversized request.
TEST(ReadRequestBytes, AReadErrorFailsTheRequest) {
    EXPECT_THROW(readRequestBytes(-1), std::system_error);
}

// Entries keep their given order, with reference before text. "/" and the quote and line feed are
// escaped, while é stays raw.
TEST(Passages, AreWrittenReferenceFirstWithSortedKeys) {
    EXPECT_EQ(passagesJson({{"b", "x/y"}, {"a", "\"é\"\n"}}),
              R"([{"reference":"b","text":"x\/y"},{"reference":"a","text":"\"é\"\n"}])");
    EXPECT_EQ(passagesJson({}), "[]");
}

// Only ASCII letters, digits, "-" and "_" are allowed, between 1 and 64 characters. The
// 64-character string passes and the 65-character one fails. A trailing line feed, a trailing \r\n
// or a space anywhere also fails.
TEST(Passages, ReferencesMatchThePatternWhole) {
    for (const char* valid : {"p1", "a", "A-Z_0-9", "0123456789012345678901234567890123456789012345678901234567890123"}) {
        EXPECT_TRUE(isValidReference(valid)) << valid;
    }
    for (const char* invalid : {"", "p1\n", "p1\r\n", "\np1", "p1 ", "p.1", "p\u00e9",
                                "01234567890123456789012345678901234567890123456789012345678901234"}) {
        EXPECT_FALSE(isValidReference(invalid)) << invalid;
    }
}

// Precomposed é and e followed by a combining acute count as the same reference, while p1 and P1
// differ.
TEST(Passages, DuplicatesAreFoundUnderCanonicalEquivalence) {
    EXPECT_TRUE(hasDuplicateReferences({{"\u00e9", "x"}, {"e\u0301", "y"}}));
    EXPECT_FALSE(hasDuplicateReferences({{"p1", "x"}, {"P1", "y"}}));
}

// The shared checks cover exact keys, schema version, locale en-US, a non-empty segment list and
// canonical duplicates. The program's own rule, here non-empty text, is applied after them.
TEST(PassagesRequest, AppliesTheSharedRulesThenTheProgramsSegmentRule) {
    struct Case {
        const char* name;
        const char* request;
        bool accepted;
    };
    const Case cases[] = {
        {"Valid", R"({"schemaVersion":1,"locale":"en-US","segments":[{"reference":"p1","text":"x"}]})", true},
        {"ExtraKey", R"({"schemaVersion":1,"locale":"en-US","segments":[],"phase":"x"})", false},
        {"TooFewSegments", R"({"schemaVersion":1,"locale":"en-US","segments":[]})", false},
        {"SchemaVersion2", R"({"schemaVersion":2,"locale":"en-US","segments":[{"reference":"p1","text":"x"}]})", false},
        {"LocaleOther", R"({"schemaVersion":1,"locale":"en-GB","segments":[{"reference":"p1","text":"x"}]})", false},
        {"CanonicalDuplicates",
         R"({"schemaVersion":1,"locale":"en-US","segments":[{"reference":"é","text":"x"},{"reference":"é","text":"y"}]})",
         false},
        {"SegmentRuleBroken", R"({"schemaVersion":1,"locale":"en-US","segments":[{"reference":"p1","text":""}]})", false},
    };
    for (const Case& request : cases) {
        const JsonObject object = foundation::parseJson(request.request).asObject();
        auto check = [&] {
            return checkedPassagesRequest(object, {"schemaVersion", "locale", "segments"}, 1, 2,
                                          [](const Segment& segment) { return !segment.text.empty(); });
        };
        if (request.accepted) {
            EXPECT_EQ(check().segments, (std::vector<Segment>{{"p1", "x"}})) << request.name;
        } else {
            EXPECT_THROW(check(), InputError) << request.name;
        }
    }
    // A wrongly typed field raises DecodingError, not InputError, so a type mismatch stays
    // distinguishable from a broken rule.
    const JsonObject wrongType = foundation::parseJson(R"({"schemaVersion":"1","locale":"en-US","segments":[]})").asObject();
    EXPECT_THROW(checkedPassagesRequest(wrongType, {"schemaVersion", "locale", "segments"}, 0, 2,
                                        [](const Segment&) { return true; }),
                 DecodingError);
}

// ------------------------------------------------------------- answer checks

TEST(EvidenceFault, NamesTheFirstBrokenRuleInOrder) {
    // The rules are checked in order: count against the minimum and maximum (4 here), then
    // duplicates, then unknown references. Lookup is case-sensitive but matches either
    // normalisation form.
    const ReferenceSet known({"p1", "p2", "\u00e9"});
    struct Case {
        const char* name;
        std::vector<std::string> references;
        std::size_t minimum;
        std::optional<EvidenceFault> fault;
    };
    // Five copies of "x" exceed the maximum of 4, so count is reported ahead of the duplicates and
    // the unknown reference. Two copies report duplicate ahead of unknown.
    const Case cases[] = {
        {"Valid", {"p2", "p1"}, 1, std::nullopt},
        {"OtherNormalisationFormIsKnown", {"e\u0301"}, 1, std::nullopt},
        {"NoneWhereOneIsNeeded", {}, 1, EvidenceFault::count},
        {"NoneAllowed", {}, 0, std::nullopt},
        {"FiveRepeatedAndForeign", {"x", "x", "x", "x", "x"}, 0, EvidenceFault::count},
        {"RepeatedAndForeign", {"x", "x"}, 0, EvidenceFault::duplicate},
        {"RepeatedInBothForms", {"\u00e9", "e\u0301"}, 0, EvidenceFault::duplicate},
        {"Foreign", {"p1", "p9"}, 0, EvidenceFault::unknown},
        {"DiffersInCase", {"P1"}, 0, EvidenceFault::unknown},
    };
    for (const Case& evidence : cases) {
        EXPECT_EQ(evidenceFault(evidence.references, known, evidence.minimum, 4), evidence.fault) << evidence.name;
    }
    // With an empty known set, any reference is unknown.
    EXPECT_EQ(evidenceFault({"p1"}, ReferenceSet({}), 0, 4), EvidenceFault::unknown) << "nothing is known";
}

// Only an OutputError yields a code, namely the string it was built with; every other exception
// yields nullopt.
TEST(OutputErrorCode, IsTheCodeOfAnOutputErrorOnly) {
    EXPECT_EQ(outputErrorCode(OutputError("output_unknown_reference")), "output_unknown_reference");
    EXPECT_EQ(outputErrorCode(InputError()), std::nullopt);
    EXPECT_EQ(outputErrorCode(std::runtime_error("x")), std::nullopt);
}

// Matching is exact: case, surrounding spaces and other names all give nullopt.
TEST(Phase, IsNamedByItsCaseNameExactly) {
    EXPECT_EQ(phaseNamed("extract"), Phase::extract);
    EXPECT_EQ(phaseNamed("synthesize"), Phase::synthesize);
    for (const char* other : {"Extract", "SYNTHESIZE", "extract ", "", "summarize"}) {
        EXPECT_EQ(phaseNamed(other), std::nullopt) << other;
    }
    EXPECT_EQ(phaseName(Phase::synthesize), "synthesize");
}

// ------------------------------------------------------------ two-case answers

struct Proposal {
    // The one field that the schema, fromGeneratedContent and generatedContent all share.
    // DiscriminatedChoice reads and writes the value case through these three members.
    std::string title;
    static foundationmodels::GenerationSchema generationSchema() {
        return foundationmodels::GenerationSchema::object(
            "ProposedTitle", std::nullopt,
            {foundationmodels::GenerationSchema::Property("title", std::nullopt,
                                                          foundationmodels::GenerationSchema::string())});
    }
    static Proposal fromGeneratedContent(const GeneratedContent& content) {
        return {content.value<std::string>("title")};
    }
    GeneratedContent generatedContent() const { return GeneratedContent(JsonObject{{"title", title}}); }
    friend bool operator==(const Proposal&, const Proposal&) = default;
};

// The arguments are the schema title, the description, the empty case and the case that carries a
// value. Each form is titled "Discriminated" followed by its capitalised case name.
const DiscriminatedChoice titleChoice{"TitleSuggestion", "Choose one.", "insufficientEvidence", "proposed"};

TEST(DiscriminatedChoice, DeclaresTheEmptyCaseFirstEachFormNamedAfterItsCase) {
    const JsonValue schema = titleChoice.generationSchema(Proposal::generationSchema()).jsonSchema();
    EXPECT_EQ(*schema.find("title"), JsonValue("TitleSuggestion"));
    EXPECT_EQ(*schema.find("description"), JsonValue("Choose one."));
    const foundation::JsonArray& forms = schema.find("anyOf")->asArray();
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(*forms[0].find("title"), JsonValue("DiscriminatedInsufficientEvidence"));
    EXPECT_EQ(*forms[1].find("title"), JsonValue("DiscriminatedProposed"));
    for (const JsonValue& form : forms) EXPECT_EQ(*form.find("description"), JsonValue("Choose one."));
    // The empty case's form pins type to a constant string, which is how a reader tells the two
    // forms apart.
    EXPECT_EQ(*forms[0].find("properties")->find("type"),
              JsonValue(JsonObject{{"type", "string"}, {"const", "insufficientEvidence"}}));
    // In the value form, type is ordered before value, with value holding the ProposedTitle
    // schema.
    EXPECT_EQ(*forms[1].find("x-order"), JsonValue(foundation::JsonArray{"type", "value"}));
    EXPECT_EQ(*forms[1].find("properties")->find("value")->find("title"), JsonValue("ProposedTitle"));
}

// nullopt round-trips through insufficientEvidence and a Proposal through proposed. Reading the
// empty case ignores whatever else the object holds.
TEST(DiscriminatedChoice, ReadsEitherCaseAndConvertsBack) {
    const std::optional<Proposal> answers[] = {std::nullopt, Proposal{"Dock"}};
    for (const std::optional<Proposal>& answer : answers) {
        EXPECT_EQ(titleChoice.read<Proposal>(titleChoice.generatedContent(answer)), answer);
    }
    EXPECT_EQ(titleChoice.generatedContent(std::optional<Proposal>(Proposal{"Dock"})).jsonString(),
              R"({"type":"proposed","value":{"title":"Dock"}})");
    EXPECT_EQ(titleChoice.read<Proposal>(GeneratedContent(foundation::parseJson(
                  R"({"type":"insufficientEvidence","value":7})"))),
              std::nullopt)
        << "the empty case ignores other properties";
}

// The same unknown type raises a different error by system. Before 27.0 it is a GenerationError
// with decodingFailure; from 27.0 it is a ParsingError carrying the JSON. The message is the same
// in both.
TEST(DiscriminatedChoice, AnUnexpectedTypeIsTheSystemsConversionFailure) {
    const GeneratedContent content(foundation::parseJson(R"({"type":"summary","value":{}})"));
    {
        SimulatedSystem system("26.4");
        try {
            titleChoice.read<Proposal>(content);
            ADD_FAILURE() << "no error";
        } catch (const LanguageModelSession::GenerationError& error) {
            EXPECT_EQ(error.errorCase(), LanguageModelSession::GenerationError::Case::decodingFailure);
            EXPECT_EQ(std::string(error.what()), "Unexpected type \"summary\" while reading TitleSuggestion.");
        }
    }
    {
        SimulatedSystem system("27.0");
        try {
            titleChoice.read<Proposal>(content);
            ADD_FAILURE() << "no error";
        } catch (const GeneratedContent::ParsingError& error) {
            EXPECT_EQ(error.jsonString(), R"({"type":"summary","value":{}})");
            EXPECT_EQ(error.description(), "Unexpected type \"summary\" while reading TitleSuggestion.");
        }
    }
}

// ------------------------------------------------------------------ failure codes

TEST(GenerationFailureCode, ATypedDecodingErrorIsADecodingFailureOnEverySystem) {
    // DecodingError maps to generation_decoding_failure on both systems, and a plain runtime_error
    // to generation_failed.
    for (const char* version : {"26.0", "27.0"}) {
        SimulatedSystem system(version);
        EXPECT_EQ(generationFailureCode(DecodingError("bad")), "generation_decoding_failure") << version;
        EXPECT_EQ(generationFailureCode(std::runtime_error("other")), "generation_failed") << version;
    }
}

// 26.9 uses the legacy mapping and 27.0 the current one. Under each, the other mapping's error
// types fall through to generation_failed, except that a ParsingError becomes a decoding failure
// from 27.0.
TEST(GenerationFailureCode, UsesTheMappingOfTheRunningSystem) {
    const LanguageModelSession::GenerationError legacy(LanguageModelSession::GenerationError::Case::rateLimited, "");
    const LanguageModelError current(LanguageModelError::Case::rateLimited, "");
    const GeneratedContent::ParsingError parsing("{}", "Unexpected type");
    {
        SimulatedSystem system("26.9");
        EXPECT_EQ(generationFailureCode(legacy), "generation_rate_limited");
        EXPECT_EQ(generationFailureCode(current), "generation_failed");
        EXPECT_EQ(generationFailureCode(parsing), "generation_failed");
    }
    {
        SimulatedSystem system("27.0");
        EXPECT_EQ(generationFailureCode(legacy), "generation_failed");
        EXPECT_EQ(generationFailureCode(current), "generation_rate_limited");
        EXPECT_EQ(generationFailureCode(parsing), "generation_decoding_failure");
    }
}

// Each mapping returns nullopt for types it does not own, leaving the choice of fallback to
// generationFailureCode.
TEST(GenerationFailureCode, EachMappingIgnoresTheOthersTypes) {
    const LanguageModelError current(LanguageModelError::Case::timeout, "");
    const LanguageModelSession::GenerationError legacy(LanguageModelSession::GenerationError::Case::refusal, "");
    EXPECT_EQ(legacyGenerationFailureCode(current), std::nullopt);
    EXPECT_EQ(legacyGenerationFailureCode(DecodingError("x")), std::nullopt);
    EXPECT_EQ(currentGenerationFailureCode(legacy), std::nullopt);
    EXPECT_EQ(currentGenerationFailureCode(std::runtime_error("x")), std::nullopt);
    EXPECT_EQ(legacyGenerationFailureCode(legacy), "generation_refusal");
    EXPECT_EQ(currentGenerationFailureCode(current), "generation_timeout");
}

// Options are always greedy, with no temperature and the given token limit. Only the initializer
// changes: sampling below 27.0, even at 26.99, and samplingMode from 27.0.
TEST(GenerationOptions, AreGreedyWithoutTemperatureAndUseTheSystemsInitialiser) {
    using foundationmodels::GenerationOptions;
    for (const auto& [version, initializer] :
         {std::pair{"26.0", GenerationOptions::Initializer::sampling},
          std::pair{"26.99", GenerationOptions::Initializer::sampling},
          std::pair{"27.0", GenerationOptions::Initializer::samplingMode}}) {
        SimulatedSystem system(version);
        const GenerationOptions options = generationOptions(640);
        EXPECT_EQ(options.sampling, GenerationOptions::SamplingMode::greedy);
        EXPECT_EQ(options.temperature, std::nullopt);
        EXPECT_EQ(options.maximumResponseTokens, 640);
        EXPECT_EQ(options.initializer, initializer) << version;
    }
}

}  // namespace
}  // namespace analysis
