#pragma once
// CoreFoundation's object model, as far as the keychain calls need it: reference-counted
// strings, booleans, data, arrays and dictionaries, compared by value with CFEqual.
//
// An object returned by a Create or Copy call belongs to the caller, who releases it
// (CFRef does that); a value returned by a Get call is borrowed from its container.
// Strings hold UTF-8 text and compare byte for byte. Only dictionaries have a mutable
// form; a mutable dictionary is not safe to change from two threads at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

using CFTypeRef = const void*;
using CFTypeID = unsigned long;
using CFIndex = long;

typedef const struct OpaqueCFString* CFStringRef;
typedef const struct OpaqueCFBoolean* CFBooleanRef;
typedef const struct OpaqueCFData* CFDataRef;
typedef const struct OpaqueCFArray* CFArrayRef;
typedef const struct OpaqueCFDictionary* CFDictionaryRef;
typedef struct OpaqueCFDictionary* CFMutableDictionaryRef;

// Reference counting; CFRelease of the last reference frees the object. Both accept
// null and then do nothing.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);

CFTypeID CFGetTypeID(CFTypeRef object);
// Equal type and equal contents (arrays and dictionaries member by member). False when
// either side is null.
bool CFEqual(CFTypeRef a, CFTypeRef b);

CFTypeID CFStringGetTypeID();
CFStringRef CFStringCreateWithUTF8(std::string_view text);
std::string CFStringCopyUTF8(CFStringRef string);

CFTypeID CFBooleanGetTypeID();
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
bool CFBooleanGetValue(CFBooleanRef boolean);

CFTypeID CFDataGetTypeID();
CFDataRef CFDataCreate(const std::uint8_t* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const std::uint8_t* CFDataGetBytePtr(CFDataRef data);

CFTypeID CFArrayGetTypeID();
// Retains each of the `count` values, which must not be null.
CFArrayRef CFArrayCreate(const CFTypeRef* values, CFIndex count);
CFIndex CFArrayGetCount(CFArrayRef array);
CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

CFTypeID CFDictionaryGetTypeID();
// Keys keep the order in which they were first set.
CFMutableDictionaryRef CFDictionaryCreateMutable();
// Retains key and value (neither may be null); replaces the value of an equal key.
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFTypeRef key, CFTypeRef value);
// The value of the key equal to `key`, or null.
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
// Fills `keys` and `values` (each with room for CFDictionaryGetCount entries, or null
// when not wanted) in the dictionary's order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, CFTypeRef* keys, CFTypeRef* values);

// An owning reference: releases its object when it goes; a copy retains it.
// `Ref` is one of the reference types above (or CFTypeRef).
template <class Ref>
class CFRef {
public:
    CFRef() = default;
    CFRef(std::nullptr_t) {}
    // Takes over the caller's reference from a Create or Copy call.
    static CFRef adopt(Ref object) {
        CFRef ref;
        ref.object_ = object;
        return ref;
    }
    // Shares a borrowed object (from a Get call) by retaining it.
    static CFRef retain(Ref object) {
        CFRetain(object);
        return adopt(object);
    }

    CFRef(const CFRef& other) : object_(other.object_) { CFRetain(object_); }
    CFRef(CFRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CFRef& operator=(CFRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~CFRef() { CFRelease(object_); }

    // A typed reference is also a reference to an object of any type.
    template <class Other>
    requires std::is_convertible_v<Other, Ref> &&(!std::is_same_v<Other, Ref>)CFRef(const CFRef<Other>& other)
        : object_(other.get()) {
        CFRetain(object_);
    }

    Ref get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to a caller that takes ownership.
    Ref release() { return std::exchange(object_, nullptr); }

private:
    Ref object_ = nullptr;
};

// Reads `object` as `Ref` when its type is `typeID`, else null (borrowed).
template <class Ref>
Ref CFCastIf(CFTypeRef object, CFTypeID typeID) {
    if (object == nullptr || CFGetTypeID(object) != typeID) return nullptr;
    return static_cast<Ref>(object);
}
