/*
 * Implements the CoreFoundation calls over CFObject subclasses for strings, booleans, data, arrays
 * and dictionaries. Each Create call returns a new heap object whose count starts at 1. CFRetain
 * and CFRelease move that count, and the release that drops it to zero deletes the object through
 * its virtual destructor; for an array or dictionary, that destructor releases what it holds.
 * CFEqual compares by identity first and otherwise by type and the subclass's equals. Accessors go
 * through as, which throws on null or on a wrong type.
 */
#include <security/CoreFoundation.h>

#include <cstring>
#include <utility>
#include <vector>

#include "CFObject.h"

using security::detail::as;
using security::detail::CFObject;
using security::detail::object;
using security::detail::reference;
namespace detail = security::detail;

namespace {

class StringObject final : public CFObject {
public:
    explicit StringObject(std::string_view text) : CFObject(detail::stringType), text(text) {}
    // Compares the stored bytes, so strings that differ only in Unicode normalization are unequal.
    bool equals(const CFObject& other) const override { return text == static_cast<const StringObject&>(other).text; }
    std::string text;
};

class BooleanObject final : public CFObject {
public:
    explicit BooleanObject(bool value) : CFObject(detail::booleanType), value(value) {}
    bool equals(const CFObject& other) const override {
        return value == static_cast<const BooleanObject&>(other).value;
    }
    bool value;
};

class DataObject final : public CFObject {
public:
    DataObject(const std::uint8_t* bytes, CFIndex length) : CFObject(detail::dataType), bytes(bytes, bytes + length) {}
    bool equals(const CFObject& other) const override { return bytes == static_cast<const DataObject&>(other).bytes; }
    std::vector<std::uint8_t> bytes;
};

class ArrayObject final : public CFObject {
public:
    // Holds one reference on each value for the array's life; the destructor gives them back.
    ArrayObject(const CFTypeRef* first, CFIndex count) : CFObject(detail::arrayType), values(first, first + count) {
        for (CFTypeRef value : values) CFRetain(value);
    }
    ~ArrayObject() override {
        for (CFTypeRef value : values) CFRelease(value);
    }
    bool equals(const CFObject& other) const override {
        const auto& others = static_cast<const ArrayObject&>(other).values;
        if (values.size() != others.size()) return false;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!CFEqual(values[i], others[i])) return false;
        }
        return true;
    }
    std::vector<CFTypeRef> values;
};

class DictionaryObject final : public CFObject {
public:
    DictionaryObject() : CFObject(detail::dictionaryType) {}
    ~DictionaryObject() override {
        for (auto& [key, value] : members) {
            CFRelease(key);
            CFRelease(value);
        }
    }
    // Equal sizes plus a matching value for each key are enough, since keys are unique; member
    // order does not matter, so {a:1, b:2} equals {b:2, a:1}.
    bool equals(const CFObject& other) const override {
        const auto& that = static_cast<const DictionaryObject&>(other);
        if (members.size() != that.members.size()) return false;
        for (const auto& [key, value] : members) {
            if (!CFEqual(value, that.find(key))) return false;
        }
        return true;
    }
    // A linear search with CFEqual, so a key is found by value, not by address.
    CFTypeRef find(CFTypeRef key) const {
        for (const auto& member : members) {
            if (CFEqual(member.first, key)) return member.second;
        }
        return nullptr;
    }
    std::vector<std::pair<CFTypeRef, CFTypeRef>> members;
};

// The two booleans live as long as the program.
const BooleanObject trueObject(true);
const BooleanObject falseObject(false);

// The two booleans are static objects, so retain and release skip them: their counts never change
// and delete is never reached for them.
bool immortal(const CFObject* candidate) { return candidate == &trueObject || candidate == &falseObject; }

}  // namespace

const CFBooleanRef kCFBooleanTrue = reference<CFBooleanRef>(&trueObject);
const CFBooleanRef kCFBooleanFalse = reference<CFBooleanRef>(&falseObject);

CFTypeRef CFRetain(CFTypeRef ref) {
    if (ref != nullptr && !immortal(object(ref))) object(ref)->retain();
    return ref;
}

void CFRelease(CFTypeRef ref) {
    if (ref == nullptr || immortal(object(ref))) return;
    // Only the call that takes the count from 1 to 0 deletes; the acq_rel decrement makes the
    // object's earlier writes visible to the deleting thread.
    if (object(ref)->release()) delete object(ref);
}

