#include <foundationmodels/SystemLanguageModel.h>

#include <foundationmodels/LanguageModelBackend.h>

#include "CaseNames.h"

namespace foundationmodels {

namespace {
using Reason = SystemLanguageModel::Availability::UnavailableReason;
constexpr std::pair<Reason, std::string_view> reasonNames[] = {
    {Reason::deviceNotEligible, "deviceNotEligible"},
    {Reason::appleIntelligenceNotEnabled, "appleIntelligenceNotEnabled"},
    {Reason::modelNotReady, "modelNotReady"},
};

using ErrorCase = SystemLanguageModel::Error::Case;
constexpr std::pair<ErrorCase, std::string_view> errorCaseNames[] = {
    {ErrorCase::assetsUnavailable, "assetsUnavailable"},
};
}  // namespace

SystemLanguageModel::Availability SystemLanguageModel::Availability::unavailable(UnavailableReason reason) {
    return {false, reason, std::string(nameOf(reason))};
}

SystemLanguageModel::Availability SystemLanguageModel::Availability::unavailable(std::string_view reasonName) {
    return {false, reasonNamed(reasonName).value_or(UnavailableReason::other), std::string(reasonName)};
}

std::optional<Reason> SystemLanguageModel::Availability::reasonNamed(std::string_view name) {
    return detail::caseNamed(reasonNames, name);
}

std::string_view SystemLanguageModel::Availability::nameOf(UnavailableReason reason) {
    return detail::nameOf(reasonNames, reason);
}

SystemLanguageModel::Error::Error(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase), caseName_(nameOf(errorCase)) {}

SystemLanguageModel::Error::Error(std::string_view caseName, const std::string& description)
    : std::runtime_error(description), case_(caseNamed(caseName).value_or(Case::other)), caseName_(caseName) {}

std::optional<SystemLanguageModel::Error::Case> SystemLanguageModel::Error::caseNamed(std::string_view name) {
    return detail::caseNamed(errorCaseNames, name);
}

std::string_view SystemLanguageModel::Error::nameOf(Case errorCase) {
    return detail::nameOf(errorCaseNames, errorCase);
}

SystemLanguageModel::SystemLanguageModel(UseCase useCase, Guardrails guardrails,
                                         std::shared_ptr<LanguageModelBackend> backend)
    : useCase_(useCase), guardrails_(guardrails), backend_(backend ? std::move(backend) : simulatedLanguageModel()) {}

SystemLanguageModel::Availability SystemLanguageModel::availability() const { return backend_->availability(); }

bool SystemLanguageModel::supportsLocale(std::string_view localeIdentifier) const {
    return backend_->supportsLocale(localeIdentifier);
}

}  // namespace foundationmodels
