/*
 * Classifies errors and checks lists of cited references: outputErrorCode returns the code of an
 * OutputError and nullopt for any other error, ReferenceSet keeps the canonical keys of the known
 * references, and evidenceFault reports the first fault it finds, testing the count, then
 * duplicates, then unknown references.
 */
#include <frame/AnswerChecks.h>

#include <foundation/Text.h>

namespace analysis {

std::optional<std::string> outputErrorCode(const std::exception& error) {
    if (const auto* output = dynamic_cast<const OutputError*>(&error)) return output->code();
    return std::nullopt;
}

ReferenceSet::ReferenceSet(const std::vector<std::string>& references) {
    // Keys are canonicalised both here and in contains, so two spellings with the same canonical
    // key count as one reference.
    for (const std::string& reference : references) keys_.insert(foundation::canonicalKey(reference));
}

bool ReferenceSet::contains(std::string_view reference) const {
    return keys_.contains(foundation::canonicalKey(reference));
}

std::optional<EvidenceFault> evidenceFault(const std::vector<std::string>& references, const ReferenceSet& known,
                                           std::size_t minimum, std::size_t maximum) {
    if (references.size() < minimum || references.size() > maximum) return EvidenceFault::count;
    if (foundation::hasCanonicalDuplicates(references)) return EvidenceFault::duplicate;
    for (const std::string& reference : references) {
        if (!known.contains(reference)) return EvidenceFault::unknown;
    }
    return std::nullopt;
}

}  // namespace analysis
