/*
 * Declares a parameterised gtest fixture whose parameter, a ProgramProfile, describes one analysis
 * program's option, valid request, scripted answer and expected lines. Each TEST_P runs the
 * program's twin on the temporary machine. It checks the status and envelope, the code and
 * message, the measured time, and how much of standard input was left unread. expectEnvelope and
 * expectCode are shared by the tests. modelErrorCases supplies the error types and cases with the
 * code expected before and from macOS 27.
 */
#pragma once
// What the frame does for every analysis program that asks the model first, as
// process tests of the program's twin: the command line, the operating system,
// each unavailability reason, the doctor report, the bounded request read, where
// the measured time starts and how each model error becomes a failure code. A
// program's test binary includes this header once and instantiates the suite
// with its profile:
//
//   INSTANTIATE_TEST_SUITE_P(Topics, FrameBehaviour, ::testing::Values(profile()), profileName);

#include <frame/testing/AnalysisTwin.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace analysis::testing {

// One way the model can be unavailable. It gives the model state to write, and the code and
// optional message that both --doctor and the run option must report.
struct UnavailableReason {
    std::string name;
    std::string state;  // foundationmodels.json
    std::string code;
    std::optional<std::string> message;  // nullopt: the line carries the code alone
};

struct ProgramProfile {
    std::string name;  // the suite's instance name, e.g. "Topics"
    std::string program;
    std::string runOption;
    std::string request;         // a valid request
    std::string completingAnswer;  // scripted content with which that request completes
    // Keys and values every line carries besides its status and payload.
    foundation::JsonObject envelope;
    // For these two messages, nullopt means the line must carry no message key at all.
    std::optional<std::string> invalidCommandMessage;
    std::optional<std::string> unsupportedOsMessage;
    std::vector<UnavailableReason> unavailable;
    // The line expected for a request that cannot be read or parsed. The size, non-object and
    // timing tests use it.
    RejectedLine rejected;
    std::optional<std::string> failureMessage;  // of every failed line once the request was accepted
    bool detailedFailureCodes = true;           // false: every model error is "generation_failed"
    std::string doctorLine;                     // on macOS 26.1 (build 25B78)
};

inline void PrintTo(const ProgramProfile& profile, std::ostream* out) { *out << profile.name; }

inline std::string profileName(const ::testing::TestParamInfo<ProgramProfile>& info) { return info.param.name; }

class FrameBehaviour : public AnalysisTwin, public ::testing::WithParamInterface<ProgramProfile> {
protected:
    // GetParam already works in the constructor, so the base fixture knows which twin to run
    // before any test body.
    FrameBehaviour() : AnalysisTwin(GetParam().program) {}

    const ProgramProfile& profile() const { return GetParam(); }

    // Checks the status and every key of the profile's envelope; keys in the line that the
    // envelope does not list are not examined. An ASSERT failure here leaves only this helper, not
    // the test.
    void expectEnvelope(const TwinRun& run, const std::string& status) const {
        EXPECT_EQ(run.string("status"), status) << run.line;
        for (const auto& [key, value] : profile().envelope) {
            const foundation::JsonValue* got = run.answer.find(key);
            ASSERT_NE(got, nullptr) << key << " in " << run.line;
            EXPECT_EQ(*got, value) << key << " in " << run.line;
        }
    }
    void expectCode(const TwinRun& run, const std::string& code, const std::optional<std::string>& message) const {
        EXPECT_EQ(run.string("code"), code) << run.line;
        if (message) {
            EXPECT_EQ(run.string("message"), *message);
        } else {
            EXPECT_FALSE(run.has("message")) << "code alone: " << run.line;
        }
    }
    // A valid request padded with blanks after its object to exactly `size` bytes.
    std::string paddedRequest(std::size_t size) const {
        // The size must be at least the request's length, otherwise the size_t subtraction wraps
        // around.
        std::string request = profile().request;
        request.append(size - request.size(), ' ');
        return request;
    }
};

// ---------------------------------------------------------------- command line

