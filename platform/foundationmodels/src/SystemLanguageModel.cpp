/*
 * Maps unavailable reasons to names and back, and forwards availability and locale questions to a
 * backend. A model built without a backend gets the simulated one. A reason given by name keeps
 * its text even when it maps to other, so a reason this code does not know can still be reported.
 */
#include <foundationmodels/SystemLanguageModel.h>

#include <foundationmodels/LanguageModelBackend.h>

namespace foundationmodels {

namespace {
using Reason = SystemLanguageModel::Availability::UnavailableReason;
// UnavailableReason::other has no entry in this table.
constexpr CaseNameTable<Reason, 3> reasonNames = {
    {Reason::deviceNotEligible, "deviceNotEligible"},
    {Reason::appleIntelligenceNotEnabled, "appleIntelligenceNotEnabled"},
    {Reason::modelNotReady, "modelNotReady"},
};
}  // namespace

SystemLanguageModel::Availability SystemLanguageModel::Availability::unavailable(UnavailableReason reason) {
    return {false, reason, std::string(nameOf(reason))};
}

// An unknown name such as "downloading" yields reason other, with reasonName still "downloading".
SystemLanguageModel::Availability SystemLanguageModel::Availability::unavailable(std::string_view reasonName) {
    return {false, reasonNamed(reasonName).value_or(UnavailableReason::other), std::string(reasonName)};
}

std::optional<Reason> SystemLanguageModel::Availability::reasonNamed(std::string_view name) {
    return caseNamed(reasonNames, name);
}

std::string_view SystemLanguageModel::Availability::nameOf(UnavailableReason reason) {
    return foundationmodels::nameOf(reasonNames, reason);
}

SystemLanguageModel::SystemLanguageModel(UseCase useCase, Guardrails guardrails,
                                         std::shared_ptr<LanguageModelBackend> backend)
    : useCase_(useCase), guardrails_(guardrails), backend_(backend ? std::move(backend) : simulatedLanguageModel()) {}

// This asks the backend on every call and caches nothing, so state changes show at once.
SystemLanguageModel::Availability SystemLanguageModel::availability() const { return backend_->availability(); }

bool SystemLanguageModel::supportsLocale(std::string_view localeIdentifier) const {
    return backend_->supportsLocale(localeIdentifier);
}

}  // namespace foundationmodels
