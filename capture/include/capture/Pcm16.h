#pragma once
// A packet's audio as the record stream carries it: interleaved PCM16 little-endian.

#include <cstdint>
#include <vector>

#include <coreaudio/CoreAudioTypes.h>

#include <capture/Packet.h>

namespace capture {

// The packet's frames from `trimFrames` on, decoded under `format` (its buffers'
// channels interleaved in buffer order), as PCM16 little-endian bytes. `peak` gets
// the largest absolute retained sample after clamping to [-1, 1] (0 when nothing is
// retained). Fails when trimFrames exceeds the packet's frames.
std::vector<std::uint8_t> pcm16(const Packet& packet, const AudioStreamBasicDescription& format, double& peak,
                                std::uint32_t trimFrames);

// The same into `bytes`, whose room is reused from chunk to chunk. Float32 packets
// (the converter's chunks) take a path without branches and with the same result.
void pcm16Into(const Packet& packet, const AudioStreamBasicDescription& format, double& peak,
               std::uint32_t trimFrames, std::vector<std::uint8_t>& bytes);

}  // namespace capture
