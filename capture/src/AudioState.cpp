#include "AudioState.h"

std::shared_ptr<AudioState> makeAudioState() {
    return std::make_shared<AudioState>();
}
