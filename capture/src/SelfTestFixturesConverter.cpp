// The stateful converter: the same output however the source is divided into
// packets, exact source stamps on every chunk, sub-frame drift kept, and a
// segment's tail handed on before a gap.

#include <cmath>
#include <numbers>

#include "SelfTestFixtures.h"

namespace capture {

namespace selftestdetail {

namespace {

constexpr std::int64_t outputRate = outputSampleRate;

// One second at `rate` of a 440 Hz sine of amplitude 0.5, the right channel the
// left's negation.
struct Sine {
    std::vector<float> left, right;

    explicit Sine(std::int64_t rate, std::size_t frames) : left(frames), right(frames) {
        const double step = 2 * std::numbers::pi * 440 / static_cast<double>(rate);
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = static_cast<float>(0.5 * std::sin(step * static_cast<double>(i)));
            right[i] = -left[i];
        }
    }
};

// Fills `packet` with frames from..from+frames-1 of the sine, interleaved.
void fill(Packet& packet, const Sine& sine, std::size_t from, std::uint32_t frames, CMTime source, CMTime receipt) {
    auto* samples = reinterpret_cast<float*>(packet.data.data());
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[2 * i] = sine.left[from + i];
        samples[2 * i + 1] = sine.right[from + i];
    }
    packet.bufferCount = 1;
    packet.bufferOffset = {0, 0};
    packet.bufferChannels = {2, 0};
    packet.frames = frames;
    packet.sourceStamp = source;
    packet.receiptStamp = receipt;
}

// One second of the sine at `rate` in packets of `packetFrames`, stamped 1000 s +
// frames fed / rate and received at 1002 s; returns the PCM16 of every chunk.
std::vector<std::uint8_t> convertSecond(const SelfTestHooks& hooks, std::int64_t rate, std::uint32_t packetFrames) {
    const Sine sine(rate, static_cast<std::size_t>(rate));
    const auto converter = hooks.makeConverter();
    converter->configure(stereoFloat32(static_cast<double>(rate)));

    std::vector<std::uint8_t> pcm;
    std::int64_t emitted = 0;
    const auto sink = [&](const Packet& chunk, const AudioStreamBasicDescription& format) {
        check(sameTime(chunk.sourceStamp, CMTimeMake(1000 * outputRate + emitted, outputRate)),
              "Converted source timeline fixture failed.");
        double peak = 0;
        const std::vector<std::uint8_t> bytes = hooks.pcm16(chunk, format, peak, 0);
        pcm.insert(pcm.end(), bytes.begin(), bytes.end());
        emitted += chunk.frames;
    };

    const auto packet = std::make_unique<Packet>();
    for (std::int64_t fed = 0; fed < rate; fed += packetFrames) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::int64_t>(packetFrames, rate - fed));
        fill(*packet, sine, static_cast<std::size_t>(fed), frames,
             CMTimeMake(1000 * rate + fed, static_cast<CMTimeScale>(rate)), CMTimeMake(1002, 1));
        converter->accept(*packet, sink);
    }
    converter->finish(sink);
    check(emitted >= outputRate - 1 && emitted <= outputRate + 1, "Resampled fixture duration failed.");
    return pcm;
}

}  // namespace

void partitionInvarianceFixture(const SelfTestHooks& hooks) {
    for (const std::int64_t rate : {8000, 16000, 44100, 48000, 96000, 192000}) {
        const std::vector<std::uint8_t> large = convertSecond(hooks, rate, 1024);
        const std::vector<std::uint8_t> small = convertSecond(hooks, rate, 137);
        check(large == small, "Stateful converter partition-invariance fixture failed.");
    }
}

void subFrameDriftFixture(const SelfTestHooks& hooks) {
    // Eight packets of 480 frames (2400/240,000 s each), every stamp a further
    // 2/240,000 s late: less than a frame each, more than a frame in all.
    constexpr std::uint32_t packetFrames = 480;
    constexpr int packets = 8;
    const auto stamp = [](std::int64_t k) { return CMTimeMake(1000 * 240000 + k * 2402, 240000); };
    const CMTime receipt = CMTimeMake(1002, 1);
    const Sine sine(outputRate, packetFrames * packets);
    const auto converter = hooks.makeConverter();
    converter->configure(stereoFloat32(static_cast<double>(outputRate)));

    std::uint64_t emitted = 0;
    const auto sink = [&](const Packet& chunk, const AudioStreamBasicDescription&) {
        const std::uint64_t k = emitted / packetFrames;
        const std::uint64_t within = emitted % packetFrames;
        check(k < packets, "Sub-frame drift fixture changed source audio duration.");
        // Each chunk lies in one packet and starts at that packet's drifted stamp
        // plus its place inside it.
        const CMTime expected =
            CMTimeAdd(stamp(static_cast<std::int64_t>(k)), CMTimeMake(static_cast<std::int64_t>(within), outputRate));
        check(within + chunk.frames <= packetFrames && sameTime(chunk.sourceStamp, expected),
              "Resampling lost cumulative sub-frame source-clock drift.");
        check(sameTime(chunk.receiptStamp, receipt), "Resampling replaced source receipt-clock evidence.");
        emitted += chunk.frames;
    };

    const auto packet = std::make_unique<Packet>();
    for (int k = 0; k < packets; ++k) {
        fill(*packet, sine, std::size_t{packetFrames} * static_cast<std::size_t>(k), packetFrames, stamp(k), receipt);
        converter->accept(*packet, sink);
    }
    converter->finish(sink);
    check(emitted == packetFrames * packets, "Sub-frame drift fixture changed source audio duration.");
}

void converterGapFixture(const SelfTestHooks& hooks) {
    constexpr std::string_view durationSentence = "Converter gap/tail duration fixture failed.";
    const CMTime gap = CMTimeMake(1010, 1);
    const Sine sine(44100, 441);
    const auto converter = hooks.makeConverter();
    converter->configure(stereoFloat32(44100));

    std::uint64_t beforeGap = 0;
    std::uint64_t afterGap = 0;
    const auto sink = [&](const Packet& chunk, const AudioStreamBasicDescription&) {
        if (CMTimeCompare(chunk.sourceStamp, gap) >= 0) {
            afterGap += chunk.frames;
        } else {
            check(afterGap == 0, "Converter tail crossed a confirmed source gap.");
            beforeGap += chunk.frames;
        }
    };

    const auto first = std::make_unique<Packet>();
    const auto second = std::make_unique<Packet>();
    fill(*first, sine, 0, 441, CMTimeMake(1000, 1), CMTimeMake(1002, 1));
    fill(*second, sine, 0, 441, gap, CMTimeMake(1012, 1));
    converter->accept(*first, sink);
    converter->accept(*second, sink);
    expectFailure([&] { converter->accept(*first, sink); }, "Converter accepted a repeated source timestamp.");
    converter->finish(sink);
    // 441 frames at 44.1 kHz are 480 at 48 kHz; each segment keeps its length
    // within a frame.
    check(beforeGap >= 479 && beforeGap <= 481, durationSentence);
    check(beforeGap + afterGap >= 958 && beforeGap + afterGap <= 962, durationSentence);
}

}  // namespace selftestdetail

}  // namespace capture
