// The frame's behaviour as the titles program sets it, and its bundle.

#include <frame/testing/FrameBehaviourTests.h>

#include "TitlesTwin.h"

namespace titles::testing {
namespace {

using analysis::testing::FrameBehaviour;
using analysis::testing::ProgramProfile;

// Describes the titles program to the shared frame behaviour suite: its names and run option, a
// request and an answer that completes it, the envelope keys and the messages each outcome is
// expected to carry.
ProgramProfile profile() {
    ProgramProfile profile;
    profile.name = "Titles";
    profile.program = "tarnel-meeting-titles";
    profile.runOption = "--suggest";
    profile.request = titlesRequest(twoSegments);
    profile.completingAnswer = proposedTitle;
    profile.envelope = foundation::JsonObject{{"providerId", "apple-foundation-models"},
                                              {"processingLocation", "on-device"},
                                              {"schemaVersion", 1},
                                              {"task", "meeting-titles"}};
    profile.invalidCommandMessage = "Use --doctor or --suggest.";
    profile.unsupportedOsMessage = "Apple meeting titles require macOS 26 or newer.";
    // Each row gives a case name, the simulated model state as JSON, and the code and message
    // expected; an unrecognised availability such as somethingNew falls to unknown_unavailability,
    // and supported locales without English give unsupported_language.
    profile.unavailable = {
        {"DeviceNotEligible", R"({"availability":"deviceNotEligible"})", "device_not_eligible",
         "This Mac does not support the Apple on-device model."},
        {"AppleIntelligenceNotEnabled", R"({"availability":"appleIntelligenceNotEnabled"})",
         "apple_intelligence_not_enabled", "Apple Intelligence is not enabled."},
        {"ModelNotReady", R"({"availability":"modelNotReady"})", "model_not_ready",
         "The Apple on-device model is not ready. Check Apple Intelligence in System Settings, then retry."},
        {"AnotherReason", R"({"availability":"somethingNew"})", "unknown_unavailability",
         "The Apple on-device model is unavailable. Retry later."},
        {"EnglishUnsupported", R"({"supportedLocales":["fr-FR"]})", "unsupported_language",
         "The installed Apple model does not support English titles."},
    };
    profile.rejected = {"invalid_input", rejectedMessage, true};
    profile.failureMessage = failureMessage;
    profile.detailedFailureCodes = false;
    // The doctor line's keys appear in sorted order, with durationMs 0 and modelVersion null on
    // the simulated Mac; the middle piece uses the x delimiter because the OS version text
    // contains `)"`, which would end a plain raw string.
    profile.doctorLine =
        R"({"durationMs":0,"maximumRequestBytes":4000,"maximumResponseTokens":256,"modelVersion":null,)"
        R"x("osVersion":"Version 26.1 (Build 25B78)","processingLocation":"on-device",)x"
        R"("promptVersion":"meeting-titles-v1","providerId":"apple-foundation-models","schemaVersion":1,)"
        R"("status":"available","task":"meeting-titles"})";
    return profile;
}

// Runs every FrameBehaviour test once with this profile, named through profileName.
INSTANTIATE_TEST_SUITE_P(Titles, FrameBehaviour, ::testing::Values(profile()), analysis::testing::profileName);

TEST(TitlesBundle, CarriesNameExecutableVersionAndIdentifier) {
    // The executable name and the display name the bundle is expected to carry.
    analysis::testing::expectBundle("tarnel-meeting-titles", "Tarnel Meeting Titles");
}

}  // namespace
}  // namespace titles::testing
