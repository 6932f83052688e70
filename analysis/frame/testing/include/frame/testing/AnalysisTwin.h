#pragma once
// Runs the twin of an analysis program the way the host does, on a temporary
// simulated Mac, and checks what every run must show: exactly one compact JSON
// line with sorted keys, exit status 0, nothing on standard error. Each program's
// tests derive a fixture that names the program.

#include <harness/OneShot.h>
#include <harness/OneShotExpect.h>
#include <harness/TempMachine.h>

#include <gtest/gtest.h>

#include <foundation/Bundle.h>
#include <foundation/Json.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace analysis::testing {

struct TwinRun {
    std::string line;               // the one line, without its line feed
    foundation::JsonObject answer;  // the line parsed
    std::size_t unreadInputBytes = 0;

    std::string string(const char* key) const {
        const foundation::JsonValue* value = answer.find(key);
        return value != nullptr && value->isString() ? value->asString() : "<absent or not a string>";
    }
    std::int64_t integer(const char* key) const {
        const foundation::JsonValue* value = answer.find(key);
        return value != nullptr && value->isInteger() ? value->asInteger() : -1;
    }
    double durationMs() const {
        const foundation::JsonValue* value = answer.find("durationMs");
        return value != nullptr && value->isNumber() ? value->asDouble() : -1;
    }
    bool has(const char* key) const { return answer.find(key) != nullptr; }
};

// The one model call a run should have made: the prompt, the instructions, the
// answer type's schema, the response limit and the options' initialiser.
struct ExpectedModelCall {
    std::string prompt;
    std::string instructions;
    foundation::JsonValue schema;
    int maximumResponseTokens = 0;
    std::string initializer;  // "sampling" before macOS 27, "samplingMode" from it
};

// The line of a rejected request: its code, its message (nullopt: the code alone)
// and whether durationMs is measured from before the read (then above 0) or 0.
struct RejectedLine {
    std::string code;
    std::optional<std::string> message;
    bool measured = false;
};

class AnalysisTwin : public ::testing::Test {
protected:
    explicit AnalysisTwin(std::string program) : program_(std::move(program)) {}

    harness::TempMachine machine;

    const std::string& program() const { return program_; }

