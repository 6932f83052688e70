#pragma once
// The words of PocketSphinx's hypotheses as the text of a transcription.

#include <optional>
#include <string>
#include <string_view>

namespace speechframework {

// The word a decoder's word stands for: nullopt for silence and noise markers
// ("<s>", "<sil>", "[NOISE]"), the plain word for a pronunciation variant ("and(2)").
std::optional<std::string> spokenWord(std::string_view decoderWord);

}  // namespace speechframework
