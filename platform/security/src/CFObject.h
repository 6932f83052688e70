#pragma once
// The objects behind CoreFoundation's references. Every reference handed out is the
// address of a CFObject, seen through an opaque pointer type.

#include <security/CoreFoundation.h>

#include <atomic>
#include <stdexcept>

namespace security::detail {

enum TypeID : CFTypeID {
    stringType = 1,
    booleanType,
    dataType,
    arrayType,
    dictionaryType,
    keychainItemType,
};

class CFObject {
public:
    explicit CFObject(CFTypeID type) : type_(type) {}
    CFObject(const CFObject&) = delete;
    CFObject& operator=(const CFObject&) = delete;
    virtual ~CFObject() = default;

    CFTypeID type() const { return type_; }
    // `other` has the same type.
    virtual bool equals(const CFObject& other) const = 0;

    void retain() const { references_.fetch_add(1, std::memory_order_relaxed); }
    // True when this was the last reference.
    bool release() const { return references_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

private:
    CFTypeID type_;
    mutable std::atomic<long> references_{1};
};

inline const CFObject* object(CFTypeRef ref) { return static_cast<const CFObject*>(ref); }

// The reference of type `Ref` to a new or existing object.
template <class Ref>
Ref reference(const CFObject* object) {
    return static_cast<Ref>(static_cast<const void*>(object));
}

// The object of a reference of the expected type. Null or another type is a
// programming error of the caller (the real framework would crash): it throws
// std::invalid_argument.
template <class Object>
const Object& as(CFTypeRef ref, CFTypeID type) {
    if (ref == nullptr || object(ref)->type() != type) {
        throw std::invalid_argument("CoreFoundation: a reference of another type where one was expected");
    }
    return static_cast<const Object&>(*object(ref));
}

}  // namespace security::detail
