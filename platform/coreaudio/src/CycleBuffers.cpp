/*
 * Lays out one cycle's input storage for a stream format and converts a stereo mix of doubles into
 * it. configure must run first: it sizes the byte storage and builds an AudioBufferList in place,
 * with buffers that point into that storage. fill then writes samples through the same layout and
 * resets every buffer's byte size to the frames written, which must not exceed the frames
 * configured.
 */
#include "CycleBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace coreaudio {
namespace {

void writeSample(std::byte* out, double value, SampleFormat format) {
    switch (format) {
        case SampleFormat::Float32: {
            const float sample = static_cast<float>(value);
            std::memcpy(out, &sample, 4);
            return;
        }
        case SampleFormat::Float64:
            std::memcpy(out, &value, 8);
            return;
        case SampleFormat::Int16:
        case SampleFormat::Int24:
        case SampleFormat::Int32: {
            const int bits = format == SampleFormat::Int16 ? 16 : format == SampleFormat::Int24 ? 24 : 32;
            const double full = std::ldexp(1.0, bits - 1);
            // Example for Int16: full is 32768, so 0.5 becomes 16384, 1.0 rounds to 32768 and is
            // clamped to 32767, and -1.0 stays -32768. Mix values outside [-1, 1) clip instead of
            // wrapping.
            const double scaled = std::clamp(std::nearbyint(value * full), -full, full - 1);
            const std::int64_t sample = static_cast<std::int64_t>(scaled);
            for (int byte = 0; byte < bits / 8; ++byte) {
                // Writes the two's-complement value little-endian, one byte per step. Int24 keeps
                // the low three bytes of the 64-bit value, so negative samples keep their sign
                // bits.
                out[byte] = static_cast<std::byte>((static_cast<std::uint64_t>(sample) >> (8 * byte)) & 0xFF);
            }
            return;
        }
    }
}

}  // namespace

void CycleBuffers::configure(const StreamFormat& format, std::uint32_t frames) {
    format_ = format;
    const std::size_t bytesPerSample = format.bytesPerSample();
    data_.assign(static_cast<std::size_t>(frames) * format.channels * bytesPerSample, std::byte{0});
    const std::uint32_t buffers = format.interleaved ? 1 : format.channels;
    // AudioBufferList declares a fixed-size buffer array, so the size is the header up to mBuffers
    // plus one AudioBuffer per buffer. Rounding up to whole max_align_t units keeps the list
    // suitably aligned for the placement new below.
    const std::size_t listBytes = offsetof(AudioBufferList, mBuffers) + buffers * sizeof(AudioBuffer);
    listStorage_.assign((listBytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
    AudioBufferList* bufferList = new (listStorage_.data()) AudioBufferList{};
    bufferList->mNumberBuffers = buffers;
    // Example: 512 frames of non-interleaved stereo float32 take 4096 bytes, split into two
    // 2048-byte buffers, one per channel.
    const std::size_t bytesPerBuffer = data_.size() / buffers;
    for (std::uint32_t i = 0; i < buffers; ++i) {
        AudioBuffer* buffer = new (&bufferList->mBuffers[i]) AudioBuffer{};
        buffer->mNumberChannels = format.interleaved ? format.channels : 1;
        buffer->mDataByteSize = static_cast<UInt32>(bytesPerBuffer);
        buffer->mData = data_.data() + i * bytesPerBuffer;
    }
}

void CycleBuffers::fill(const double* left, const double* right, std::uint32_t frames) {
    const std::size_t bytesPerSample = format_.bytesPerSample();
    const std::uint32_t channels = format_.channels;
    AudioBufferList* bufferList = list();
    for (std::uint32_t c = 0; c < channels; ++c) {
        std::byte* base;
        std::size_t stride;
        if (format_.interleaved) {
            // Interleaved samples of channel c start c samples into the single buffer and step
            // over a whole frame; planar samples are contiguous in their own buffer.
            base = data_.data() + c * bytesPerSample;
            stride = bytesPerSample * channels;
        } else {
            base = static_cast<std::byte*>(bufferList->mBuffers[c].mData);
            stride = bytesPerSample;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double value = channels == 1 ? (left[i] + right[i]) / 2 : c == 0 ? left[i] : c == 1 ? right[i] : 0.0;
            writeSample(base + i * stride, value, format_.sampleFormat);
        }
    }
    // The byte size counts only the frames just written, so a shorter fill reports less than the
    // configured capacity.
    const std::size_t bytesPerBuffer = static_cast<std::size_t>(frames) * bytesPerSample *
                                       (format_.interleaved ? channels : 1);
    for (std::uint32_t i = 0; i < bufferList->mNumberBuffers; ++i) {
        bufferList->mBuffers[i].mDataByteSize = static_cast<UInt32>(bytesPerBuffer);
    }
}

}  // namespace coreaudio
