/*
 * Implements the keychain interface on the Security framework: reads go to SecItemCopyMatching and
 * the read takes ownership of its result, updates go to SecItemUpdate, and references are compared
 * with CFEqual.
 */
#include <keychain/KeychainAccess.h>

namespace tarnel_keychain {

ReadResult SystemKeychain::Read(CFDictionaryRef query) {
    CFTypeRef result = nullptr;
    OSStatus status = SecItemCopyMatching(query, &result);
    return {status, CFRef<CFTypeRef>::adopt(result)};
}

OSStatus SystemKeychain::Update(CFDictionaryRef query, CFDictionaryRef attributes) {
    return SecItemUpdate(query, attributes);
}

bool SystemKeychain::IsReference(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == SecKeychainItemGetTypeID();
}

bool SystemKeychain::SameReference(CFTypeRef a, CFTypeRef b) { return a != nullptr && b != nullptr && CFEqual(a, b); }

}  // namespace tarnel_keychain
