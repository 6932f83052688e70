/*
 * Adds one Core Audio buffer list to a single-producer ring that the run loop drains. The producer
 * copies the packet into the next slot and then publishes it with a release store of writeIndex.
 * The consumer reads the slot and frees it by advancing readIndex. The error word is sticky: once
 * it is set, as overflow when the ring is full or as malformed when the buffers do not fit the
 * expected layout, every later push returns at once, and the main thread reports the error through
 * checkError.
 */
#include <capture/Ring.h>

#include <cstring>

namespace capture {

void Ring::push(const AudioBufferList* buffers, CMTime sourceStamp, CMTime receiptStamp) noexcept {
    // A null or empty list is ignored and sets no error.
    if (buffers == nullptr || buffers->mNumberBuffers == 0) return;
    // The producer is the only writer of writeIndex and, while the word is 0, of the error word.
    if (error.load(std::memory_order_relaxed) != noError) return;
    const std::uint64_t write = writeIndex.load(std::memory_order_relaxed);
    // The unsigned difference is the number of unread packets; with a slotCount of 128, write 130
    // and read 2 give 128, which means full.
    if (write - readIndex.load(std::memory_order_acquire) >= slotCount) {
        error.store(overflowError, std::memory_order_release);
        return;
    }
    const std::uint64_t bytes = bytesPerSample;
    // A zero sample size would make the frame size zero, and the remainder check in place would
    // then divide by zero.
    if (buffers->mNumberBuffers > Packet::maxBuffers || bytes == 0) {
        error.store(malformedError, std::memory_order_release);
        return;
    }

    // This slot is free, because the check above proved that the consumer is fewer than slotCount
    // packets behind.
    Packet& slot = slots[write % slotCount];
    // Checks one buffer against the room left from `offset` and copies it there;
    // false when it is malformed.
    const auto place = [&](const AudioBuffer& buffer, std::uint32_t offset, std::uint64_t& frames) {
        // For 4-byte samples and 2 channels a frame is 8 bytes, so a 1024-byte buffer yields 128
        // frames.
        const std::uint64_t frameBytes = bytes * buffer.mNumberChannels;
        if (buffer.mNumberChannels < 1 || buffer.mNumberChannels > channels) return false;
        // Comparing against capacity - offset instead of offset + size keeps the check from
        // wrapping.
        if (buffer.mDataByteSize > Packet::capacity - offset || buffer.mDataByteSize % frameBytes != 0) return false;
        if (buffer.mData == nullptr && buffer.mDataByteSize != 0) return false;
        frames = buffer.mDataByteSize / frameBytes;
        if (buffer.mDataByteSize != 0) std::memcpy(slot.data.data() + offset, buffer.mData, buffer.mDataByteSize);
        return true;
    };

    // AudioBufferList declares one buffer; a longer list continues in memory behind it.
    const AudioBuffer* list = buffers->mBuffers;
    std::uint64_t frames = 0;
    if (!place(list[0], 0, frames)) {
        error.store(malformedError, std::memory_order_release);
        return;
    }
    std::uint32_t channelSum = list[0].mNumberChannels;
    // The second buffer is copied right behind the first, so a planar pair sits contiguously in
    // the slot.
    const std::uint32_t secondOffset = list[0].mDataByteSize;
    if (buffers->mNumberBuffers == 2) {
        std::uint64_t secondFrames = 0;
        // Planar buffers must carry the same number of frames, one per channel.
        if (!place(list[1], secondOffset, secondFrames) || secondFrames != frames) {
            error.store(malformedError, std::memory_order_release);
            return;
        }
        channelSum += list[1].mNumberChannels;
    }
    // Two mono buffers or one stereo buffer sum to the ring's channel count; any other mix is
    // malformed.
    if (channelSum != channels) {
        error.store(malformedError, std::memory_order_release);
        return;
    }
    // An empty packet is dropped without publishing a slot.
    if (frames == 0) return;

    slot.bufferOffset = {0, buffers->mNumberBuffers == 2 ? secondOffset : 0};
    slot.bufferChannels = {list[0].mNumberChannels, buffers->mNumberBuffers == 2 ? list[1].mNumberChannels : 0};
    slot.bufferCount = buffers->mNumberBuffers;
    slot.frames = static_cast<std::uint32_t>(frames);
    slot.sourceStamp = sourceStamp;
    slot.receiptStamp = receiptStamp;
    // This must come last, since the release store is what makes the slot's contents visible to
    // the consumer.
    writeIndex.store(write + 1, std::memory_order_release);
}

}  // namespace capture
