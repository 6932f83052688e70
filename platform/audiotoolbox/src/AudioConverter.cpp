// The audio converter over libsoxr (see AudioConverter.h for what it promises).

#include <audiotoolbox/AudioConverter.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <soxr.h>

#include <simulator/SimulatedMac.h>
#include <simulator/StateObject.h>

// Holds the converter's state. Frames come from the input procedure and go to the resampler or, at
// equal rates, straight to the caller; anything not taken at once waits in pending. inputFrames
// and outputFrames count both ends since New or Reset, and the end-of-stream flush uses them to
// reach the exact output length.
struct OpaqueAudioConverter {
    AudioStreamBasicDescription input{};
    AudioStreamBasicDescription output{};
    UInt32 channels = 0;
    // Only createResampler reads this, so a change made after the first fill waits for the next
    // Reset. Medium maps to SOXR_MQ.
    UInt32 quality = kAudioConverterQuality_Medium;
    bool resamples = false;  // the rates differ

    soxr_t resampler = nullptr;  // created at the first fill after New or Reset
    // Input handed over by the input procedure and not yet taken by the resampler
    // (or, at equal rates, not yet copied out), from `pendingFrom` on.
    std::vector<float> pending;
    // This is an offset into pending counted in samples, not frames: with two channels, 3 frames
    // consumed is 6.
    std::size_t pendingFrom = 0;  // in samples
    // Counts the frames accepted from the input procedure. outputLength turns this total into the
    // exact frame count the flush must reach.
    std::uint64_t inputFrames = 0;
    std::uint64_t outputFrames = 0;
    bool endOfInput = false;  // the input procedure reported the end of the stream
    bool drained = false;     // ... and the whole tail has been handed out
};

namespace {

// The status the simulated Mac names for `call`, or nullopt when the call should work.
std::optional<OSStatus> injectedFailure(std::string_view call) {
    const auto state = simulator::readState("audiotoolbox");
    if (!state) return std::nullopt;
    const simulator::StateObject root("audiotoolbox", *state);
    root.allowOnlyKeys({"failures"});
    const auto failures = root.optionalObject("failures");
    if (!failures) return std::nullopt;
    failures->allowOnlyKeys({"new", "setQuality", "setPrimeMethod", "fill", "reset"});
    const auto status = failures->optionalInteger(call);
    // A status of 0 means no failure, the same as an absent key. Other values must fit OSStatus:
    // 1718449215 is kept, 4294967296 is refused.
    if (!status || *status == 0) return std::nullopt;
    if (*status < std::numeric_limits<OSStatus>::min() || *status > std::numeric_limits<OSStatus>::max())
        failures->fail(call, "must be a 32-bit status");
    return static_cast<OSStatus>(*status);
}

bool isInterleavedFloat32(const AudioStreamBasicDescription& format) {
    // Of these five flags only Float and Packed may be set, so big-endian, integer or
    // non-interleaved layouts fail; flag bits outside the mask are ignored. Stereo needs
    // mBytesPerFrame and mBytesPerPacket of 8.
    constexpr AudioFormatFlags layoutFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian |
                                             kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                                             kAudioFormatFlagIsNonInterleaved;
    return format.mFormatID == kAudioFormatLinearPCM &&
           (format.mFormatFlags & layoutFlags) == (kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked) &&
           format.mBitsPerChannel == 32 && format.mChannelsPerFrame >= 1 && format.mFramesPerPacket == 1 &&
           format.mBytesPerFrame == 4 * format.mChannelsPerFrame && format.mBytesPerPacket == format.mBytesPerFrame &&
           std::isfinite(format.mSampleRate) && format.mSampleRate > 0;
}

// Thresholds pick a libsoxr recipe: 0x7F gives VHQ, 0x60 to 0x7E gives HQ, 0x40 to 0x5F gives MQ,
// 0x20 to 0x3F gives LQ, and anything lower gives QQ.
unsigned soxrRecipe(UInt32 quality) {
    if (quality >= kAudioConverterQuality_Max) return SOXR_VHQ;
    if (quality >= kAudioConverterQuality_High) return SOXR_HQ;
    if (quality >= kAudioConverterQuality_Medium) return SOXR_MQ;
    if (quality >= kAudioConverterQuality_Low) return SOXR_LQ;
    return SOXR_QQ;
}

// Both sides use interleaved float32, matching the packed buffers isInterleavedFloat32 admits. A
// soxr error or a null handle reports failure, which the fill turns into
// kAudioConverterErr_UnspecifiedError.
bool createResampler(OpaqueAudioConverter& converter) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(soxrRecipe(converter.quality), 0);
    soxr_error_t error = nullptr;
    converter.resampler = soxr_create(converter.input.mSampleRate, converter.output.mSampleRate, converter.channels,
                                      &error, &io, &quality, nullptr);
    return error == nullptr && converter.resampler != nullptr;
}

