/*
 * Exercises StateObject, a typed reader over a parsed JSON object tied to a name, so that
 * "eventkit" reports errors against "eventkit.json". The fixture parses one document holding each
 * kind of value and wraps it once. The tests cover the required readers, the optional readers that
 * treat absent and null alike, nested objects that carry a dotted key path, and error messages of
 * the form "file: key 'path' ...". Construction rejects a top-level value that is not an object.
 */
#include <simulator/StateObject.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using foundation::parseJson;
using simulator::StateObject;

// Each odd value feeds an error case: "whole" is an integral double that still is not an integer,
// "huge" exceeds 64 bits, calendars[1].title is a number, and "tags" mixes a string with a number.
const char* const document = R"({
  "count": 3, "ratio": 0.5, "whole": 2.0, "name": "Work", "enabled": true, "nothing": null,
  "huge": 123456789012345678901234567890,
  "calendars": [{"title": "Home"}, {"title": 7}],
  "tags": ["a", 2], "mixed": ["a"],
  "nested": {"inner": {"flag": "no"}}
})";

class StateObjectTest : public testing::Test {
protected:
    // Declared before root, so it is parsed before root is built from it.
    foundation::JsonValue value = parseJson(document);
    StateObject root{"eventkit", value};
};

TEST_F(StateObjectTest, ReadsTypedFields) {
    EXPECT_EQ(root.file(), "eventkit.json");
    EXPECT_EQ(root.integer("count"), 3);
    EXPECT_EQ(root.number("count"), 3.0);
    EXPECT_EQ(root.number("ratio"), 0.5);
    EXPECT_EQ(root.string("name"), "Work");
    EXPECT_TRUE(root.boolean("enabled"));
    EXPECT_EQ(root.objects("calendars")[0].string("title"), "Home");
    EXPECT_EQ(root.strings("mixed"), std::vector<std::string>{"a"});
    EXPECT_EQ(root.object("nested").object("inner").string("flag"), "no");
    // A nested object's path prefixes the keys of its parents, joined by dots.
    EXPECT_EQ(root.object("nested").object("inner").path("flag"), "nested.inner.flag");
    EXPECT_EQ(root.array("tags").size(), 2u);

    // Optional readers: absent and null alike are nullopt; present values are checked.
    EXPECT_EQ(root.optionalInteger("count"), 3);
    EXPECT_EQ(root.optionalInteger("absent"), std::nullopt);
    EXPECT_EQ(root.optionalInteger("nothing"), std::nullopt);
    EXPECT_EQ(root.optionalNumber("nothing"), std::nullopt);
    EXPECT_EQ(root.optionalString("nothing"), std::nullopt);
    EXPECT_EQ(root.optionalBoolean("absent"), std::nullopt);
    EXPECT_FALSE(root.optionalObject("nothing"));
    EXPECT_FALSE(root.optionalObjects("absent"));
    EXPECT_FALSE(root.optionalStrings("nothing"));
    EXPECT_EQ(root.optionalString("name"), "Work");
    EXPECT_TRUE(root.has("count"));
    EXPECT_FALSE(root.has("nothing"));
    // has treats a null value as absent, but find still returns the null entry itself.
    EXPECT_NE(root.find("nothing"), nullptr);
}

TEST_F(StateObjectTest, ErrorsNameTheFileAndTheKeyPath) {
    struct Case {
        const char* what;
        std::function<void(const StateObject&)> read;
        const char* message;
    };
    // Element paths are indexed: objects("tags") fails at tags[0], which is a string, while
    // optionalStrings fails at tags[1], the number. Optional readers still type-check present
    // values, as "whole" and "name" show.
    const Case cases[] = {
        {"string as integer", [](auto& o) { o.integer("name"); }, "eventkit.json: key 'name' must be an integer"},
        {"double as integer", [](auto& o) { o.integer("ratio"); }, "eventkit.json: key 'ratio' must be an integer"},
        {"2.0 as integer", [](auto& o) { o.optionalInteger("whole"); }, "eventkit.json: key 'whole' must be an integer"},
        {"beyond 64 bits", [](auto& o) { o.integer("huge"); }, "eventkit.json: key 'huge' must be an integer"},
        {"missing", [](auto& o) { o.integer("absent"); }, "eventkit.json: key 'absent' is missing"},
        {"required null", [](auto& o) { o.string("nothing"); }, "eventkit.json: key 'nothing' must be a string"},
        {"string as number", [](auto& o) { o.optionalNumber("name"); }, "eventkit.json: key 'name' must be a number"},
        {"number as boolean", [](auto& o) { o.boolean("count"); }, "eventkit.json: key 'count' must be a boolean"},
        {"string as object", [](auto& o) { o.object("name"); }, "eventkit.json: key 'name' must be an object"},
        {"object as array", [](auto& o) { o.array("nested"); }, "eventkit.json: key 'nested' must be an array"},
        {"element of objects", [](auto& o) { o.objects("calendars")[1].string("title"); },
         "eventkit.json: key 'calendars[1].title' must be a string"},
        {"non-object element", [](auto& o) { o.objects("tags"); }, "eventkit.json: key 'tags[0]' must be an object"},
        {"non-string element", [](auto& o) { o.optionalStrings("tags"); },
         "eventkit.json: key 'tags[1]' must be a string"},
        {"nested", [](auto& o) { o.object("nested").object("inner").boolean("flag"); },
         "eventkit.json: key 'nested.inner.flag' must be a boolean"},
        {"fail", [](auto& o) { o.object("nested").fail("inner", "must be empty"); },
         "eventkit.json: key 'nested.inner' must be empty"},
        {"unknown key", [](auto& o) { o.object("nested").allowOnlyKeys({"outer"}); },
         "eventkit.json: unknown key 'nested.inner'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.read(root);
            // Reached only when the read did not throw.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // allowOnlyKeys passes once every key of the object is listed.
    EXPECT_NO_THROW(root.allowOnlyKeys({"count", "ratio", "whole", "name", "enabled", "nothing", "huge",
                                        "calendars", "tags", "mixed", "nested"}));
}

TEST(StateObject, TopLevelMustBeAnObject) {
    auto value = parseJson("[1]");
    try {
        // The message names the file but no key, since the failure concerns the whole value.
        StateObject root("coreaudio", value);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "coreaudio.json: must hold a JSON object");
    }
}

}  // namespace
