#pragma once
// Moving the safe-storage item from its legacy service and account to the current
// ones in place, without ever reading its secret: find what exists under both names,
// decide whether a move is safe, rename the one item with one update pinned to it, and
// read the keychain again to prove the result.

#include <keychain/KeychainAccess.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel_keychain {

// One keychain item as read. Copies share the objects.
struct Item {
    CFRef<CFStringRef> service;
    CFRef<CFStringRef> account;
    CFRef<CFStringRef> label;  // null: the item has no label attribute
    CFRef<CFTypeRef> reference;
};

struct Snapshot {
    std::vector<Item> legacy;       // under the legacy service, in reading order
    std::vector<Item> destination;  // under the destination service, in reading order
};

// "ready", "migrated", "legacy" or "indeterminate", and a reason code (empty for
// "ready" and "migrated").
struct Report {
    std::string status;
    std::string reason;
    friend bool operator==(const Report&, const Report&) = default;
};

// A reading failure; its message is the reason code.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The names of one build's item.
struct Profile {
    CFRef<CFStringRef> legacy_service;
    std::vector<CFRef<CFStringRef>> legacy_accounts;       // read in this order
    std::vector<CFRef<CFStringRef>> legacy_labels;         // the labels accepted on a legacy item
    CFRef<CFStringRef> destination_service;                // also the label the item is given
    CFRef<CFStringRef> destination_account;                // the canonical account
    std::vector<CFRef<CFStringRef>> destination_accounts;  // read in this order
    CFRef<CFStringRef> noncanonical_destination_account;   // may be null
};

Profile ProductionProfile();
Profile DevelopmentProfile();

// The whole migration; every outcome, failures included, is a report.
Report Migrate(KeychainAccess& access, const Profile& profile) noexcept;

Snapshot Discover(KeychainAccess& access, const Profile& profile);
std::vector<Item> ReadItems(KeychainAccess& access, CFStringRef service, CFStringRef account);
// {class: generic password, service, account}, and with an item the match-item list
// holding exactly its reference.
CFRef<CFMutableDictionaryRef> IdentityQuery(CFStringRef service, CFStringRef account, const Item* item);
Report VerifyLegacy(KeychainAccess& access, const Item& legacy, const std::string& reason, const Profile& profile);
Report RepairDestinationAccount(KeychainAccess& access, const Item& destination, const Profile& profile);

// The reason code of a non-zero status of the Security framework, as an update's
// outcome (a read treats errSecItemNotFound as finding nothing).
std::string ReasonForStatus(OSStatus status);

}  // namespace tarnel_keychain