std::size_t pendingFrames(const OpaqueAudioConverter& converter) {
    // channels is at least 1, because New refuses zero-channel formats.
    return (converter.pending.size() - converter.pendingFrom) / converter.channels;
}

// The buffer is emptied only once it is fully consumed. Partial consumption just moves
// pendingFrom, so the remaining samples are not shifted on every call.
void dropConsumedPending(OpaqueAudioConverter& converter) {
    if (converter.pendingFrom == converter.pending.size()) {
        converter.pending.clear();
        converter.pendingFrom = 0;
    }
}

// The number of output frames that N input frames give in all.
std::uint64_t outputLength(const OpaqueAudioConverter& converter, std::uint64_t inputFrames) {
    // Rounds to the nearest frame: 4411 frames from 44100 Hz to 48000 Hz give 4801.088, so 4801.
    // One frame gives round(1.088) = 1.
    return static_cast<std::uint64_t>(
        std::llround(static_cast<double>(inputFrames) * converter.output.mSampleRate / converter.input.mSampleRate));
}

// Moves up to `room` frames of what the converter can already give into `out`,
// without asking for input. Returns the frames written; false in `ok` on a
// resampler failure.
std::size_t produce(OpaqueAudioConverter& converter, float* out, std::size_t room, bool& ok) {
    const std::size_t channels = converter.channels;
    // At equal rates pending frames are copied out unchanged. The stream is drained once the end
    // has been reported and nothing is left.
    if (!converter.resamples) {
        const std::size_t n = std::min(room, pendingFrames(converter));
        if (n > 0) std::memcpy(out, converter.pending.data() + converter.pendingFrom, n * channels * sizeof(float));
        converter.pendingFrom += n * channels;
        dropConsumedPending(converter);
        if (converter.endOfInput && pendingFrames(converter) == 0) converter.drained = true;
        converter.outputFrames += n;
        return n;
    }

    std::size_t written = 0;
    if (!converter.endOfInput) {
        // Filtered output of the input given so far, then more of the pending input.
        static const float none = 0;
        std::size_t taken = 0;
        std::size_t made = 0;
        const std::size_t available = pendingFrames(converter);
        // libsoxr treats a null input as the end of input and starts flushing. With nothing
        // pending, a pointer to one zero sample with length 0 asks only for output already
        // filtered.
        const float* from = available ? converter.pending.data() + converter.pendingFrom : &none;
        if (soxr_process(converter.resampler, from, available, &taken, out, room, &made) != nullptr) {
            ok = false;
            return 0;
        }
        converter.pendingFrom += taken * channels;
        dropConsumedPending(converter);
        converter.outputFrames += made;
        return made;
    }

    // End of stream: flush the tail, then make the total exactly outputLength().
    const std::uint64_t total = outputLength(converter, converter.inputFrames);
    while (written < room && !converter.drained) {
        // Input handed over before the end but not yet taken goes in first, so the flush comes
        // after all of it.
        if (pendingFrames(converter) > 0) {
            std::size_t taken = 0;
            std::size_t made = 0;
            if (soxr_process(converter.resampler, converter.pending.data() + converter.pendingFrom,
                             pendingFrames(converter), &taken, out + written * channels, room - written, &made) != nullptr) {
                ok = false;
                return written;
            }
            converter.pendingFrom += taken * channels;
            dropConsumedPending(converter);
            // Only what fits below total is counted. Frames beyond it are left in out, and later
            // writes overwrite them.
            made = static_cast<std::size_t>(std::min<std::uint64_t>(made, total - std::min(total, converter.outputFrames)));
            converter.outputFrames += made;
            written += made;
            // If neither side made progress, this call ends rather than looping.
            if (taken == 0 && made == 0) break;
            continue;
        }
        std::size_t made = 0;
        // A null input asks libsoxr to flush its filter tail.
        if (soxr_process(converter.resampler, nullptr, 0, nullptr, out + written * channels, room - written, &made) !=
            nullptr) {
            ok = false;
            return written;
        }
        const std::uint64_t left = total - std::min(total, converter.outputFrames);
        if (made == 0) {
            // The resampler's tail is out; pad with silence up to the exact length.
            const std::size_t pad = static_cast<std::size_t>(std::min<std::uint64_t>(left, room - written));
            std::fill_n(out + written * channels, pad * channels, 0.0f);
            converter.outputFrames += pad;
            written += pad;
            // Padding reaches total unless room runs out first; in that case the next call pads
            // the rest.
            if (converter.outputFrames >= total) converter.drained = true;
            continue;
        }
        // When libsoxr's tail is longer than what remains, the excess is cut. Once left is 0,
        // later flushes count nothing until libsoxr runs dry and the padding step sets drained.
        made = static_cast<std::size_t>(std::min<std::uint64_t>(made, left));
        converter.outputFrames += made;
        written += made;
    }
    return written;
}

}  // namespace

OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
                           const AudioStreamBasicDescription* inDestinationFormat, AudioConverterRef* outAudioConverter) {
    // The handle is cleared before the other checks, so every later failure leaves it null.
    if (outAudioConverter == nullptr) return kAudioConverterErr_ParameterError;
    *outAudioConverter = nullptr;
    if (inSourceFormat == nullptr || inDestinationFormat == nullptr) return kAudioConverterErr_ParameterError;
    // An injected failure is reported after the null checks and before the format checks, and
    // nothing is allocated.
    if (const auto status = injectedFailure("new")) return *status;
    if (!isInterleavedFloat32(*inSourceFormat) || !isInterleavedFloat32(*inDestinationFormat) ||
        inSourceFormat->mChannelsPerFrame != inDestinationFormat->mChannelsPerFrame)
        return kAudioConverterErr_FormatNotSupported;
    auto* converter = new OpaqueAudioConverter;
    converter->input = *inSourceFormat;
    converter->output = *inDestinationFormat;
    converter->channels = inSourceFormat->mChannelsPerFrame;
    // The comparison is exact. Equal rates never create a resampler and use the copy paths in
    // produce and the fill.
    converter->resamples = inSourceFormat->mSampleRate != inDestinationFormat->mSampleRate;
    *outAudioConverter = converter;
    return noErr;
}

OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter) {
    if (inAudioConverter == nullptr) return kAudioConverterErr_ParameterError;
    // A resampler exists only if a resampling fill has run since New or the last Reset.
    if (inAudioConverter->resampler != nullptr) soxr_delete(inAudioConverter->resampler);
    delete inAudioConverter;
    return noErr;
}

// Formats and quality survive Reset. The resampler is deleted so the next fill recreates it with
// the current quality, and the end-of-stream flags clear so input is accepted again.
OSStatus AudioConverterReset(AudioConverterRef inAudioConverter) {
    if (inAudioConverter == nullptr) return kAudioConverterErr_ParameterError;
    if (const auto status = injectedFailure("reset")) return *status;
    OpaqueAudioConverter& converter = *inAudioConverter;
    if (converter.resampler != nullptr) {
        soxr_delete(converter.resampler);
        converter.resampler = nullptr;
    }
    converter.pending.clear();
    converter.pendingFrom = 0;
    converter.inputFrames = 0;
    converter.outputFrames = 0;
    converter.endOfInput = false;
    converter.drained = false;
    return noErr;
}

