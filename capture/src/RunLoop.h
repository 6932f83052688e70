#pragma once
// The main-thread side of a running recording: the loop that drains the ring onto
// the timeline, watches the control channel and the error word, re-proves the
// source once a second and, when asked to, reports healthy silence; and the stop
// path that tears Core Audio down, drains what is left and writes `stopped`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Capture.h"

struct RecordingOptions {
    // The selected application's bundle identifier and its instances' pids as
    // taken at the very start of set-up; none for all computer audio.
    std::optional<std::string> bundleIdentifier;
    std::vector<std::int32_t> initialPids;
    bool observeHealth = false;
};

// Packets consumed in one pass of the loop at most (the ring's capacity).
inline constexpr int packetsPerPass = 128;
// How long one pass waits for the control channel.
inline constexpr std::chrono::milliseconds controlPollInterval{10};
// Time between two ticks.
inline constexpr std::chrono::milliseconds tickInterval{1000};

// Healthy-idle bounds, in 48 kHz frames.
inline constexpr std::int64_t idleQuietFrames = 48000;    // more than a second beyond the last written frame
inline constexpr std::int64_t idleLookBackFrames = 12000;  // atFrame lies a quarter second back
inline constexpr std::int64_t idleChainFrames = 96000;     // longest step between chained records

inline constexpr std::string_view invalidSilentBoundarySentence = "Invalid silent timeline boundary.";

// Writes `started`, runs the loop until a stop is requested (a "stop" line, end
// of standard input, SIGINT or SIGTERM) and then the stop path. `pending` holds
// what has arrived of the current control line.
void runRecording(Capture& capture, std::string& pending, const RecordingOptions& options);

// The once-a-second check: the application's instances, the source's identity
// and audio processes, and (with observeHealth) the healthy-idle record.
void tick(Capture& capture, const RecordingOptions& options);

// The stop path: teardown, drain of the ring and the converter, silence up to the
// stop moment, and the `stopped` record.
void stopRecording(Capture& capture);

// True when the ring holds no unread packet.
bool ringEmpty(const AudioState& state);