TEST_P(FrameBehaviour, AnythingButOneExactOptionIsAnInvalidCommand) {
    const std::string option = profile().runOption;
    std::string capitals = option;
    // The run option in capitals shows that option matching is case-sensitive.
    for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::vector<std::string>> commandLines = {
        {},
        {"--doctor", option},
        {option, "--doctor"},
        {option, option},
        {option + " "},
        {capitals},
        {"--Doctor"},
        {option.substr(2)},
        {option + "=1"},
        {""},
        {option, "extra"},
        {"--doctor", "extra"},
    };
    // The run option of another analysis program is not this one's.
    for (const char* other : {"--analyze", "--generate", "--suggest", "--classify"}) {
        // Comparing a const char* with a std::string compares contents, so only the program's own
        // option is skipped.
        if (other != option) commandLines.push_back({other});
    }
    const std::string waiting = profile().request;
    // An invalid command is reported even on 25.4, so the command line is judged before the
    // operating system is.
    for (const char* system : {"26.0", "25.4"}) {
        setSystem(system);
        for (const std::vector<std::string>& arguments : commandLines) {
            SCOPED_TRACE(::testing::PrintToString(arguments) + " on macOS " + system);
            TwinRun run = this->run(arguments, waiting);
            expectEnvelope(run, "failed");
            expectCode(run, "invalid_command", profile().invalidCommandMessage);
            // durationMs is 0 because the rejection is decided before any read starts.
            EXPECT_EQ(run.durationMs(), 0);
            EXPECT_EQ(run.unreadInputBytes, waiting.size()) << "standard input is not read";
        }
    }
    EXPECT_TRUE(modelCalls().empty());
}

// ----------------------------------------------------------- operating system

TEST_P(FrameBehaviour, EachCommandIsUnsupportedBeforeMacOS26) {
    const std::string waiting = profile().request;
    // 25.9.9 probes just under the 26 boundary. Both commands, --doctor included, must be refused.
    for (const char* system : {"25.9.9", "25.0"}) {
        setSystem(system);
        for (const std::string& option : {std::string("--doctor"), profile().runOption}) {
            SCOPED_TRACE(option + " on macOS " + system);
            TwinRun run = this->run({option}, waiting);
            expectEnvelope(run, "unavailable");
            expectCode(run, "unsupported_os", profile().unsupportedOsMessage);
            EXPECT_EQ(run.durationMs(), 0);
            EXPECT_EQ(run.unreadInputBytes, waiting.size());
        }
    }
    EXPECT_TRUE(modelCalls().empty());
}

TEST_P(FrameBehaviour, MacOS26AndLaterServe) {
    // Covers a point release, the 27 boundary and a later major version, each answering --doctor
    // with available.
    for (const char* system : {"26.0", "26.0.1", "27.0", "28.1"}) {
        setSystem(system);
        expectEnvelope(run({"--doctor"}), "available");
    }
}

// -------------------------------------------------------------- availability

TEST_P(FrameBehaviour, EachUnavailabilityIsReportedWithoutReadingStandardInput) {
    const std::string waiting = profile().request;
    // An empty unavailable list makes this test pass with only the check that the model was never
    // called.
    for (const UnavailableReason& reason : profile().unavailable) {
        setModel(reason.state);
        for (const std::string& option : {std::string("--doctor"), profile().runOption}) {
            SCOPED_TRACE(reason.name + " with " + option);
            TwinRun run = this->run({option}, waiting);
            expectEnvelope(run, "unavailable");
            expectCode(run, reason.code, reason.message);
            EXPECT_EQ(run.durationMs(), 0);
            EXPECT_EQ(run.unreadInputBytes, waiting.size()) << "the model is asked before the request is read";
        }
    }
    EXPECT_TRUE(modelCalls().empty());
}

// ------------------------------------------------------------------- doctor

TEST_P(FrameBehaviour, DoctorReportsTheLimitsWithoutReadingStandardInput) {
    // Sets a build as well as a version because the expected doctor line is pinned to 26.1 build
    // 25B78. The whole line is compared byte for byte.
    machine.write("machine", R"({"osVersion":"26.1","osBuild":"25B78"})");
    const std::string waiting = profile().request;
    TwinRun run = this->run({"--doctor"}, waiting);
    EXPECT_EQ(run.line, profile().doctorLine);
    EXPECT_EQ(run.unreadInputBytes, waiting.size());
    EXPECT_TRUE(modelCalls().empty()) << "the doctor asks the model nothing";
}

