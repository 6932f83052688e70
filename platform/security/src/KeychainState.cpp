/*
 * Converts the simulated keychain between its JSON state named "security" and the Keychain
 * structure. loadKeychain reads the state through the simulator and checks each object against the
 * keys it allows and the rules between its fields. Any failure goes through StateObject::fail,
 * naming the key. storeKeychain writes the same structure back in the shape loadKeychain accepts.
 * Each enum travels as a string through one Name table used in both directions, so a read name and
 * a written name cannot differ.
 */
#include "KeychainState.h"

#include <foundation/Json.h>
#include <simulator/SimulatedMac.h>
#include <simulator/StateObject.h>

#include <limits>
#include <set>
#include <string_view>
#include <utility>

namespace security::detail {

namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;
using simulator::StateObject;

constexpr std::string_view stateName = "security";

template <class Value>
struct Name {
    std::string_view name;
    Value value;
};

// Each table names the values of one key, both for reading and for writing back.
constexpr Name<Approval> approvalNames[] = {
    {"allow", Approval::allow},
    {"deny", Approval::deny},
    {"cancel", Approval::cancel},
};

constexpr Name<UnlockAnswer> unlockNames[] = {
    {"unlock", UnlockAnswer::unlock},
    {"wrong-password", UnlockAnswer::wrongPassword},
    {"cancel", UnlockAnswer::cancel},
};

constexpr Name<Call> callNames[] = {
    {"SecItemCopyMatching", Call::copyMatching},
    {"SecItemUpdate", Call::update},
};

constexpr Name<MalformedResult> resultNames[] = {
    {"no-result", MalformedResult::noResult},
    {"not-array", MalformedResult::notArray},
    {"empty-array", MalformedResult::emptyArray},
    {"element-not-dictionary", MalformedResult::elementNotDictionary},
    {"other-service", MalformedResult::otherService},
    {"service-not-string", MalformedResult::serviceNotString},
    {"other-account", MalformedResult::otherAccount},
    {"account-missing", MalformedResult::accountMissing},
    {"label-not-string", MalformedResult::labelNotString},
    {"reference-missing", MalformedResult::referenceMissing},
    {"reference-not-item", MalformedResult::referenceNotItem},
};

// Joins the table's names in table order, quoted and comma-separated, for error messages:
// approvalNames gives "allow", "deny", "cancel" each in quotes.
template <class Value, std::size_t count>
std::string nameList(const Name<Value> (&names)[count]) {
    std::string list;
    for (const auto& entry : names) {
        if (!list.empty()) list += ", ";
        list += "\"" + std::string(entry.name) + "\"";
    }
    return list;
}

template <class Value, std::size_t count>
std::optional<Value> optionalNamed(const StateObject& object, std::string_view key, const Name<Value> (&names)[count]) {
    // An absent key gives nullopt; a present string that names no entry fails with the list of
    // accepted names.
    std::optional<std::string> text = object.optionalString(key);
    if (!text) return std::nullopt;
    for (const auto& entry : names) {
        if (entry.name == *text) return entry.value;
    }
    object.fail(key, "must be one of " + nameList(names));
}

template <class Value, std::size_t count>
std::string nameOf(Value value, const Name<Value> (&names)[count]) {
    for (const auto& entry : names) {
        if (entry.value == value) return std::string(entry.name);
    }
    return {};
}

StoredItem itemOf(const StateObject& object) {
    // Any key outside this list fails the load, so a misspelt key is reported instead of ignored.
    object.allowOnlyKeys({"reference", "service", "account", "label", "secret", "approval"});
    StoredItem item;
    item.reference = object.string("reference");
    // An empty reference is refused here; loadKeychain separately refuses a reference that repeats
    // another item's.
    if (item.reference.empty()) object.fail("reference", "must not be empty");
    item.service = object.string("service");
    item.account = object.string("account");
    item.label = object.optionalString("label");
    // A missing secret becomes an empty string, and itemJson always writes it back.
    item.secret = object.optionalString("secret").value_or("");
    if (std::optional<StateObject> approval = object.optionalObject("approval")) {
        approval->allowOnlyKeys({"read", "change"});
        item.readApproval = optionalNamed(*approval, "read", approvalNames);
        item.changeApproval = optionalNamed(*approval, "change", approvalNames);
    }
    return item;
}

Fault faultOf(const StateObject& object) {
    object.allowOnlyKeys({"call", "service", "account", "after", "status", "result", "removeItem"});
    Fault fault;
    // The presence check comes first so a missing call is reported as missing; after it,
    // optionalNamed yields a value or fails, so the dereference has a value.
    if (!object.has("call")) object.fail("call", "is missing");
    fault.call = *optionalNamed(object, "call", callNames);
    fault.service = object.optionalString("service");
    fault.account = object.optionalString("account");
    fault.after = object.optionalInteger("after").value_or(0);
    if (fault.after < 0) object.fail("after", "must be at least 0");
    if (std::optional<std::int64_t> status = object.optionalInteger("status")) {
        // Zero is refused because it is errSecSuccess; values outside the 32-bit range would not
        // survive the cast below.
        if (*status == 0 || *status < std::numeric_limits<std::int32_t>::min() ||
            *status > std::numeric_limits<std::int32_t>::max()) {
            object.fail("status", "must be a non-zero 32-bit status");
        }
        fault.status = static_cast<std::int32_t>(*status);
    }
    fault.result = optionalNamed(object, "result", resultNames);
    // Example: {"call": "SecItemUpdate", "result": "not-array"} fails here, and the next line
    // refuses a result given together with a status.
    if (fault.result && fault.call != Call::copyMatching) object.fail("result", "is only for SecItemCopyMatching");
    if (fault.result && fault.status) object.fail("result", "cannot be given with 'status'");
    fault.removeItem = object.optionalString("removeItem");
    // A fault needs at least one effect: a status, a result or a removeItem.
    if (!fault.status && !fault.result && !fault.removeItem) {
        object.fail("status", "or 'result' or 'removeItem' must be given");
    }
    return fault;
}

JsonValue itemJson(const StoredItem& item) {
    JsonObject object{{"reference", item.reference}, {"service", item.service}, {"account", item.account}};
    if (item.label) object.set("label", *item.label);
    object.set("secret", item.secret);
    // The approval object is written only when it has an entry, matching the optional object that
    // itemOf accepts.
    if (item.readApproval || item.changeApproval) {
        JsonObject approval;
        if (item.readApproval) approval.set("read", nameOf(*item.readApproval, approvalNames));
        if (item.changeApproval) approval.set("change", nameOf(*item.changeApproval, approvalNames));
        object.set("approval", std::move(approval));
    }
    return object;
}

JsonValue faultJson(const Fault& fault) {
    JsonObject object{{"call", nameOf(fault.call, callNames)}};
    if (fault.service) object.set("service", *fault.service);
    if (fault.account) object.set("account", *fault.account);
    // after is omitted at its default of 0, which faultOf reads back as 0, so a store followed by
    // a load gives the same fault.
    if (fault.after != 0) object.set("after", static_cast<long long>(fault.after));
    if (fault.status) object.set("status", *fault.status);
    if (fault.result) object.set("result", nameOf(*fault.result, resultNames));
    if (fault.removeItem) object.set("removeItem", *fault.removeItem);
    return object;
}

}  // namespace

