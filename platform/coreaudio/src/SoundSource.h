#pragma once
// What a simulated process plays: silence, a sine tone or an audio file, rendered as
// stereo at any device rate. Every source is positioned by the device's sample time:
// a tone's phase is continuous across cycles, and a file starts when the device starts.

#include <cstdint>
#include <memory>
#include <vector>

#include "CoreAudioState.h"

namespace coreaudio {

class SoundSource {
public:
    // Loads a file source with libsndfile; throws std::runtime_error when it cannot.
    static std::shared_ptr<const SoundSource> make(const PlaySpec& spec);

    // Adds frames [firstFrame, firstFrame + frames) of this source, rendered at
    // `rate`, to the two channels.
    void addTo(double* left, double* right, std::uint64_t firstFrame, std::uint32_t frames, double rate) const;

    const PlaySpec& spec() const { return spec_; }

private:
    explicit SoundSource(PlaySpec spec) : spec_(std::move(spec)) {}

    PlaySpec spec_;
    double fileRate_ = 0;
    std::vector<float> fileFrames_;  // interleaved stereo
};

using SourceList = std::vector<std::shared_ptr<const SoundSource>>;

}  // namespace coreaudio