CFTypeID CFGetTypeID(CFTypeRef ref) {
    if (ref == nullptr) throw std::invalid_argument("CoreFoundation: the type of a null reference");
    return object(ref)->type();
}

bool CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == nullptr || b == nullptr) return false;
    // Identical references are equal without a type check; equals is reached only when both types
    // match, as CFObject::equals requires.
    if (a == b) return true;
    return object(a)->type() == object(b)->type() && object(a)->equals(*object(b));
}

CFTypeID CFStringGetTypeID() { return detail::stringType; }

CFStringRef CFStringCreateWithUTF8(std::string_view text) { return reference<CFStringRef>(new StringObject(text)); }

std::string CFStringCopyUTF8(CFStringRef string) { return as<StringObject>(string, detail::stringType).text; }

CFTypeID CFBooleanGetTypeID() { return detail::booleanType; }

bool CFBooleanGetValue(CFBooleanRef boolean) { return as<BooleanObject>(boolean, detail::booleanType).value; }

CFTypeID CFDataGetTypeID() { return detail::dataType; }

CFDataRef CFDataCreate(const std::uint8_t* bytes, CFIndex length) {
    return reference<CFDataRef>(new DataObject(bytes, length));
}

CFIndex CFDataGetLength(CFDataRef data) {
    return static_cast<CFIndex>(as<DataObject>(data, detail::dataType).bytes.size());
}

const std::uint8_t* CFDataGetBytePtr(CFDataRef data) { return as<DataObject>(data, detail::dataType).bytes.data(); }

CFTypeID CFArrayGetTypeID() { return detail::arrayType; }

CFArrayRef CFArrayCreate(const CFTypeRef* values, CFIndex count) {
    for (CFIndex i = 0; i < count; ++i) {
        // Nulls are checked before the array is built, so a throw leaves no value retained.
        if (values[i] == nullptr) throw std::invalid_argument("CoreFoundation: an array value is null");
    }
    return reference<CFArrayRef>(new ArrayObject(values, count));
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    return static_cast<CFIndex>(as<ArrayObject>(array, detail::arrayType).values.size());
}

CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    const auto& values = as<ArrayObject>(array, detail::arrayType).values;
    // An index outside 0 to count - 1 throws std::invalid_argument instead of being read.
    if (index < 0 || static_cast<std::size_t>(index) >= values.size()) {
        throw std::invalid_argument("CoreFoundation: array index out of range");
    }
    return values[static_cast<std::size_t>(index)];
}

CFTypeID CFDictionaryGetTypeID() { return detail::dictionaryType; }

CFMutableDictionaryRef CFDictionaryCreateMutable() {
    // The object comes from new as non-const, so casting its const reference back to mutable is
    // allowed.
    return const_cast<CFMutableDictionaryRef>(reference<CFDictionaryRef>(new DictionaryObject));
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFTypeRef key, CFTypeRef value) {
    if (key == nullptr || value == nullptr)
        throw std::invalid_argument("CoreFoundation: a dictionary key or value is null");
    auto& members = const_cast<DictionaryObject&>(as<DictionaryObject>(dictionary, detail::dictionaryType)).members;
    // Retaining the new value before releasing the old keeps it alive when both are the same
    // object.
    CFRetain(value);
    for (auto& member : members) {
        if (CFEqual(member.first, key)) {
            // An equal key keeps its first stored key object and its position; only the value is
            // swapped.
            CFRelease(std::exchange(member.second, value));
            return;
        }
    }
    // A new key is retained and appended, which gives the insertion order that
    // CFDictionaryGetKeysAndValues reports.
    members.emplace_back(CFRetain(key), value);
}

CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key) {
    return as<DictionaryObject>(dictionary, detail::dictionaryType).find(key);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    return static_cast<CFIndex>(as<DictionaryObject>(dictionary, detail::dictionaryType).members.size());
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, CFTypeRef* keys, CFTypeRef* values) {
    const auto& members = as<DictionaryObject>(dictionary, detail::dictionaryType).members;
    // Keys and values are handed out borrowed, not retained; each non-null array must hold
    // CFDictionaryGetCount entries.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (keys != nullptr) keys[i] = members[i].first;
        if (values != nullptr) values[i] = members[i].second;
    }
}