Keychain loadKeychain() {
    Keychain keychain;
    std::optional<JsonValue> state = simulator::readState(stateName);
    // No state yields an empty, unlocked keychain with the default unlock answer.
    if (!state) return keychain;
    StateObject root(stateName, *state);
    root.allowOnlyKeys({"locked", "unlock", "items", "faults"});
    keychain.locked = root.optionalBoolean("locked").value_or(false);
    // An absent unlock keeps the Keychain's default; an unknown name fails.
    keychain.unlock = optionalNamed(root, "unlock", unlockNames).value_or(keychain.unlock);
    std::set<std::string> references;
    if (auto items = root.optionalObjects("items")) {
        for (std::size_t i = 0; i < items->size(); ++i) {
            StoredItem item = itemOf((*items)[i]);
            // The set catches repeated references; the failure names the later item's key.
            if (!references.insert(item.reference).second) {
                (*items)[i].fail("reference", "must differ from every other item's");
            }
            keychain.items.push_back(std::move(item));
        }
    }
    if (auto faults = root.optionalObjects("faults")) {
        for (const StateObject& fault : *faults) keychain.faults.push_back(faultOf(fault));
    }
    return keychain;
}

void storeKeychain(const Keychain& keychain) {
    JsonArray items;
    for (const StoredItem& item : keychain.items) items.push_back(itemJson(item));
    JsonArray faults;
    for (const Fault& fault : keychain.faults) faults.push_back(faultJson(fault));
    JsonObject root{
        {"locked", keychain.locked}, {"unlock", nameOf(keychain.unlock, unlockNames)}, {"items", std::move(items)}};
    // faults is omitted when empty, while locked, unlock and items are always written.
    if (!faults.empty()) root.set("faults", std::move(faults));
    simulator::writeState(stateName, root);
}

}  // namespace security::detail