    void setSystem(const std::string& version) const {
        machine.write("machine", R"({"osVersion":")" + version + R"("})");
    }
    void setModel(const std::string& stateJson) const { machine.write("foundationmodels", stateJson); }
    // A scripted answer (generated content) for this program.
    void scriptContent(const std::string& contentJson) const {
        setModel(R"({"responses":{")" + program_ + R"(":{"content":)" + contentJson + "}}}");
    }
    // A scripted error of a type and case for this program.
    void scriptError(const std::string& type, const std::string& errorCase) const {
        setModel(R"({"responses":{")" + program_ + R"(":{"error":{"type":")" + type + R"(","case":")" + errorCase +
                 R"("}}}})");
    }
    // The logged model calls, parsed.
    std::vector<foundation::JsonObject> modelCalls() const {
        std::vector<foundation::JsonObject> calls;
        for (const std::string& line : machine.log("foundationmodels")) {
            calls.push_back(foundation::parseJson(line).asObject());
        }
        return calls;
    }

    // Checks that the model was called exactly once, by this program, as `expected`
    // says: a general-use model with default guardrails, no tools, the schema
    // included in the prompt, greedy sampling without temperature.
    void expectOneModelCall(const ExpectedModelCall& expected) const {
        const std::vector<foundation::JsonObject> calls = modelCalls();
        ASSERT_EQ(calls.size(), 1u) << "one session, one response";
        const foundation::JsonObject& logged = calls.front();
        auto expectLogged = [&logged](const char* key, const foundation::JsonValue& value) {
            const foundation::JsonValue* got = logged.find(key);
            ASSERT_NE(got, nullptr) << key;
            EXPECT_EQ(*got, value) << key << " is "
                                   << foundation::serializeJson(*got, {.sortedKeys = true, .allowFragments = true});
        };
        expectLogged("program", foundation::JsonValue(program_));
        expectLogged("prompt", foundation::JsonValue(expected.prompt));
        expectLogged("instructions", foundation::JsonValue(expected.instructions));
        expectLogged("schema", expected.schema);
        expectLogged("includeSchemaInPrompt", foundation::JsonValue(true));
        expectLogged("tools", foundation::JsonValue(foundation::JsonArray{}));
        expectLogged("useCase", foundation::JsonValue("general"));
        expectLogged("guardrails", foundation::JsonValue("default"));
        expectLogged("options", foundation::JsonValue(foundation::JsonObject{
                                    {"sampling", "greedy"},
                                    {"temperature", nullptr},
                                    {"maximumResponseTokens", expected.maximumResponseTokens}}));
        expectLogged("initializer", foundation::JsonValue(expected.initializer));
    }

    // Checks the line of a request-rule case: an accepted request reached the model
    // once and its line has `acceptedStatus`; a rejected one has the rejected line
    // and the model was not consulted.
    void expectRequestJudged(const TwinRun& run, bool accepted, const std::string& acceptedStatus,
                             const RejectedLine& rejected) const {
        if (accepted) {
            EXPECT_EQ(run.string("status"), acceptedStatus) << run.line;
            EXPECT_EQ(modelCalls().size(), 1u);
            return;
        }
        EXPECT_EQ(run.string("status"), "failed") << run.line;
        EXPECT_EQ(run.string("code"), rejected.code);
        if (rejected.message) {
            EXPECT_EQ(run.string("message"), *rejected.message);
        } else {
            EXPECT_FALSE(run.has("message")) << "code alone: " << run.line;
        }
        if (rejected.measured) {
            EXPECT_GT(run.durationMs(), 0) << "the measured time of the reading, not a constant 0";
        } else {
            EXPECT_EQ(run.durationMs(), 0);
        }
        EXPECT_TRUE(modelCalls().empty()) << "the model is not consulted";
    }

    // Runs the twin on macOS 26 and on macOS 27 and checks each line: "failed" with
    // this code and message (nullopt: the code alone) and a measured durationMs.
    // Returns the two runs for the program's own checks.
    std::vector<TwinRun> expectFailedOnBothSidesOfMacOS27(const std::vector<std::string>& arguments,
                                                          const std::string& request, const std::string& code,
                                                          const std::optional<std::string>& message) const {
        std::vector<TwinRun> runs;
        for (const char* system : {"26.0", "27.0"}) {
            SCOPED_TRACE(std::string("macOS ") + system);
            setSystem(system);
            TwinRun run = this->run(arguments, request);
            EXPECT_EQ(run.string("status"), "failed") << run.line;
            EXPECT_EQ(run.string("code"), code);
            if (message) {
                EXPECT_EQ(run.string("message"), *message);
            } else {
                EXPECT_FALSE(run.has("message")) << "code alone: " << run.line;
            }
            EXPECT_GT(run.durationMs(), 0) << "measured after a model call";
            runs.push_back(std::move(run));
        }
        return runs;
    }

    // Runs the twin with these arguments; writes `input` (in chunks of `chunkSize`
    // bytes when given, `pause` apart) and closes standard input.
    TwinRun run(std::vector<std::string> arguments, const std::string& input = "",
                std::optional<std::size_t> chunkSize = std::nullopt,
                std::chrono::milliseconds pause = std::chrono::milliseconds(0)) const {
        harness::ProcessOptions options{.arguments = std::move(arguments), .environment = machine.environment()};
        const harness::OneShotRun shot =
            chunkSize ? harness::runOnceInChunks(harness::twin(program_), std::move(options), input, *chunkSize, pause)
                      : harness::runOnce(harness::twin(program_), std::move(options), input);
        harness::expectCleanExit(shot);
        TwinRun result;
        result.unreadInputBytes = shot.unreadInputBytes;
        parseLine(shot.output, result);
        return result;
    }

private:
    static void parseLine(const std::string& output, TwinRun& result) {
        EXPECT_FALSE(output.empty());
        EXPECT_EQ(output.find('\n'), output.size() - 1) << "exactly one line, ending in a line feed: " << output;
        result.line = output.substr(0, output.find('\n'));
        try {
            foundation::JsonValue parsed = foundation::parseJson(result.line);
            EXPECT_TRUE(parsed.isObject());
            EXPECT_EQ(result.line, foundation::serializeJson(parsed, {.sortedKeys = true}))
                << "compact, keys sorted at every depth";
            if (parsed.isObject()) result.answer = parsed.asObject();
        } catch (const foundation::JsonError& error) {
            ADD_FAILURE() << "not JSON: " << result.line << " (" << error.what() << ")";
        }
    }

    std::string program_;
};

// The bundle property list that the program and its twin carry alike: its name,
// executable, version "1" and an identifier under the maker's prefix.
inline void expectBundle(const std::string& program, const std::string& bundleName) {
    for (const std::filesystem::path& executable :
         {std::filesystem::path(TARNEL_BIN_DIR) / program, harness::twin(program)}) {
        foundation::Bundle bundle(executable);
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleName"), bundleName) << executable;
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleExecutable"), program) << executable;
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleVersion"), "1") << executable;
        const std::optional<std::string> identifier = bundle.bundleIdentifier();
        ASSERT_TRUE(identifier.has_value()) << executable;
        EXPECT_EQ(identifier->rfind("com.tarnel.", 0), 0u) << *identifier;
    }
}

}  // namespace analysis::testing
