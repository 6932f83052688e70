#pragma once
// The simulated keychain as security.json holds it (docs/simulated-mac.md): its items,
// whether it is locked, how the user answers its prompts, and the faults named for
// its calls.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace security::detail {

// The user's answer when an item needs approval to be read or changed.
enum class Approval { allow, deny, cancel };
// The user's answer when a call meets the locked keychain.
enum class UnlockAnswer { unlock, wrongPassword, cancel };
enum class Call { copyMatching, update };

// What a read that meets a "result" fault answers, with status 0, instead of its items.
enum class MalformedResult {
    noResult,
    notArray,
    emptyArray,
    elementNotDictionary,
    otherService,
    serviceNotString,
    otherAccount,
    accountMissing,
    labelNotString,
    referenceMissing,
    referenceNotItem,
};

struct StoredItem {
    std::string reference;  // stable for the item's life, whatever it is renamed to
    std::string service;
    std::string account;
    std::optional<std::string> label;  // absent: the item has no label attribute
    std::string secret;
    std::optional<Approval> readApproval;    // absent: reading needs no approval
    std::optional<Approval> changeApproval;  // absent: changing needs no approval
};

// A fault acts on the calls it matches: the call, and the query's service and account
// when it names them. It lets `after` matching calls pass first (counting down in the
// state), then acts on every matching call.
struct Fault {
    Call call = Call::copyMatching;
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::int64_t after = 0;
    std::optional<std::int32_t> status;     // the call answers this status
    std::optional<MalformedResult> result;  // the read answers this malformed result
    std::optional<std::string> removeItem;  // another process deletes this item first
};

struct Keychain {
    bool locked = false;
    UnlockAnswer unlock = UnlockAnswer::cancel;
    std::vector<StoredItem> items;
    std::vector<Fault> faults;
};

// The keychain at this moment: the empty keychain without security.json.
Keychain loadKeychain();
// Writes the keychain back to security.json atomically (nothing on the built-in machine).
void storeKeychain(const Keychain& keychain);

}  // namespace security::detail
