#pragma once
// Everything Core Audio's callbacks touch during a recording. Core Audio gets its
// address as the client data of the I/O procedure and of both format listeners;
// the recording holds it by shared ownership and, when teardown cannot prove that
// every callback has returned, it is kept alive until the process ends.

#include <atomic>
#include <cstdint>
#include <memory>

#include <coreaudio/CoreAudioTypes.h>

#include <capture/Ring.h>

namespace capture {

struct AudioState {
    Ring ring;
    AudioStreamBasicDescription tapFormat{};  // read once at set-up
    std::atomic<bool> changed{false};         // set by audioChanged, never cleared
    std::atomic<std::int32_t> callbacksInFlight{0};

    static_assert(std::atomic<bool>::is_always_lock_free);
};

// A zero-filled state with every stamp invalid (about 8.4 MB, on the heap).
std::shared_ptr<AudioState> makeAudioState();

}  // namespace capture
