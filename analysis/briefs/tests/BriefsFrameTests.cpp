// The frame's behaviour as the briefs program sets it (codes only, on every
// line), and its bundle.

#include <frame/testing/FrameBehaviourTests.h>

#include "BriefsTwin.h"

namespace briefs::testing {
namespace {

using analysis::testing::FrameBehaviour;
using analysis::testing::ProgramProfile;

// The frame-wide behaviour this program must show: codes without messages on every line, and the
// envelope keys. Unavailability includes an unknown reason mapping to unknown_unavailability, and
// a supported-locale list without English mapping to unsupported_language.
ProgramProfile profile() {
    ProgramProfile profile;
    profile.name = "Briefs";
    profile.program = "tarnel-meeting-briefs";
    profile.runOption = "--generate";
    profile.request = briefsRequest("extract", meetingJson);
    profile.completingAnswer = oneFact;
    // providerId and processingLocation are the frame's keys; task and model come from the
    // program's extraEnvelopeKeys.
    profile.envelope = foundation::JsonObject{{"providerId", "apple-foundation-models"},
                                              {"processingLocation", "on-device"},
                                              {"schemaVersion", 1},
                                              {"task", "meeting-briefs"},
                                              {"model", "system-language-model"}};
    profile.invalidCommandMessage = std::nullopt;
    profile.unsupportedOsMessage = std::nullopt;
    profile.unavailable = {
        {"DeviceNotEligible", R"({"availability":"deviceNotEligible"})", "device_not_eligible", std::nullopt},
        {"AppleIntelligenceNotEnabled", R"({"availability":"appleIntelligenceNotEnabled"})",
         "apple_intelligence_not_enabled", std::nullopt},
        {"ModelNotReady", R"({"availability":"modelNotReady"})", "model_not_ready", std::nullopt},
        {"AnotherReason", R"({"availability":"somethingNew"})", "unknown_unavailability", std::nullopt},
        {"EnglishUnsupported", R"({"supportedLocales":["fr-FR"]})", "unsupported_language", std::nullopt},
    };
    profile.rejected = {"invalid_input", std::nullopt, false};
    profile.failureMessage = std::nullopt;
    profile.detailedFailureCodes = true;
    // The keys are listed in alphabetical order. durationMs is 0 and modelVersion null, and the
    // limits match the request constants (4096, 1500, 768).
    profile.doctorLine =
        R"({"contextWindowTokens":4096,"durationMs":0,"maximumPromptBytes":1500,"maximumResponseTokens":768,)"
        R"("model":"system-language-model","modelVersion":null,"processingLocation":"on-device",)"
        R"("promptVersion":"apple-meeting-brief-v1","providerId":"apple-foundation-models","schemaVersion":1,)"
        R"("status":"available","task":"meeting-briefs"})";
    return profile;
}

// Runs the shared frame suite once, with this program's profile.
INSTANTIATE_TEST_SUITE_P(Briefs, FrameBehaviour, ::testing::Values(profile()), analysis::testing::profileName);

// Checks the packaged bundle's display name and executable name against these values.
TEST(BriefsBundle, CarriesNameExecutableVersionAndIdentifier) {
    analysis::testing::expectBundle("tarnel-meeting-briefs", "Tarnel Meeting Briefs");
}

}  // namespace
}  // namespace briefs::testing
