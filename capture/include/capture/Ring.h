#pragma once
// The single-producer single-consumer ring between Core Audio's I/O thread (the
// producer, through Ring::push) and the main thread (the consumer).
//
// Consumer contract: load writeIndex with acquire ordering; while it differs from
// readIndex, use slot readIndex % slotCount in place (never write it), then store
// readIndex + 1 with release ordering.

#include <array>
#include <atomic>
#include <cstdint>

#include <coreaudio/CoreAudioTypes.h>
#include <coremedia/CMTime.h>

#include <capture/Packet.h>

namespace capture {

struct Ring {
    static constexpr std::uint32_t slotCount = 128;

    // Values of the error word. Ring::push sets one only while the word is 0; the I/O
    // procedure stores 2 or 4 over whatever it holds.
    static constexpr std::int32_t noError = 0;
    static constexpr std::int32_t overflowError = 1;   // the ring was full
    static constexpr std::int32_t malformedError = 2;  // a malformed buffer list, or a format change
    static constexpr std::int32_t clockError = 4;      // time stamps unusable as host-clock times

    std::array<Packet, slotCount> slots{};
    std::atomic<std::uint64_t> writeIndex{0};  // packets published (producer, release)
    std::atomic<std::uint64_t> readIndex{0};   // packets consumed (consumer, release)
    std::atomic<std::int32_t> error{noError};
    std::uint32_t bytesPerSample = 0;  // the tap format's bits per channel / 8
    std::uint32_t channels = 0;        // the tap format's channel count

    // Publishes the buffers as one packet, or sets the error word. Real-time safe:
    // no allocation, lock, system call or exception.
    void push(const AudioBufferList* buffers, CMTime sourceStamp, CMTime receiptStamp) noexcept;

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert(std::atomic<std::int32_t>::is_always_lock_free);
};

}  // namespace capture
