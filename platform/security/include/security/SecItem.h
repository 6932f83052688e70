#pragma once
// Security: the keychain's generic-password items, read with SecItemCopyMatching and
// changed with SecItemUpdate.
//
// The keychain is the simulated Mac's (security.json, see docs/simulated-mac.md): every
// call reads it at the moment of the call, an update writes the renamed items back
// atomically, and every call is appended to security.log with its query (a secret is
// never written there). A state file that cannot be read, or a value in it of the
// wrong type, throws std::runtime_error naming the file and the key.

#include <security/CoreFoundation.h>

#include <cstdint>

using OSStatus = std::int32_t;

typedef const struct OpaqueSecKeychainItemRef* SecKeychainItemRef;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUserCanceled = -128;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;

// Query and attribute keys, and their constant values.
extern const CFStringRef kSecClass;
extern const CFStringRef kSecClassGenericPassword;
extern const CFStringRef kSecAttrService;
extern const CFStringRef kSecAttrAccount;
extern const CFStringRef kSecAttrLabel;
extern const CFStringRef kSecMatchItemList;
extern const CFStringRef kSecMatchLimit;
extern const CFStringRef kSecMatchLimitOne;
extern const CFStringRef kSecMatchLimitAll;
extern const CFStringRef kSecReturnAttributes;
extern const CFStringRef kSecReturnRef;
extern const CFStringRef kSecReturnData;
extern const CFStringRef kSecUseAuthenticationUI;
extern const CFStringRef kSecUseAuthenticationUIAllow;
extern const CFStringRef kSecUseAuthenticationUIFail;
extern const CFStringRef kSecValueRef;
extern const CFStringRef kSecValueData;

// The type of an item reference. Two references are CFEqual when they name the same
// item, whatever call handed them out.
CFTypeID SecKeychainItemGetTypeID();

// Finds the generic-password items that match every attribute of `query` (and, with
// kSecMatchItemList, are one of the listed items), in the keychain's order.
// Returns in `*result` (owned by the caller; `result` may be null) what the query asks
// for: with kSecReturnAttributes, or more than one kind of return, a dictionary per
// item (class, service, account, label when the item has one, and kSecValueRef and
// kSecValueData when asked); otherwise the item reference or its data alone; with
// kSecMatchLimitAll an array of them, else the first. errSecItemNotFound when nothing
// matches; errSecParam for a key or value the call does not take.
OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result);

// Sets the attributes (service, account, label) of every item that `query` matches.
// errSecItemNotFound when nothing matches, errSecDuplicateItem when an item would take
// the service and account of another.
OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate);

// Either call may have to ask the user (a locked keychain, an item that needs the
// user's approval): with kSecUseAuthenticationUI set to kSecUseAuthenticationUIFail it
// answers errSecInteractionNotAllowed instead; otherwise the user's answer gives
// errSecUserCanceled, errSecAuthFailed, or lets the call go on.
