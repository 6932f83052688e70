#pragma once
// The program's one failure kind: a std::runtime_error whose text is the sentence
// shown to the user. Raised only through fail and failCoreAudio, caught once by the
// entry, which turns it into the error record.

#include <cstdint>
#include <string>
#include <string_view>

namespace capture {

// Used when a sentence has no UTF-8 form.
inline constexpr std::string_view genericFailureSentence = "Native audio capture failed.";

// Raises the failure with `sentence`, or with genericFailureSentence when the
// sentence is not valid UTF-8.
[[noreturn]] void fail(std::string_view sentence);

// Raises the failure for a Core Audio `status` returned by the call named by
// `operation` (one of the phrases below).
[[noreturn]] void failCoreAudio(std::string_view operation, std::int32_t status);

// The Core Audio status that means the user has not allowed audio recording ('!hog').
inline constexpr std::int32_t permissionDeniedStatus = 0x21686F67;

// The sentence failCoreAudio raises.
std::string coreAudioFailureSentence(std::string_view operation, std::int32_t status);

// Phrases naming the Core Audio call that failed, completing "macOS could not ...".
namespace operation {
inline constexpr std::string_view createTap = "create the computer audio tap";
inline constexpr std::string_view readSource = "read the computer audio source";
inline constexpr std::string_view createDevice = "create the private computer audio device";
inline constexpr std::string_view monitorFormat = "monitor the computer audio format";
inline constexpr std::string_view monitorDevice = "monitor the computer audio device";
inline constexpr std::string_view prepareRecording = "prepare computer audio recording";
inline constexpr std::string_view startRecording = "start computer audio recording";
inline constexpr std::string_view updateSources = "update computer audio sources";
inline constexpr std::string_view listProcesses = "list computer audio processes";
inline constexpr std::string_view prepareConversion = "prepare computer audio conversion";
inline constexpr std::string_view configureConversionQuality = "configure computer audio conversion quality";
inline constexpr std::string_view configureConversionPriming = "configure computer audio conversion priming";
inline constexpr std::string_view convert = "convert computer audio";
inline constexpr std::string_view resetConversion = "reset computer audio conversion";
inline constexpr std::string_view stopRecording = "stop computer audio recording";
inline constexpr std::string_view closeRecording = "close computer audio recording";
inline constexpr std::string_view stopMonitoringTap = "stop monitoring the computer audio tap";
inline constexpr std::string_view stopMonitoringDevice = "stop monitoring the computer audio device";
inline constexpr std::string_view removeDevice = "remove the private computer audio device";
inline constexpr std::string_view removeTap = "remove the computer audio tap";
}  // namespace operation

}  // namespace capture
