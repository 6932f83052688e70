/*
 * Checks JsonObject's member bookkeeping and JsonValue equality. A repeated key collapses into one
 * member. set keeps a replaced key in its slot and appends new keys. Equality is strict about the
 * kind of a number but ignores the order of object members.
 */
#include "foundation/Json.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

TEST(JsonValueTest, SetReplacesAMemberInItsPlace) {
    // The repeated "type" key leaves two members, with "type" still first, as the checks after the
    // set calls show.
    JsonObject object{{"type", "audio"}, {"peak", 0.5}, {"type", "silence"}};
    ASSERT_EQ(object.size(), 2u);
    // set returns the object, so calls chain; only "frames" is new, so it goes last.
    object.set("peak", 1).set("frames", 10).set("type", "stopped");
    ASSERT_EQ(object.size(), 3u);
    EXPECT_EQ(object.members()[0], (JsonObject::Member{"type", "stopped"}));
    EXPECT_EQ(object.members()[1], (JsonObject::Member{"peak", 1}));
    EXPECT_EQ(object.members()[2], (JsonObject::Member{"frames", 10}));
    EXPECT_TRUE(object.erase("peak"));
    EXPECT_FALSE(object.erase("peak"));
    EXPECT_FALSE(object.contains("peak"));
    EXPECT_EQ(serializeJson(object), R"({"type":"stopped","frames":10})");
}

TEST(JsonValueTest, EqualityComparesTypesAndObjectsRegardlessOfOrder) {
    EXPECT_EQ(JsonValue(JsonObject{{"a", 1}, {"b", JsonArray{true, nullptr}}}),
              JsonValue(JsonObject{{"b", JsonArray{true, nullptr}}, {"a", 1}}));
    EXPECT_NE(JsonValue(JsonObject{{"a", 1}}), JsonValue(JsonObject{{"a", 1}, {"b", 2}}));
    EXPECT_NE(JsonValue(JsonObject{{"a", 1}, {"b", 2}}), JsonValue(JsonObject{{"a", 1}, {"c", 2}}));
    EXPECT_NE(JsonValue(JsonArray{1, 2}), JsonValue(JsonArray{2, 1}));
    EXPECT_NE(JsonValue(1), JsonValue(1.0));
    EXPECT_NE(JsonValue(1), JsonValue(true));
    // An integerLiteralDouble differs from a plain double of the same value, so the literal flag
    // is part of equality.
    EXPECT_NE(JsonValue(1e20), JsonValue::integerLiteralDouble(1e20));
    EXPECT_NE(JsonValue(), JsonValue(false));
    EXPECT_NE(JsonValue(""), JsonValue());
}

}  // namespace
}  // namespace foundation