OSStatus AudioConverterSetProperty(AudioConverterRef inAudioConverter, AudioConverterPropertyID inPropertyID,
                                   UInt32 inPropertyDataSize, const void* inPropertyData) {
    if (inAudioConverter == nullptr || inPropertyData == nullptr) return kAudioConverterErr_ParameterError;
    // Checks run in this order: null arguments, unknown property, injected failure, size, value.
    // An unknown ID is therefore refused without consulting the injected failures.
    if (inPropertyID != kAudioConverterSampleRateConverterQuality && inPropertyID != kAudioConverterPrimeMethod)
        return kAudioConverterErr_PropertyNotSupported;
    const bool quality = inPropertyID == kAudioConverterSampleRateConverterQuality;
    if (const auto status = injectedFailure(quality ? "setQuality" : "setPrimeMethod")) return *status;
    if (inPropertyDataSize != sizeof(UInt32)) return kAudioConverterErr_BadPropertySizeError;
    UInt32 value = 0;
    std::memcpy(&value, inPropertyData, sizeof value);
    if (quality) {
        if (value > kAudioConverterQuality_Max) return kAudioConverterErr_ParameterError;
        inAudioConverter->quality = value;
    } else if (value != kConverterPrimeMethod_Normal) {
        return kAudioConverterErr_ParameterError;
    }
    return noErr;
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef inAudioConverter,
                                         AudioConverterComplexInputDataProc inInputDataProc, void* inInputDataProcUserData,
                                         UInt32* ioOutputDataPacketSize, AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* /*outPacketDescription*/) {
    if (inAudioConverter == nullptr || inInputDataProc == nullptr || ioOutputDataPacketSize == nullptr ||
        outOutputData == nullptr)
        return kAudioConverterErr_ParameterError;
    // The count is zeroed before any early return, so a failed call reports no frames.
    const UInt32 requested = *ioOutputDataPacketSize;
    *ioOutputDataPacketSize = 0;
    if (const auto status = injectedFailure("fill")) return *status;
    OpaqueAudioConverter& converter = *inAudioConverter;
    AudioBuffer& target = outOutputData->mBuffers[0];
    if (outOutputData->mNumberBuffers != 1 || target.mData == nullptr) return kAudioConverterErr_ParameterError;
    if (target.mNumberChannels != converter.channels) return kAudioConverterErr_InvalidOutputSize;
    const std::size_t bytesPerFrame = converter.output.mBytesPerFrame;
    // room is the smaller of the requested frames and what the buffer holds. For example, 8192
    // requested with an 800-byte stereo buffer gives 100.
    const std::size_t room = std::min<std::size_t>(requested, target.mDataByteSize / bytesPerFrame);
    // The resampler is created lazily here, so it reads quality at this moment.
    if (converter.resamples && converter.resampler == nullptr && !createResampler(converter))
        return kAudioConverterErr_UnspecifiedError;

    auto* out = static_cast<float*>(target.mData);
    std::size_t produced = 0;
    OSStatus status = noErr;
    bool ok = true;
    while (produced < room) {
        // Remembered so the code can detect a produce step that neither took input nor gave
        // output.
        const std::size_t pendingBefore = pendingFrames(converter);
        const std::size_t made = produce(converter, out + produced * converter.channels, room - produced, ok);
        produced += made;
        if (!ok) {
            status = kAudioConverterErr_UnspecifiedError;
            break;
        }
        // Once drained, a call returns here without asking for input, so an ended stream yields
        // nothing until Reset.
        if (produced == room || converter.drained) break;
        // Buffered input or a pending flush is worked off before the procedure is asked for more.
        if (converter.endOfInput || pendingFrames(converter) > 0) {
            // The resampler always takes input or gives output; guard against one that does neither.
            if (made == 0 && pendingFrames(converter) == pendingBefore) {
                status = kAudioConverterErr_UnspecifiedError;
                break;
            }
            continue;
        }

        // Ask for about as much input as the remaining room needs.
        const double wanted = std::ceil(static_cast<double>(room - produced) * converter.input.mSampleRate /
                                        converter.output.mSampleRate);
        // For example, 8192 frames of room at 44100 to 48000 Hz asks for ceil(7526.4) = 7527
        // packets. The request is kept between 1 and 65536.
        UInt32 packets = static_cast<UInt32>(std::clamp(wanted, 1.0, 65536.0));
        AudioBufferList input{};
        input.mNumberBuffers = 1;
        input.mBuffers[0].mNumberChannels = converter.channels;
        AudioStreamPacketDescription* descriptions = nullptr;
        const OSStatus answer = inInputDataProc(inAudioConverter, &packets, &input, &descriptions, inInputDataProcUserData);
        // A nonzero answer ends the call with the frames made so far and that status. Pending
        // input and filter state stay for the next call.
        if (answer != noErr) {
            status = answer;
            break;
        }
        // Zero packets with noErr marks the end. At equal rates with nothing waiting, the stream
        // is already drained; otherwise produce flushes on the next pass.
        if (packets == 0) {
            converter.endOfInput = true;
            if (!converter.resamples && pendingFrames(converter) == 0) converter.drained = true;
            continue;
        }
        const std::size_t bytes = std::size_t{packets} * converter.input.mBytesPerFrame;
        // The procedure must give one buffer holding at least packets frames.
        if (input.mNumberBuffers != 1 || input.mBuffers[0].mData == nullptr || input.mBuffers[0].mDataByteSize < bytes) {
            status = kAudioConverterErr_InvalidInputSize;
            break;
        }
        const auto* data = static_cast<const float*>(input.mBuffers[0].mData);
        // Counted before processing, so outputLength includes this input even if some of it waits
        // in pending.
        converter.inputFrames += packets;
        std::size_t taken = 0;
        if (pendingFrames(converter) == 0) {
            // Nothing is waiting: the new input goes straight to the resampler (at equal
            // rates, straight out), and only what it does not take waits, so that the
            // input is not copied once more on its way.
            float* const to = out + produced * converter.channels;
            std::size_t made = 0;
            if (converter.resamples) {
                if (soxr_process(converter.resampler, data, packets, &taken, to, room - produced, &made) != nullptr) {
                    status = kAudioConverterErr_UnspecifiedError;
                    break;
                }
            } else {
                taken = made = std::min<std::size_t>(packets, room - produced);
                std::memcpy(to, data, made * converter.channels * sizeof(float));
            }
            converter.outputFrames += made;
            produced += made;
        }
        // Whatever the resampler or the copy did not take goes into pending after any older input,
        // keeping frame order. The procedure's data is only valid until its next call, so it is
        // copied now.
        converter.pending.insert(converter.pending.end(), data + taken * converter.channels,
                                 data + std::size_t{packets} * converter.channels);
    }
    *ioOutputDataPacketSize = static_cast<UInt32>(produced);
    // mDataByteSize is rewritten to the bytes produced, both on success and on every status that
    // reaches here.
    target.mDataByteSize = static_cast<UInt32>(produced * bytesPerFrame);
    return status;
}
