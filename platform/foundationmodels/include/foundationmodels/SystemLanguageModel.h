#pragma once
// The system's on-device language model: its availability, the locales it
// supports, and the backend that answers its sessions.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <foundationmodels/NamedCaseError.h>

namespace foundationmodels {

class LanguageModelBackend;

enum class SystemModelErrorCase { assetsUnavailable, other };

inline constexpr CaseNameTable<SystemModelErrorCase, 1> systemModelErrorCaseNames = {
    {SystemModelErrorCase::assetsUnavailable, "assetsUnavailable"},
};

class SystemLanguageModel {
public:
    enum class UseCase { general };
    enum class Guardrails { default_ };

    struct Availability {
        enum class UnavailableReason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };

        bool isAvailable = true;
        UnavailableReason reason = UnavailableReason::other;  // when unavailable
        std::string reasonName;                              // the reason's name, also for `other`

        static Availability available() { return {}; }
        static Availability unavailable(UnavailableReason reason);
        // The reason of that name, or `other` keeping the name.
        static Availability unavailable(std::string_view reasonName);

        static std::optional<UnavailableReason> reasonNamed(std::string_view name);
        static std::string_view nameOf(UnavailableReason reason);
    };

    // Errors of the system model from macOS 27.
    class Error : public NamedCaseError<SystemModelErrorCase, systemModelErrorCaseNames> {
    public:
        using NamedCaseError::NamedCaseError;
    };

    // The model of this Mac (the simulated Mac's), or one answered by `backend`.
    SystemLanguageModel(UseCase useCase, Guardrails guardrails,
                        std::shared_ptr<LanguageModelBackend> backend = nullptr);

    Availability availability() const;
    // True when the model serves the locale with this identifier ("en-US").
    bool supportsLocale(std::string_view localeIdentifier) const;

    UseCase useCase() const { return useCase_; }
    Guardrails guardrails() const { return guardrails_; }
    LanguageModelBackend& backend() const { return *backend_; }

private:
    UseCase useCase_;
    Guardrails guardrails_;
    std::shared_ptr<LanguageModelBackend> backend_;
};

}  // namespace foundationmodels
