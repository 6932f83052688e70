/*
 * Creates the shared-ownership AudioState that a recording and its callbacks use.
 */
#include <capture/AudioState.h>

namespace capture {

std::shared_ptr<AudioState> makeAudioState() {
    return std::make_shared<AudioState>();
}

}  // namespace capture
