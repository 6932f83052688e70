#pragma once
// The keychain as the migration sees it: reading items and updating them through an
// interface, so that the decisions can run against a substitute keychain.

#include <security/CoreFoundation.h>
#include <security/SecItem.h>

namespace tarnel_keychain {

// A read's status and, on success, its result (owned).
struct ReadResult {
    OSStatus status = errSecSuccess;
    CFRef<CFTypeRef> result;
};

class KeychainAccess {
public:
    virtual ~KeychainAccess() = default;
    virtual ReadResult Read(CFDictionaryRef query) = 0;
    virtual OSStatus Update(CFDictionaryRef query, CFDictionaryRef attributes) = 0;
    // The value is a keychain item reference.
    virtual bool IsReference(CFTypeRef value) = 0;
    // Both values are present and name the same item.
    virtual bool SameReference(CFTypeRef a, CFTypeRef b) = 0;
};

// The user's keychain, through the Security framework. Holds no state.
class SystemKeychain final : public KeychainAccess {
public:
    ReadResult Read(CFDictionaryRef query) override;
    OSStatus Update(CFDictionaryRef query, CFDictionaryRef attributes) override;
    bool IsReference(CFTypeRef value) override;
    bool SameReference(CFTypeRef a, CFTypeRef b) override;
};

}  // namespace tarnel_keychain
