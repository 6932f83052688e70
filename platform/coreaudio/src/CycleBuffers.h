#pragma once
// The input buffers of one I/O cycle: storage laid out as a stream format says
// (interleaved in one buffer, or one buffer per channel) behind an AudioBufferList,
// filled from a stereo mix.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CoreAudioState.h"

namespace coreaudio {

class CycleBuffers {
public:
    // Allocates room for `frames` frames of `format` (not on the real-time path).
    void configure(const StreamFormat& format, std::uint32_t frames);

    // Writes the mix into the buffers: channel 0 gets the left, channel 1 the right,
    // a single channel their average and further channels silence. Integer samples
    // are the value scaled by 2^(bits-1), rounded and clamped.
    void fill(const double* left, const double* right, std::uint32_t frames);

    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(listStorage_.data()); }

private:
    StreamFormat format_;
    std::vector<std::byte> data_;
    std::vector<std::max_align_t> listStorage_;
};

}  // namespace coreaudio
