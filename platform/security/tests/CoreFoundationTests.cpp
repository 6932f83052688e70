// The object model under the keychain calls: value equality, ownership, dictionaries.

#include <gtest/gtest.h>
#include <security/CoreFoundation.h>

#include <stdexcept>

namespace {

// Adopts the new string so the helper's CFRef holds its only count.
CFRef<CFTypeRef> string(std::string_view text) { return CFRef<CFTypeRef>::adopt(CFStringCreateWithUTF8(text)); }

CFRef<CFTypeRef> array(std::initializer_list<CFTypeRef> values) {
    return CFRef<CFTypeRef>::adopt(CFArrayCreate(values.begin(), static_cast<CFIndex>(values.size())));
}

// Equality looks at both the type and the contents, not at object identity.
TEST(CoreFoundation, ValuesCompareByContentsAndType) {
    auto service = string("@tarnel/desktop Safe Storage");
    auto same = string("@tarnel/desktop Safe Storage");
    // A single trailing space makes the strings unequal.
    auto other = string("@tarnel/desktop Safe Storage ");
    const std::uint8_t bytes[] = {0x61};
    auto data = CFRef<CFTypeRef>::adopt(CFDataCreate(bytes, 1));
    auto letter = string("a");

    EXPECT_TRUE(CFEqual(service.get(), same.get()));
    EXPECT_FALSE(CFEqual(service.get(), other.get()));
    EXPECT_FALSE(CFEqual(letter.get(), data.get())) << "the same bytes as data and as a string are different values";
    EXPECT_FALSE(CFEqual(service.get(), nullptr));
    // Null equals nothing, not even another null.
    EXPECT_FALSE(CFEqual(nullptr, nullptr));
    EXPECT_TRUE(CFEqual(array({service.get(), kCFBooleanTrue}).get(), array({same.get(), kCFBooleanTrue}).get()));
    // Arrays compare element by element in order, so the same members in a different order are
    // unequal.
    EXPECT_FALSE(CFEqual(array({service.get(), kCFBooleanTrue}).get(), array({kCFBooleanTrue, same.get()}).get()));
}

// The key, the value and the array are all released at the end of the inner scope, and the
// containers must keep the values alive.
TEST(CoreFoundation, ContainersKeepWhatTheyHoldAfterTheCallerLetsGo) {
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable();
    auto owned = CFRef<CFTypeRef>::adopt(dictionary);
    CFRef<CFTypeRef> contents;
    {
        auto key = string("account");
        auto value = string("@tarnel/desktop Key");
        CFDictionarySetValue(dictionary, key.get(), value.get());
        auto list = array({value.get()});
        // The element is retained before its array goes away, so contents outlives the list.
        contents = CFRef<CFTypeRef>::retain(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list.get()), 0));
    }
    auto key = string("account");
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dictionary, key.get()), contents.get()));
    EXPECT_EQ(CFStringCopyUTF8(static_cast<CFStringRef>(contents.get())), "@tarnel/desktop Key");
}

// Setting an equal key replaces the value in its original position and does not add a third
// member.
TEST(CoreFoundation, AnEqualKeyReplacesTheValueInItsPlace) {
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable();
    auto owned = CFRef<CFTypeRef>::adopt(dictionary);
    auto first = string("service");
    auto second = string("account");
    CFDictionarySetValue(dictionary, first.get(), kCFBooleanFalse);
    CFDictionarySetValue(dictionary, second.get(), kCFBooleanFalse);
    CFDictionarySetValue(dictionary, string("service").get(), kCFBooleanTrue);

    ASSERT_EQ(CFDictionaryGetCount(dictionary), 2);
    CFTypeRef keys[2];
    CFTypeRef values[2];
    CFDictionaryGetKeysAndValues(dictionary, keys, values);
    EXPECT_TRUE(CFEqual(keys[0], first.get()));
    EXPECT_EQ(values[0], kCFBooleanTrue);
    EXPECT_TRUE(CFEqual(keys[1], second.get()));
}

// A checked cast to the wrong type returns null, while using the value as the wrong type, or
// asking the type of null, throws invalid_argument.
TEST(CoreFoundation, AReferenceOfAnotherTypeIsRefused) {
    auto text = string("label");
    EXPECT_EQ(CFCastIf<CFArrayRef>(text.get(), CFArrayGetTypeID()), nullptr);
    EXPECT_THROW(CFArrayGetCount(static_cast<CFArrayRef>(text.get())), std::invalid_argument);
    EXPECT_THROW(CFGetTypeID(nullptr), std::invalid_argument);
}

}  // namespace
