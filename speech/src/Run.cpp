#include <speech/Run.h>

#include <speech/AudioPacket.h>

#include <string>

namespace speech {

namespace {

[[noreturn]] void fail(std::string_view sentence) { throw SpeechFailure{std::string(sentence)}; }

}  // namespace

RecognitionSetUp setUpRecognition(std::string_view locale) {
    using speechframework::AssetInventory;
    std::optional<SupportedTranscriber> supported = supportedTranscriber(locale);
    if (!supported) fail(unsupportedLanguageSentence);
    if (AssetInventory::status(supported->transcriber) != speechframework::AssetInventoryStatus::installed) {
        fail(assetsNotInstalledSentence);
    }
    AssetInventory::reserve(supported->locale);
    std::optional<speechframework::AudioFormatDescription> format =
        speechframework::SpeechAnalyzer::bestAvailableAudioFormat(supported->transcriber);
    if (!format) fail(noAudioFormatSentence);
    return RecognitionSetUp{std::move(*supported), *format};
}

void run(std::string_view locale, const std::optional<std::string>&) {
    setUpRecognition(locale);
    fail(transcriptionUnavailableSentence);
}

}  // namespace speech
