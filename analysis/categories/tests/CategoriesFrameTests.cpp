// The frame's behaviour as the categories program sets it, and its bundle.

#include <frame/testing/FrameBehaviourTests.h>

#include "CategoriesTwin.h"

namespace categories::testing {
namespace {

using analysis::testing::FrameBehaviour;
using analysis::testing::ProgramProfile;

// Builds the single profile that the shared FrameBehaviour suite runs against. Each field sets
// what the frame's generic tests send or expect for this program: the run option, a request whose
// scripted answer completes, the fixed messages and the envelope.
ProgramProfile profile() {
    ProgramProfile profile;
    profile.name = "Categories";
    profile.program = "tarnel-meeting-categories";
    profile.runOption = "--classify";
    profile.request = categoriesRequest(twoSegments);
    profile.completingAnswer = categoryAnswer("planning", R"(["p1"])");
    // The envelope keys expected on every line this program writes.
    profile.envelope = foundation::JsonObject{
        {"providerId", "apple-foundation-models"}, {"processingLocation", "on-device"}, {"schemaVersion", 1}};
    profile.invalidCommandMessage = "Use --doctor or --classify.";
    profile.unsupportedOsMessage = "Apple meeting categories require macOS 26 or newer.";
    // Each entry gives a case name, the JSON the simulated Mac reports, the expected failure code
    // and the message shown. The last entry reports only fr-FR as a supported locale, so the
    // failure comes from the missing English support, not from an availability reason.
    profile.unavailable = {
        {"DeviceNotEligible", R"({"availability":"deviceNotEligible"})", "device_not_eligible",
         "This Mac does not support the Apple on-device model."},
        {"AppleIntelligenceNotEnabled", R"({"availability":"appleIntelligenceNotEnabled"})",
         "apple_intelligence_not_enabled",
         "Apple Intelligence is not enabled. Recording and existing brief providers remain available."},
        {"ModelNotReady", R"({"availability":"modelNotReady"})", "model_not_ready",
         "The Apple on-device model is not ready. Check Apple Intelligence in System Settings, then retry."},
        {"AnotherReason", R"({"availability":"somethingNew"})", "unknown_unavailability",
         "The Apple on-device model is unavailable. Retry later."},
        {"EnglishUnsupported", R"({"supportedLocales":["fr-FR"]})", "unsupported_language",
         "The installed Apple model does not support English."},
    };
    // A rejected request is expected to fail with invalid_request and the same failure message the
    // model failures use.
    profile.rejected = {"invalid_request", failureMessage, true};
    profile.failureMessage = failureMessage;
    profile.detailedFailureCodes = true;
    // The doctor line is matched exactly, with keys in alphabetical order. The osVersion piece
    // uses the delimiter x because its text contains `)"` after 25B78, which would end a plain raw
    // string. The 4000 request bytes match the bound the request rule tests assert, and the 256
    // tokens match the limit in the model call test.
    profile.doctorLine =
        R"({"durationMs":0,"maximumRequestBytes":4000,"maximumResponseTokens":256,"modelVersion":null,)"
        R"x("osVersion":"Version 26.1 (Build 25B78)","processingLocation":"on-device",)x"
        R"("promptVersion":"meeting-categories-v1","providerId":"apple-foundation-models","schemaVersion":1,)"
        R"("status":"available"})";
    return profile;
}

// A single instantiation with the one profile; profileName supplies the test name suffix.
INSTANTIATE_TEST_SUITE_P(Categories, FrameBehaviour, ::testing::Values(profile()), analysis::testing::profileName);

// Checks the bundle's executable name and display name through the shared helper.
TEST(CategoriesBundle, CarriesNameExecutableVersionAndIdentifier) {
    analysis::testing::expectBundle("tarnel-meeting-categories", "Tarnel Meeting Categories");
}

}  // namespace
}  // namespace categories::testing
