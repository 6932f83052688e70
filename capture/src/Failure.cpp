/*
 * Turns failures into std::runtime_error exceptions whose message is a user-facing sentence. It
 * also builds the sentence for a failed Core Audio call from the operation and its status code.
 */
#include <capture/Failure.h>

#include <stdexcept>
#include <string>

#include <foundation/Text.h>

namespace capture {

void fail(std::string_view sentence) {
    // Invalid UTF-8 is replaced by genericFailureSentence, so every thrown message is valid UTF-8.
    if (!foundation::isValidUtf8(sentence)) throw std::runtime_error(std::string(genericFailureSentence));
    throw std::runtime_error(std::string(sentence));
}

std::string coreAudioFailureSentence(std::string_view operation, std::int32_t status) {
    const std::string code = std::to_string(status);
    if (status == permissionDeniedStatus) {
        return "Computer audio recording is not permitted (Core Audio " + code + "). Operation: " +
               std::string(operation) +
               ". Check Tarnel's system audio recording access in System Settings > Privacy & Security > "
               "Screen & System Audio Recording, then try again.";
    }
    return "macOS could not " + std::string(operation) + " (Core Audio " + code + "). Try recording again.";
}

void failCoreAudio(std::string_view operation, std::int32_t status) {
    fail(coreAudioFailureSentence(operation, status));
}

}  // namespace capture
