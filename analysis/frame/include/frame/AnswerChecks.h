#pragma once
// What the programs that check the model's answer share: the error of a broken
// check with its failure code, and the rules on the evidence references an answer
// cites, compared with the request's references as the platform compares strings
// (canonical equivalence).

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace analysis {

// An answer that breaks one of the program's checks; `code` is the failure code
// its line reports ("invalid_output", "output_unknown_reference", ...).
class OutputError : public std::runtime_error {
public:
    explicit OutputError(std::string code)
        : std::runtime_error("The answer breaks a check (" + code + ")."), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

// The program failure code of an OutputError; nullopt for any other error.
std::optional<std::string> outputErrorCode(const std::exception& error);

// Reference IDs under canonical equivalence: two IDs that differ only in the
// composed or decomposed form of their characters are the same member.
class ReferenceSet {
public:
    explicit ReferenceSet(const std::vector<std::string>& references);
    bool contains(std::string_view reference) const;

private:
    std::unordered_set<std::string> keys_;
};

// The first broken rule of an evidence list, in this order: the count lies outside
// minimum to maximum, an entry repeats, an entry is not a known reference.
enum class EvidenceFault { count, duplicate, unknown };

std::optional<EvidenceFault> evidenceFault(const std::vector<std::string>& references, const ReferenceSet& known,
                                           std::size_t minimum, std::size_t maximum);

}  // namespace analysis
