/*
 * Converts stereo computer audio at any whole-number source rate into interleaved stereo float32
 * at outputRate through one Core Audio converter, and stamps each output chunk with host time.
 * configure must run first. accept then stages each packet, records its source-frame span and
 * stamps in a bounded ring, and pumps the converter; pump maps every output frame back through
 * that ring to the packet it came from. A timestamp gap, or a call to finish, flushes the
 * converter's tail, checks the output length against the input and clears all segment state, so
 * the next packet opens a new segment.
 */
#include <capture/StereoConverter.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include <capture/Failure.h>
#include <capture/SampleFormat.h>

namespace capture {

namespace {

// Interleaved stereo float32: the converter's input at the source rate and its output.
AudioStreamBasicDescription stereoFloat32(double rate) {
    return linearPcmFormat(rate, kAudioFormatFlagIsFloat, 32, 2);
}

}  // namespace

StereoConverter::StereoConverter() : outputFormat(stereoFloat32(outputRate)) {}

StereoConverter::~StereoConverter() {
    if (converter != nullptr) AudioConverterDispose(converter);
}

// May be called again; the old converter is released and replaced, but the segment counters and
// history are left as they are.
void StereoConverter::configure(const AudioStreamBasicDescription& source) {
    const double rate = validateFormat(source);
    // sourceRate becomes a CMTime timescale and a divisor below, so the rate must be a whole
    // number: 44100.0 passes, 44100.5 fails.
    if (source.mChannelsPerFrame != 2 || std::fabs(rate - std::round(rate)) > 1e-6)
        fail("macOS returned an unsupported computer audio format. Recording was not started.");
    sourceFormat = source;
    sourceRate = static_cast<std::int32_t>(std::llround(rate));
    if (converter != nullptr) {
        AudioConverterDispose(converter);
        converter = nullptr;
    }
    const AudioStreamBasicDescription input = stereoFloat32(rate);
    if (const OSStatus status = AudioConverterNew(&input, &outputFormat, &converter); status != noErr)
        failCoreAudio(operation::prepareConversion, status);
    // At equal rates nothing is resampled, so the quality and priming settings are not needed.
    if (rate != outputRate) {
        const UInt32 quality = kAudioConverterQuality_High;
        if (const OSStatus status =
                AudioConverterSetProperty(converter, kAudioConverterSampleRateConverterQuality, sizeof quality, &quality);
            status != noErr)
            failCoreAudio(operation::configureConversionQuality, status);
        // Normal priming treats the leading frames as silence, so output frame k lines up with
        // source time k/outputRate; the history mapping in pump relies on that, and the
        // converter's tail only comes out on the final flush.
        const UInt32 prime = kConverterPrimeMethod_Normal;
        if (const OSStatus status = AudioConverterSetProperty(converter, kAudioConverterPrimeMethod, sizeof prime, &prime);
            status != noErr)
            failCoreAudio(operation::configureConversionPriming, status);
    }
}

void StereoConverter::accept(const Packet& packet, ChunkSink sink) {
    if (!isHostClockTime(packet.sourceStamp) || !isHostClockTime(packet.receiptStamp))
        fail("macOS supplied an invalid computer audio timestamp.");

    // Continuity is only judged once a packet has been seen in this segment, because expectedNext
    // is invalid after construction and after finish.
    if (CMTIME_IS_NUMERIC(expectedNext)) {
        switch (continuity(packet.sourceStamp, expectedNext, sourceRate)) {
        case Continuity::overlap:
            fail("macOS delivered overlapping or out-of-order computer audio.");
        case Continuity::gap:
            // finish flushes and resets, so this packet becomes the first of a new segment and
            // sets segmentStart below.
            finish(sink);  // a real gap ends the segment
            break;
        case Continuity::continuous:
            break;
        }
    }
    if (!CMTIME_IS_NUMERIC(segmentStart)) segmentStart = packet.sourceStamp;

    // historyWrite - historyRead counts packets whose output has not all been handed on; when the
    // ring is full the recording fails instead of overwriting an entry still in use.
    if (historyWrite - historyRead >= historySize)
        fail("Computer audio conversion exceeded its bounded timestamp history.");
    const auto fed = static_cast<std::int64_t>(sourceFramesFed);
    // The span is in source frames counted from the segment start: two 512-frame packets give {0,
    // 512} and then {512, 1024}.
    history[historyWrite % historySize] = {fed, fed + packet.frames, packet.sourceStamp, packet.receiptStamp};
    ++historyWrite;

    // staging holds stagingFrames interleaved stereo frames, so a larger packet would overflow it.
    if (packet.frames > stagingFrames) fail("macOS returned an oversized computer audio packet.");

    // Every buffer's channels, numbered across the buffers, interleaved into staging;
    // one interleaved buffer and two planar buffers stage alike.
    if (!holdsChannels(packet, sourceFormat.mBitsPerChannel / 8, 2))
        fail("macOS returned an invalid computer audio channel layout.");
    // Float32 sources are copied bit for bit; other sample formats arrive as doubles and are
    // narrowed to float, both written at frame*2 + channel.
    if (holdsFloat32(sourceFormat)) {
        forEachUsableFloat32(packet, 2, 0, [this](std::size_t index, std::uint32_t bits) {
            staging[index] = std::bit_cast<float>(bits);
        });
    } else {
        forEachUsableSample(packet, sourceFormat, 0, [this](std::uint32_t frame, std::uint32_t channel, double value) {
            staging[std::size_t{frame} * 2 + channel] = static_cast<float>(value);
        });
    }

    sourceFramesFed += packet.frames;
    // The stamp where the next packet is due, for example 10 ms later after 480 frames at 48,000
    // Hz.
    expectedNext = CMTimeAdd(packet.sourceStamp, CMTimeMake(packet.frames, sourceRate));

    // Not final, so once the frames are used up provide reports noMoreInputForNow and the
    // converter keeps its state for the next packet.
    Cursor cursor{staging.data(), packet.frames, 0, false};
    pump(cursor, sink);
    // staging is overwritten by the next packet, so every frame has to reach the converter during
    // this pump.
    if (cursor.consumed != cursor.frames) fail("Computer audio conversion did not consume the full source packet.");
}

void StereoConverter::finish(ChunkSink sink) {
    // Nothing has been fed since the last reset, so there is no tail to flush.
    if (!CMTIME_IS_NUMERIC(segmentStart)) return;
    // A final cursor with no frames makes provide signal end of data, which makes the converter
    // emit its buffered tail.
    Cursor cursor{staging.data(), 0, 0, true};
    pump(cursor, sink);

    // Rounding may move the total by one frame: 441 frames fed at 44,100 Hz with outputRate 48,000
    // expect 480, so 479 to 481 are accepted.
    const auto expected = std::llround(static_cast<double>(sourceFramesFed) * outputRate / sourceFormat.mSampleRate);
    const auto emitted = static_cast<long long>(outputFramesEmitted);
    if (emitted > expected + 1 || emitted < expected - 1)
        fail("Computer audio conversion could not preserve the recording duration.");

    // After end of data the converter must be reset before it takes a new stream.
    if (const OSStatus status = AudioConverterReset(converter); status != noErr)
        failCoreAudio(operation::resetConversion, status);
    sourceFramesFed = 0;
    outputFramesEmitted = 0;
    segmentStart = kCMTimeInvalid;
    expectedNext = kCMTimeInvalid;
    historyRead = 0;
    historyWrite = 0;
}

// Core Audio's input callback for AudioConverterFillComplexBuffer; user is the converter object
// that pump passes in.
OSStatus StereoConverter::provide(AudioConverterRef, UInt32* packets, AudioBufferList* data,
                                  AudioStreamPacketDescription** descriptions, void* user) {
    auto& self = *static_cast<StereoConverter*>(user);
    // pump sets activeCursor before each fill, and this callback only runs during that call.
    Cursor& cursor = *self.activeCursor;
    if (descriptions != nullptr) *descriptions = nullptr;
    data->mNumberBuffers = 1;
    data->mBuffers[0].mNumberChannels = 2;
    const std::uint32_t remaining = cursor.frames - cursor.consumed;
    // An empty final cursor returns noErr with zero packets, which means end of data; otherwise
    // noMoreInputForNow makes the fill return with what it has produced so far.
    if (remaining == 0) {
        *packets = 0;
        data->mBuffers[0].mData = nullptr;
        data->mBuffers[0].mDataByteSize = 0;
        return cursor.final ? noErr : noMoreInputForNow;
    }
    // Hands over no more than the converter asked for and points it straight into staging without
    // copying; each stereo float32 frame is 8 bytes.
    const std::uint32_t n = std::min(*packets, remaining);
    data->mBuffers[0].mData = const_cast<float*>(cursor.data + std::size_t{cursor.consumed} * 2);
    data->mBuffers[0].mDataByteSize = n * 8;
    *packets = n;
    cursor.consumed += n;
    return noErr;
}

// Runs the converter until it wants more input or has nothing left, and hands every frame it
// produces to sink.
void StereoConverter::pump(Cursor& cursor, ChunkSink sink) {
    activeCursor = &cursor;
    for (int pass = 0; pass < maxPasses; ++pass) {
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 2;
        list.mBuffers[0].mDataByteSize = static_cast<UInt32>(Packet::capacity);
        list.mBuffers[0].mData = output.data.data();
        // produced goes in as the number of frames asked for and comes back as the number written.
        UInt32 produced = fillFrames;
        const OSStatus status = AudioConverterFillComplexBuffer(converter, provide, this, &produced, &list, nullptr);
        // noMoreInputForNow is the status provide returns on purpose, so it is not an error.
        if (status != noErr && status != noMoreInputForNow) failCoreAudio(operation::convert, status);
        // The frame count and the byte size must agree at 8 bytes per frame.
        if (produced > fillFrames || list.mBuffers[0].mDataByteSize != produced * 8)
            fail("macOS returned invalid converted computer audio.");
        if (produced == 0) return;

        // Hand the frames on in chunks that never span two source packets, each
        // stamped from the packet it came from.
        std::uint32_t done = 0;
        while (done < produced) {
            // Output with no history entry left would mean more audio came out than was fed in.
            if (historyRead == historyWrite) fail("Computer audio conversion lost its source timestamp.");
            const auto endInOutput = [&](const HistoryEntry& entry) {
                // sourceEnd / R x 48,000, rounded toward positive infinity.
                return (entry.sourceEnd * outputSampleRate + sourceRate - 1) / sourceRate;
            };
            const auto emitted = static_cast<std::int64_t>(outputFramesEmitted);
            // Skips entries whose output span already ends at or before emitted, always keeping
            // the newest. At 44,100 Hz a sourceEnd of 442 maps to 482, since 442 x 48,000 / 44,100
            // is about 481.08, rounded up.
            while (historyWrite - historyRead > 1 && emitted >= endInOutput(history[historyRead % historySize]))
                ++historyRead;
            const HistoryEntry& entry = history[historyRead % historySize];
            const std::int64_t end = endInOutput(entry);
            if (end <= emitted) fail("Computer audio conversion exceeded its timed source span.");
            // The chunk stops at the current entry's end: with emitted 470, an entry ending at 480
            // and 512 frames produced, 10 frames go out and the rest go to the next entry.
            const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(end - emitted, produced - done));

            // The offset of this output frame into its packet. With a 48 kHz source, sourceStart
            // 480 and emitted 500, it is 20/48,000 s, which is added to the packet's stamp.
            const CMTime intoPacket = CMTimeSubtract(CMTimeMake(emitted, outputSampleRate),
                                                     CMTimeMake(entry.sourceStart, sourceRate));
            output.bufferCount = 1;
            // The chunk's first frame sits done frames, or done*8 bytes, into the shared output
            // buffer.
            output.bufferOffset = {done * 8, 0};
            output.bufferChannels = {2, 0};
            output.frames = n;
            output.sourceStamp = CMTimeAdd(entry.sourceStamp, intoPacket);
            output.receiptStamp = entry.receiptStamp;
            // The same output packet is reused for every chunk, so its contents only hold during
            // this call.
            sink(output, outputFormat);
            outputFramesEmitted += n;
            done += n;
        }
        // The input ran out, so everything available has been converted; otherwise the buffer was
        // full and another pass follows.
        if (status == noMoreInputForNow) return;
    }
    fail("Computer audio conversion exceeded its bounded processing limit.");
}

}  // namespace capture
