// The model layer: schemas and their JSON-Schema export, generated content and its
// conversion failures, and the simulated Mac's model.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <harness/ScopedMachine.h>

#include <foundationmodels/FoundationModels.h>

namespace foundationmodels {
namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;
using Property = GenerationSchema::Property;

// This process's simulated Mac for one test.
class Machine {
public:
    // Sets OS version 26.0 on construction; setSystem rewrites the whole machine state so that it
    // holds only osVersion.
    explicit Machine(const std::string& version = "26.0") { setSystem(version); }
    void setSystem(const std::string& version) const {
        machine.write("machine", R"({"osVersion":")" + version + R"("})");
    }
    // Owns this test's simulated Mac; the tests also write the model state and read the model's
    // log through it.
    harness::ScopedMachine machine;
};

// The name under which the simulated model keeps this program's script.
constexpr const char* thisProgram = "foundationmodels-tests";

// An object with an anyOf guide, an array with only maxItems, one optional property and two plain
// scalars; it is shared by the export test and the smallest-content test.
GenerationSchema labelled() {
    return GenerationSchema::object(
        "Suggestion", std::nullopt,
        {Property("category", "The purpose.", GenerationSchema::string(),
                  {GenerationGuide::anyOf({"planning", "status_update", "mixed", "unclear"})}),
         Property("evidence", std::nullopt, GenerationSchema::array(GenerationSchema::string()),
                  {GenerationGuide::maximumCount(4)}),
         Property("owner", "Named owner.", GenerationSchema::string(), {}, true),
         Property("count", std::nullopt, GenerationSchema::integer()),
         Property("sure", std::nullopt, GenerationSchema::boolean())});
}

// Two object choices told apart by a constant type; the first needs at least two items, so the
// second always has the smaller answer.
GenerationSchema choice() {
    GenerationSchema item = GenerationSchema::object("Item", std::nullopt,
                                                     {Property("text", "A text.", GenerationSchema::string())});
    return GenerationSchema::anyOf(
        "Answer", "Pick one.",
        {GenerationSchema::object("Some", "Pick one.",
                                  {Property("type", std::nullopt, GenerationSchema::string(),
                                            {GenerationGuide::constant("some")}),
                                   Property("items", std::nullopt, GenerationSchema::array(item),
                                            {GenerationGuide::minimumCount(2), GenerationGuide::maximumCount(3)})}),
         GenerationSchema::object("None", "Pick one.",
                                  {Property("type", std::nullopt, GenerationSchema::string(),
                                            {GenerationGuide::constant("none")})})});
}

TEST(GenerationSchema, ExportsAJsonSchemaWithOrderGuidesAndDescriptions) {
    // Checks that property order is kept in both properties and x-order, that the optional owner
    // becomes anyOf with null and is left out of required, and that additionalProperties is false.
    EXPECT_EQ(foundation::serializeJson(labelled().jsonSchema()),
              R"({"type":"object","title":"Suggestion","properties":{)"
              R"("category":{"type":"string","description":"The purpose.","enum":["planning","status_update","mixed","unclear"]},)"
              R"("evidence":{"type":"array","items":{"type":"string"},"maxItems":4},)"
              R"("owner":{"anyOf":[{"type":"string","description":"Named owner."},{"type":"null"}]},)"
              R"("count":{"type":"integer"},"sure":{"type":"boolean"}},)"
              R"("required":["category","evidence","count","sure"],)"
              R"("x-order":["category","evidence","owner","count","sure"],"additionalProperties":false})");
    // For the anyOf schema only the title, the description and the first form's guides are
    // checked, rather than the full text.
    const JsonValue answer = choice().jsonSchema();
    EXPECT_EQ(*answer.find("title"), JsonValue("Answer"));
    EXPECT_EQ(*answer.find("description"), JsonValue("Pick one."));
    const JsonArray& forms = answer.find("anyOf")->asArray();
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(*forms[0].find("properties")->find("type"), JsonValue(JsonObject{{"type", "string"}, {"const", "some"}}));
    const JsonValue& items = *forms[0].find("properties")->find("items");
    EXPECT_EQ(*items.find("minItems"), JsonValue(2));
    EXPECT_EQ(*items.find("maxItems"), JsonValue(3));
    EXPECT_EQ(*items.find("items")->find("title"), JsonValue("Item"));
}

TEST(SmallestContent, IsTheLeastTheSchemaAllows) {
    // owner is left out as optional, evidence is empty because maxItems sets no minimum, and
    // category is "mixed" as the shortest enum value.
    EXPECT_EQ(smallestContent(labelled()).jsonString(),
              R"({"category":"mixed","evidence":[],"count":0,"sure":false})");
    // The smaller choice, whichever its place.
    EXPECT_EQ(smallestContent(choice()).jsonString(), R"({"type":"none"})");
    // A minimum count is honoured.
    EXPECT_EQ(smallestContent(choice().choices().front()).jsonString(),
              R"({"type":"some","items":[{"text":""},{"text":""}]})");
}

// Typed reads succeed on matching kinds, and each failure throws the error type that the OS
// version calls for: GenerationError with decodingFailure under 26.0, and
// GeneratedContent::ParsingError under 27.0.
TEST(GeneratedContent, ReadsTypedPropertiesAndFailsByTheSystemsError) {
    Machine machine;
    const GeneratedContent content(foundation::parseJson(R"({"a":"x","b":true,"c":[1,2],"d":1.5})"));
    EXPECT_EQ(content.value<std::string>("a"), "x");
    EXPECT_TRUE(content.value<bool>("b"));
    EXPECT_EQ(content.value<std::vector<std::int64_t>>("c"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(content.value<double>("d"), 1.5);

    // An optional property may be missing or null, but not of another kind.
    const GeneratedContent action(foundation::parseJson(R"({"owner":"Ana","deadline":null})"));
    EXPECT_EQ(action.optionalValue<std::string>("owner"), "Ana");
    EXPECT_EQ(action.optionalValue<std::string>("deadline"), std::nullopt);
    EXPECT_EQ(action.optionalValue<std::string>("note"), std::nullopt);
    // A present value of the wrong kind still throws, as does reading any property from content
    // that is not an object.
    EXPECT_THROW(content.optionalValue<std::string>("b"), LanguageModelSession::GenerationError);
    EXPECT_THROW(GeneratedContent(JsonValue("text")).optionalValue<std::string>("a"),
                 LanguageModelSession::GenerationError);

    // The same list of failing calls, covering a missing key, wrong kinds, a non-object and a
    // direct conversion failure, runs under both OS versions.
    auto failures = [&] {
        return std::vector<std::function<void()>>{
            [&] { content.value<std::string>("missing"); }, [&] { content.value<bool>("a"); },
            [&] { content.value<std::vector<std::string>>("c"); },
            [&] { GeneratedContent(JsonValue("text")).value<std::string>("a"); },
            [&] { throwConversionFailure(content, "Unexpected type \"x\" while reading T."); }};
    };
    for (const auto& failure : failures()) {
        try {
            failure();
            // Reached only when the call returned normally, so a failure that did not throw is
            // reported.
            ADD_FAILURE() << "no error";
        } catch (const LanguageModelSession::GenerationError& error) {
            EXPECT_EQ(error.errorCase(), LanguageModelSession::GenerationError::Case::decodingFailure);
        }
    }
    // content was built under 26.0, so this shows that the error type is chosen when the error is
    // thrown, not when the content is made.
    machine.setSystem("27.0");
    for (const auto& failure : failures()) {
        EXPECT_THROW(failure(), GeneratedContent::ParsingError);
    }
    try {
        throwConversionFailure(content, "Unexpected type \"x\" while reading T.");
    } catch (const GeneratedContent::ParsingError& error) {
        // ParsingError keeps the content serialized as JSON, with its keys in their original
        // order, together with the message it was given.
        EXPECT_EQ(error.jsonString(), R"({"a":"x","b":true,"c":[1,2],"d":1.5})");
        EXPECT_EQ(error.description(), "Unexpected type \"x\" while reading T.");
    }
}

// ------------------------------------------------------------- simulated model

SystemLanguageModel systemModel() {
    // Builds a model with no backend argument, so each model gets the simulated backend and reads
    // the current state.
    return SystemLanguageModel(SystemLanguageModel::UseCase::general, SystemLanguageModel::Guardrails::default_);
}

TEST(SimulatedModel, ReportsItsAvailabilityAndLocales) {
    Machine machine;
    using Reason = SystemLanguageModel::Availability::UnavailableReason;
    // With no model state written, the defaults apply: available, en-US supported, and nothing
    // else.
    EXPECT_TRUE(systemModel().availability().isAvailable) << "available by default";
    EXPECT_TRUE(systemModel().supportsLocale("en-US"));
    EXPECT_FALSE(systemModel().supportsLocale("fr-FR"));
    struct Case {
        const char* state;
        Reason reason;
    };
    // Three known reasons and one unknown name; the unknown one maps to other but keeps its text
    // as reasonName.
    for (const Case& state : {Case{"deviceNotEligible", Reason::deviceNotEligible},
                              Case{"appleIntelligenceNotEnabled", Reason::appleIntelligenceNotEnabled},
                              Case{"modelNotReady", Reason::modelNotReady}, Case{"downloading", Reason::other}}) {
        // Each write replaces the whole state, so only availability is set in each round.
        machine.machine.write("foundationmodels", std::string(R"({"availability":")") + state.state + R"("})");
        const SystemLanguageModel::Availability availability = systemModel().availability();
        EXPECT_FALSE(availability.isAvailable);
        EXPECT_EQ(availability.reason, state.reason);
        EXPECT_EQ(availability.reasonName, state.state);
    }
    // Locales alone: availability stays at its default, while the list replaces en-US instead of
    // adding to it.
    machine.machine.write("foundationmodels", R"({"supportedLocales":["fr-FR","de-DE"]})");
    EXPECT_TRUE(systemModel().availability().isAvailable);
    EXPECT_FALSE(systemModel().supportsLocale("en-US"));
    EXPECT_TRUE(systemModel().supportsLocale("de-DE"));
    // The key is misspelt on purpose; the key check must refuse it rather than fall back to
    // available.
    machine.machine.write("foundationmodels", R"({"availabilty":"modelNotReady"})");
    EXPECT_THROW(systemModel().availability(), std::runtime_error) << "a misspelt key is not ignored";
}

TEST(SimulatedModel, AnswersFromTheSchemaAndLogsWhatItWasAsked) {
    Machine machine;
    SystemLanguageModel model = systemModel();
    LanguageModelSession session(model, "Be brief.");
    // Temperature is left unset and the token limit is 256; the log is expected to show these as
    // null and 256.
    const Response<GeneratedContent> response =
        session.respond("Passages", choice(), true,
                        GenerationOptions::withSampling(GenerationOptions::SamplingMode::greedy, std::nullopt, 256));
    // There is no script, so the smaller "None" choice is returned.
    EXPECT_EQ(response.content.jsonString(), R"({"type":"none"})");

    const std::vector<std::string> log = machine.machine.log("foundationmodels");
    // One call gives exactly one log line.
    ASSERT_EQ(log.size(), 1u);
    const JsonValue entry = foundation::parseJson(log.front());
    // The whole entry is compared, including the fixed useCase, guardrails and empty tools, and
    // the schema exported as JSON Schema.
    EXPECT_EQ(entry, JsonValue(JsonObject{
                         {"program", thisProgram},
                         {"useCase", "general"},
                         {"guardrails", "default"},
                         {"tools", JsonArray{}},
                         {"instructions", "Be brief."},
                         {"prompt", "Passages"},
                         {"includeSchemaInPrompt", true},
                         {"schema", choice().jsonSchema()},
                         {"options", JsonObject{{"sampling", "greedy"}, {"temperature", nullptr},
                                                {"maximumResponseTokens", 256}}},
                         {"initializer", "sampling"},
                     }));
}

TEST(SimulatedModel, DeliversAScriptedAnswerEvenWhenItBreaksTheGuides) {
    Machine machine;
    // Scripts for this program and for another one; only the one under this program's name is
    // used. Its content breaks minimumCount and adds a property, yet it comes back unchanged.
    machine.machine.write("foundationmodels", std::string(R"({"responses":{")") + thisProgram +
                                                  R"(":{"content":{"type":"some","items":[],"extra":1}},)"
                                                  R"("another-program":{"content":{"type":"none"}}}})");
    SystemLanguageModel model = systemModel();
    LanguageModelSession session(model, "");
    EXPECT_EQ(session.respond("p", choice(), true, {}).content.jsonString(), R"({"type":"some","items":[],"extra":1})");
}

// The type and case of an error of the model, as a scripted error names them.
std::string errorName(const std::exception& error) {
    // Builds the same "Type.case" text that a scripted error names, so one string comparison
    // checks both the type and the case; ParsingError gives its JSON instead of a case.
    if (const auto* e = dynamic_cast<const LanguageModelSession::GenerationError*>(&error)) {
        return "LanguageModelSession.GenerationError." + e->caseName();
    }
    if (const auto* e = dynamic_cast<const LanguageModelError*>(&error)) return "LanguageModelError." + e->caseName();
    if (const auto* e = dynamic_cast<const SystemLanguageModel::Error*>(&error)) {
        return "SystemLanguageModel.Error." + e->caseName();
    }
    if (const auto* e = dynamic_cast<const LanguageModelSession::Error*>(&error)) {
        return "LanguageModelSession.Error." + e->caseName();
    }
    if (const auto* e = dynamic_cast<const GeneratedContent::ParsingError*>(&error)) {
        return "GeneratedContent.ParsingError " + e->jsonString();
    }
    return "other";
}

TEST(SimulatedModel, ThrowsAScriptedErrorOfAnyTypeAndCase) {
    Machine machine;
    struct Case {
        const char* script;
        const char* name;
        const char* description;
    };
    // Each case pairs a script with the expected name and what(); cases without a description
    // expect the "Type.case" fallback text.
    const Case cases[] = {
        {R"({"type":"LanguageModelSession.GenerationError","case":"guardrailViolation","description":"Unsafe."})",
         "LanguageModelSession.GenerationError.guardrailViolation", "Unsafe."},
        {R"({"type":"LanguageModelError","case":"timeout"})", "LanguageModelError.timeout",
         "LanguageModelError.timeout"},
        {R"({"type":"SystemLanguageModel.Error","case":"assetsUnavailable"})",
         "SystemLanguageModel.Error.assetsUnavailable", "SystemLanguageModel.Error.assetsUnavailable"},
        {R"({"type":"LanguageModelSession.Error","case":"aCaseFromLater"})",
         "LanguageModelSession.Error.aCaseFromLater", "LanguageModelSession.Error.aCaseFromLater"},
        {R"({"type":"GeneratedContent.ParsingError","jsonString":"{}","description":"Bad."})",
         "GeneratedContent.ParsingError {}", "Bad."},
        {R"({"type":"other","description":"Something else."})", "other", "Something else."},
    };
    SystemLanguageModel model = systemModel();
    LanguageModelSession session(model, "");
    for (const Case& scripted : cases) {
        // Each round rewrites the whole state so that it holds only this program's error script.
        machine.machine.write("foundationmodels", std::string(R"({"responses":{")") + thisProgram +
                                                      R"(":{"error":)" + scripted.script + "}}}");
        try {
            session.respond("p", choice(), true, {});
            ADD_FAILURE() << "no error for " << scripted.script;
        } catch (const std::exception& error) {
            EXPECT_EQ(errorName(error), scripted.name);
            EXPECT_STREQ(error.what(), scripted.description);
        }
    }
    // An unknown case name keeps its text but maps to Case::other.
    EXPECT_EQ(LanguageModelSession::Error("aCaseFromLater", "").errorCase(), LanguageModelSession::Error::Case::other);
    machine.machine.write("foundationmodels", std::string(R"({"responses":{")") + thisProgram +
                                                  R"(":{"error":{"type":"NoSuchType"}}}})");
    // An unknown type must be refused rather than thrown as some other error.
    EXPECT_THROW(session.respond("p", choice(), true, {}), std::runtime_error) << "a misspelt type is refused";
    // Six scripted calls plus the refused one make seven log lines, because each call is logged
    // before anything is thrown.
    EXPECT_EQ(machine.machine.log("foundationmodels").size(), std::size(cases) + 1) << "every call is logged";
}

TEST(ErrorCases, KeepTheirNames) {
    for (auto errorCase : {LanguageModelError::Case::contextSizeExceeded, LanguageModelError::Case::timeout,
                           LanguageModelError::Case::unsupportedTranscriptContent}) {
        // Round trip: nameOf followed by the constructor that takes a name gives back the same
        // case.
        EXPECT_EQ(LanguageModelError(LanguageModelError::nameOf(errorCase), "").errorCase(), errorCase);
    }
    // GenerationError maps names to cases the same way, in both directions.
    EXPECT_EQ(LanguageModelSession::GenerationError("exceededContextWindowSize", "").errorCase(),
              LanguageModelSession::GenerationError::Case::exceededContextWindowSize);
    EXPECT_EQ(LanguageModelSession::GenerationError(LanguageModelSession::GenerationError::Case::refusal, "").caseName(),
              "refusal");
}

}  // namespace
}  // namespace foundationmodels
