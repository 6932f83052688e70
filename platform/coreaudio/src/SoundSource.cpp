/*
 * Turns a play spec into a sound source and mixes that source into two double channel buffers.
 * make decodes a file source once with libsndfile into interleaved stereo floats at the file's own
 * rate. addTo then renders any span of frames from the absolute device frame index alone.
 * Consecutive calls therefore continue a tone's phase or a file's position without keeping any
 * state. Silence adds nothing.
 */
#include "SoundSource.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include <sndfile.h>

namespace coreaudio {

// Specs other than files return at once without touching libsndfile. A file is read whole into
// memory.
std::shared_ptr<const SoundSource> SoundSource::make(const PlaySpec& spec) {
    std::shared_ptr<SoundSource> source(new SoundSource(spec));
    if (spec.kind != PlaySpec::Kind::File) return source;

    SF_INFO info{};
    SNDFILE* file = sf_open(spec.path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw std::runtime_error("coreaudio.json: cannot open audio file " + spec.path.string() + ": " +
                                 sf_strerror(nullptr));
    }
    // One float per channel per frame. For example, 1000 frames of 6-channel audio take 6000
    // floats.
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    // This check runs after sf_close, so the handle is closed on every path. A short read, zero
    // channels or a non-positive rate all throw.
    if (read != info.frames || info.channels < 1 || info.samplerate <= 0) {
        throw std::runtime_error("coreaudio.json: cannot read audio file " + spec.path.string());
    }
    source->fileRate_ = info.samplerate;
    // The file is reduced to two channels: mono is copied into both sides, and any channel past
    // the second is dropped.
    source->fileFrames_.resize(static_cast<std::size_t>(read) * 2);
    for (sf_count_t frame = 0; frame < read; ++frame) {
        const float* in = &frames[static_cast<std::size_t>(frame) * static_cast<std::size_t>(info.channels)];
        source->fileFrames_[static_cast<std::size_t>(frame) * 2] = in[0];
        source->fileFrames_[static_cast<std::size_t>(frame) * 2 + 1] = info.channels > 1 ? in[1] : in[0];
    }
    return source;
}

// Samples are added, not stored, so the caller zeroes the buffers and several sources sum into
// them.
void SoundSource::addTo(double* left, double* right, std::uint64_t firstFrame, std::uint32_t frames,
                        double rate) const {
    switch (spec_.kind) {
        case PlaySpec::Kind::Silence:
            return;
        case PlaySpec::Kind::Tone: {
            // For example, 440 Hz at 48 kHz advances 440 / 48000 ≈ 0.00917 of a cycle per frame.
            const double cyclesPerFrame = spec_.frequency / rate;
            // Left sends only to the left channel, Right only to the right, and any other value to
            // both.
            const bool toLeft = spec_.channel != ToneChannel::Right;
            const bool toRight = spec_.channel != ToneChannel::Left;
            for (std::uint32_t i = 0; i < frames; ++i) {
                // The phase is reduced to one cycle before the sine so that it stays
                // exact however long the device has been running.
                const double phase = std::fmod(static_cast<double>(firstFrame + i) * cyclesPerFrame, 1.0);
                const double value = spec_.amplitude * std::sin(2 * std::numbers::pi * phase);
                if (toLeft) left[i] += value;
                if (toRight) right[i] += value;
            }
            return;
        }
        case PlaySpec::Kind::File: {
            const std::size_t length = fileFrames_.size() / 2;
            if (length == 0) return;
            // A 44.1 kHz file played at 48 kHz steps 0.91875 file frames per device frame, so
            // device frame 100 reads file position 91.875.
            const double step = fileRate_ / rate;
            for (std::uint32_t i = 0; i < frames; ++i) {
                double position = static_cast<double>(firstFrame + i) * step;
                // A looping file wraps its position. A non-looping file past its end is skipped
                // below, so it falls silent.
                if (spec_.loop) position = std::fmod(position, static_cast<double>(length));
                const double whole = std::floor(position);
                if (whole >= static_cast<double>(length)) continue;
                const std::size_t index = static_cast<std::size_t>(whole);
                std::size_t next = index + 1;
                // At the last frame, a looping file interpolates toward frame 0 and a non-looping
                // file holds its last value.
                if (next >= length) next = spec_.loop ? 0 : index;
                const double fraction = position - whole;
                // Linear interpolation: position 91.875 gives frame 91 plus 0.875 of the step to
                // frame 92.
                left[i] += fileFrames_[index * 2] + (fileFrames_[next * 2] - fileFrames_[index * 2]) * fraction;
                right[i] += fileFrames_[index * 2 + 1] +
                            (fileFrames_[next * 2 + 1] - fileFrames_[index * 2 + 1]) * fraction;
            }
            return;
        }
    }
}

}  // namespace coreaudio