// ------------------------------------------------------------ request reading

TEST_P(FrameBehaviour, ARequestOf4000BytesIsJudged) {
    scriptContent(profile().completingAnswer);
    // Both one 4000-byte write and 7-byte chunks must complete, so the reader keeps reading across
    // short reads until end of input or the limit.
    for (std::size_t chunk : {std::size_t{4000}, std::size_t{7}}) {
        TwinRun run = this->run({profile().runOption}, paddedRequest(4000), chunk);
        expectEnvelope(run, "completed");
        // Nothing left unread shows that all 4000 bytes were consumed and a request exactly at the
        // limit is still accepted.
        EXPECT_EQ(run.unreadInputBytes, 0u) << "in chunks of " << chunk;
    }
}

TEST_P(FrameBehaviour, ARequestOverTheLimitIsRejectedAndTheRestStaysUnread) {
    const RejectedLine& rejected = profile().rejected;
    for (std::size_t size : {std::size_t{4001}, std::size_t{4002}, std::size_t{9000}}) {
        TwinRun run = this->run({profile().runOption}, paddedRequest(size));
        expectEnvelope(run, "failed");
        expectCode(run, rejected.code, rejected.message);
        // E.g. 9000 bytes leave 4999 unread: the reader takes exactly 4001 bytes, one over the
        // limit, and stops.
        EXPECT_EQ(run.unreadInputBytes, size - 4001) << "nothing past the 4001st byte is read";
    }
    // Delivered in pieces, the reads still stop at the 4001st byte.
    TwinRun run = this->run({profile().runOption}, paddedRequest(6000), 3990, std::chrono::milliseconds(100));
    expectCode(run, rejected.code, rejected.message);
    EXPECT_EQ(run.unreadInputBytes, 6000u - 4001u);
    EXPECT_TRUE(modelCalls().empty());
}

TEST_P(FrameBehaviour, InputThatIsNotAJsonObjectIsRejected) {
    // Covers empty and blank input, JSON that is not an object, a truncated object, two objects in
    // a row and leading bytes that are not JSON. Each must give the profile's rejected line.
    for (const std::string& input : {std::string(), std::string("   "), std::string("[]"), std::string("\"en-US\""),
                                     std::string("1"), std::string("null"), std::string("{"), std::string("{} {}"),
                                     std::string("\xff\xfe{}")}) {
        TwinRun run = this->run({profile().runOption}, input);
        expectEnvelope(run, "failed");
        expectCode(run, profile().rejected.code, profile().rejected.message);
    }
    EXPECT_TRUE(modelCalls().empty());
}

// ------------------------------------------------------------ measured time

// The request arrives in two halves 300 ms apart: a time measured from before the
// read covers the wait.
TEST_P(FrameBehaviour, TheMeasuredTimeStartsBeforeTheRequestIsRead) {
    constexpr std::chrono::milliseconds pause(300);
    // An array with blanks inside parses as JSON but is not an object. Split into two 11-byte
    // halves, its read spans the 300 ms pause.
    const std::string rejectedRequest = "[" + std::string(20, ' ') + "]";
    TwinRun rejected = this->run({profile().runOption}, rejectedRequest, rejectedRequest.size() / 2, pause);
    expectCode(rejected, profile().rejected.code, profile().rejected.message);
    // A program whose rejected line is measured must include the pause of at least 300 ms. The
    // others report 0.
    if (profile().rejected.measured) {
        EXPECT_GE(rejected.durationMs(), 300.0) << rejected.line;
    } else {
        EXPECT_EQ(rejected.durationMs(), 0) << rejected.line;
    }

    scriptContent(profile().completingAnswer);
    const std::string& request = profile().request;
    // The completed run also includes the pause, so for accepted requests too the time starts
    // before the read.
    TwinRun completed = this->run({profile().runOption}, request, request.size() / 2, pause);
    expectEnvelope(completed, "completed");
    EXPECT_GE(completed.durationMs(), 300.0) << completed.line;
}

// ---------------------------------------------------------------- model errors

