#pragma once
// One slot of captured audio: the bytes of one I/O callback's buffers with their
// layout and the two host-clock stamps. The converter reuses the type for the
// chunks it hands on.

#include <array>
#include <cstddef>
#include <cstdint>

#include <coremedia/CMTime.h>

namespace capture {

struct Packet {
    static constexpr std::size_t capacity = 65536;  // bytes of data
    static constexpr std::size_t maxBuffers = 2;

    // The buffers placed one after another (aligned for float and double samples).
    alignas(16) std::array<std::uint8_t, capacity> data{};
    std::array<std::uint32_t, maxBuffers> bufferOffset{};    // byte offset of each buffer inside data
    std::array<std::uint32_t, maxBuffers> bufferChannels{};  // channels of each buffer
    std::uint32_t bufferCount = 0;                           // 1 interleaved, 2 one buffer per channel
    std::uint32_t frames = 0;                                // frames in every buffer
    CMTime sourceStamp{};   // host-clock time of the first frame (invalid when fresh)
    CMTime receiptStamp{};  // host-clock time at which the I/O procedure ran
};

}  // namespace capture
