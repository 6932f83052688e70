// The frame's behaviour as the topics program sets it, and its bundle.

#include <frame/testing/FrameBehaviourTests.h>

#include "TopicsTwin.h"

namespace topics::testing {
namespace {

using analysis::testing::FrameBehaviour;
using analysis::testing::ProgramProfile;

// Describes the topics program to the shared frame behaviour suite: its executable and run option,
// a request and an answer that completes, the envelope fields expected, and the messages and codes
// expected for bad commands, old systems, each unavailability and rejected or failing requests.
ProgramProfile profile() {
    ProgramProfile profile;
    profile.name = "Topics";
    profile.program = "tarnel-meeting-topics";
    profile.runOption = "--analyze";
    profile.request = topicsRequest(twoSegments);
    profile.completingAnswer = oneTopic;
    profile.envelope = foundation::JsonObject{{"providerId", "apple-foundation-models"},
                                              {"processingLocation", "on-device"},
                                              {"schemaVersion", 3},
                                              {"useCase", "general"},
                                              {"grounding", "source-passages"}};
    profile.invalidCommandMessage = "Use --doctor or --analyze.";
    profile.unsupportedOsMessage = "Apple meeting topics require macOS 26 or newer.";
    // Each entry pairs a case name and a simulated availability report with the expected code and
    // message; an unrecognised availability value maps to unknown_unavailability, and supported
    // locales lacking English give unsupported_language.
    profile.unavailable = {
        {"DeviceNotEligible", R"({"availability":"deviceNotEligible"})", "device_not_eligible",
         "This Mac does not support the Apple on-device model."},
        {"AppleIntelligenceNotEnabled", R"({"availability":"appleIntelligenceNotEnabled"})",
         "apple_intelligence_not_enabled", "Enable Apple Intelligence in System Settings to analyze topics."},
        {"ModelNotReady", R"({"availability":"modelNotReady"})", "model_not_ready",
         "The Apple on-device model is not ready. Check Apple Intelligence in System Settings, then retry."},
        {"AnotherReason", R"({"availability":"somethingNew"})", "unknown_unavailability",
         "Apple topic analysis is unavailable. Retry later."},
        {"EnglishUnsupported", R"({"supportedLocales":["fr-FR"]})", "unsupported_language",
         "The installed Apple model does not support English topics."},
    };
    profile.rejected = {"invalid_request", rejectedMessage, true};
    profile.failureMessage = failureMessage;
    profile.detailedFailureCodes = true;
    // The exact doctor line, its keys in alphabetical order, with a zero duration and a null model
    // version; maximumRequestBytes 4000 and maximumResponseTokens 512 match the limits the
    // request-rule and model-call tests use.
    profile.doctorLine =
        R"({"durationMs":0,"grounding":"source-passages","maximumRequestBytes":4000,"maximumResponseTokens":512,)"
        R"x("modelVersion":null,"osVersion":"Version 26.1 (Build 25B78)","processingLocation":"on-device",)x"
        R"("promptVersion":"meeting-topics-passages-v3.1","providerId":"apple-foundation-models","schemaVersion":3,)"
        R"("status":"available","useCase":"general"})";
    return profile;
}

// Runs every shared frame behaviour test once with this single profile, named through profileName.
INSTANTIATE_TEST_SUITE_P(Topics, FrameBehaviour, ::testing::Values(profile()), analysis::testing::profileName);

TEST(TopicsBundle, CarriesNameExecutableVersionAndIdentifier) {
    analysis::testing::expectBundle("tarnel-meeting-topics", "Tarnel Meeting Topics");
}

}  // namespace
}  // namespace topics::testing
