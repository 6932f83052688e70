#pragma once
// The errors that AVFAudio's calls report: an OSStatus from the audio layers below,
// with the platform's own description of such an error.

#include <stdexcept>

#include <coreaudio/CoreAudioTypes.h>

namespace avfaudio {

inline constexpr OSStatus kAudio_ParamError = -50;

class AVAudioError : public std::runtime_error {
public:
    explicit AVAudioError(OSStatus code);

    // The OSStatus domain's code.
    OSStatus code() const { return code_; }

private:
    OSStatus code_;
};

}  // namespace avfaudio
