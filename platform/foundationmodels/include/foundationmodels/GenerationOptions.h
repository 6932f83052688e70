#pragma once
// Options of one model response: sampling, temperature and the response bound.

#include <optional>
#include <string_view>

namespace foundationmodels {

struct GenerationOptions {
    enum class SamplingMode { greedy };
    // The initialiser the options were made with: `sampling` exists on every
    // system, `samplingMode` from macOS 27.
    enum class Initializer { sampling, samplingMode };

    std::optional<SamplingMode> sampling;
    std::optional<double> temperature;
    std::optional<int> maximumResponseTokens;
    Initializer initializer = Initializer::sampling;

    // GenerationOptions(sampling:temperature:maximumResponseTokens:)
    static GenerationOptions withSampling(std::optional<SamplingMode> sampling, std::optional<double> temperature,
                                          std::optional<int> maximumResponseTokens) {
        return {sampling, temperature, maximumResponseTokens, Initializer::sampling};
    }
    // GenerationOptions(samplingMode:temperature:maximumResponseTokens:), macOS 27 and later.
    static GenerationOptions withSamplingMode(std::optional<SamplingMode> samplingMode,
                                              std::optional<double> temperature,
                                              std::optional<int> maximumResponseTokens) {
        return {samplingMode, temperature, maximumResponseTokens, Initializer::samplingMode};
    }

    friend bool operator==(const GenerationOptions&, const GenerationOptions&) = default;
};

constexpr std::string_view initializerName(GenerationOptions::Initializer initializer) {
    return initializer == GenerationOptions::Initializer::samplingMode ? "samplingMode" : "sampling";
}

}  // namespace foundationmodels