struct ModelErrorCase {
    // One scripted model error: its type and case as written to the model state, and the code
    // expected on macOS 26 and on macOS 27.
    const char* type;
    const char* errorCase;
    const char* beforeMacOS27;
    const char* fromMacOS27;
};

// Each error type is recognised on one side of 27 only: GenerationError cases map before macOS 27
// and the other four types from it. An unknown case ("somethingNew") or type ("other") is
// generation_failed on both.
inline std::vector<ModelErrorCase> modelErrorCases() {
    constexpr const char* failed = "generation_failed";
    return {
        {"LanguageModelSession.GenerationError", "exceededContextWindowSize", "generation_context_size_exceeded",
         failed},
        {"LanguageModelSession.GenerationError", "assetsUnavailable", "generation_assets_unavailable", failed},
        {"LanguageModelSession.GenerationError", "guardrailViolation", "generation_guardrail_violation", failed},
        {"LanguageModelSession.GenerationError", "unsupportedGuide", "generation_unsupported_guide", failed},
        {"LanguageModelSession.GenerationError", "unsupportedLanguageOrLocale",
         "generation_unsupported_language_or_locale", failed},
        {"LanguageModelSession.GenerationError", "decodingFailure", "generation_decoding_failure", failed},
        {"LanguageModelSession.GenerationError", "rateLimited", "generation_rate_limited", failed},
        {"LanguageModelSession.GenerationError", "concurrentRequests", "generation_concurrent_requests", failed},
        {"LanguageModelSession.GenerationError", "refusal", "generation_refusal", failed},
        {"LanguageModelSession.GenerationError", "somethingNew", failed, failed},
        {"LanguageModelError", "contextSizeExceeded", failed, "generation_context_size_exceeded"},
        {"LanguageModelError", "rateLimited", failed, "generation_rate_limited"},
        {"LanguageModelError", "guardrailViolation", failed, "generation_guardrail_violation"},
        {"LanguageModelError", "refusal", failed, "generation_refusal"},
        {"LanguageModelError", "unsupportedCapability", failed, "generation_unsupported_capability"},
        {"LanguageModelError", "unsupportedTranscriptContent", failed, "generation_unsupported_transcript_content"},
        {"LanguageModelError", "unsupportedGenerationGuide", failed, "generation_unsupported_guide"},
        {"LanguageModelError", "unsupportedLanguageOrLocale", failed, "generation_unsupported_language_or_locale"},
        {"LanguageModelError", "timeout", failed, "generation_timeout"},
        {"LanguageModelError", "somethingNew", failed, failed},
        {"SystemLanguageModel.Error", "assetsUnavailable", failed, "generation_assets_unavailable"},
        {"SystemLanguageModel.Error", "somethingNew", failed, failed},
        {"LanguageModelSession.Error", "concurrentRequests", failed, "generation_concurrent_requests"},
        {"LanguageModelSession.Error", "transcriptMutationWhileResponding", failed, "generation_transcript_mutation"},
        {"LanguageModelSession.Error", "somethingNew", failed, failed},
        {"GeneratedContent.ParsingError", "", failed, "generation_decoding_failure"},
        {"other", "", failed, failed},
    };
}

TEST_P(FrameBehaviour, EachModelErrorMapsToTheProgramsCodeOnBothSidesOfMacOS27) {
    for (const ModelErrorCase& error : modelErrorCases()) {
        // The error is scripted once per case and kept for both systems. Only the machine file
        // changes between the two runs.
        scriptError(error.type, error.errorCase);
        for (const char* system : {"26.0", "27.0"}) {
            SCOPED_TRACE(std::string(error.type) + "." + error.errorCase + " on macOS " + system);
            setSystem(system);
            const char* mapped = std::string(system) == "26.0" ? error.beforeMacOS27 : error.fromMacOS27;
            TwinRun run = this->run({profile().runOption}, profile().request);
            expectEnvelope(run, "failed");
            expectCode(run, profile().detailedFailureCodes ? mapped : "generation_failed", profile().failureMessage);
            EXPECT_GT(run.durationMs(), 0) << "measured after a model call";
        }
    }
}

}  // namespace analysis::testing
