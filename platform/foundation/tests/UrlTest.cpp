#include <foundation/Url.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using foundation::UrlComponents;
using Text = std::optional<std::string>;

struct UrlCase {
    const char* text;
    Text scheme;
    Text user;
    Text password;
    Text host;
    std::optional<int> port;
    std::string path;
    Text query;
    Text fragment;
};

const UrlCase kParsed[] = {
    {"https://zoom.us/j/123?pwd=x", "https", {}, {}, "zoom.us", {}, "/j/123", "pwd=x", {}},
    {"https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0", "https", {}, {},
     "teams.microsoft.com", {}, "/l/meetup-join/19:meeting_x@thread.v2/0", {}, {}},
    // A doubly encoded part is decoded once.
    {"https://t.example/l/19%253ameeting", "https", {}, {}, "t.example", {}, "/l/19%3ameeting", {}, {}},
    {"https://a.example/x%2Fy/z", "https", {}, {}, "a.example", {}, "/x/y/z", {}, {}},
    {"https://meet.example/abc-defg-hij?authuser=0#top", "https", {}, {}, "meet.example", {}, "/abc-defg-hij",
     "authuser=0", "top"},
    {"https://host", "https", {}, {}, "host", {}, "", {}, {}},
    {"https://host/", "https", {}, {}, "host", {}, "/", {}, {}},
    {"https://host//a/", "https", {}, {}, "host", {}, "//a/", {}, {}},
    {"https://host?", "https", {}, {}, "host", {}, "", "", {}},
    {"https://host#", "https", {}, {}, "host", {}, "", {}, ""},
    {"https://host/?q=a%20b+c", "https", {}, {}, "host", {}, "/", "q=a b+c", {}},
    {"HTTPS://Zoom.US:443/j/1", "HTTPS", {}, {}, "Zoom.US", 443, "/j/1", {}, {}},
    {"https://host:0443/", "https", {}, {}, "host", 443, "/", {}, {}},
    {"https://host:8443/", "https", {}, {}, "host", 8443, "/", {}, {}},
    {"https://host:/x", "https", {}, {}, "host", {}, "/x", {}, {}},
    {"https://user@host/", "https", "user", {}, "host", {}, "/", {}, {}},
    {"https://u%40x:p:q@host:8080/a", "https", "u@x", "p:q", "host", 8080, "/a", {}, {}},
    {"https://:secret@host/", "https", "", "secret", "host", {}, "/", {}, {}},
    {"https://@host/", "https", "", {}, "host", {}, "/", {}, {}},
    {"https://[::1]:8080/x", "https", {}, {}, "::1", 8080, "/x", {}, {}},
    {"https://[2001:db8::7]/", "https", {}, {}, "2001:db8::7", {}, "/", {}, {}},
    {"https://192.0.2.1/", "https", {}, {}, "192.0.2.1", {}, "/", {}, {}},
    {"https://ho%41st/", "https", {}, {}, "hoAst", {}, "/", {}, {}},
    {"file:///tmp/x", "file", {}, {}, "", {}, "/tmp/x", {}, {}},
    {"mailto:a@b.example", "mailto", {}, {}, {}, {}, "a@b.example", {}, {}},
    {"//host/p", {}, {}, {}, "host", {}, "/p", {}, {}},
    {"/abs/path", {}, {}, {}, {}, {}, "/abs/path", {}, {}},
    {"rel/path", {}, {}, {}, {}, {}, "rel/path", {}, {}},
    {"", {}, {}, {}, {}, {}, "", {}, {}},
    {"https://a.example/caf%C3%A9", "https", {}, {}, "a.example", {}, "/caf\u00E9", {}, {}},
    // A component whose decoded bytes are not UTF-8 is absent on its own (an
    // undecodable path is empty); the rest of the URL stands.
    {"https://us02web.zoom.us/j/84512345678?uname=Ren%E9", "https", {}, {}, "us02web.zoom.us", {},
     "/j/84512345678", {}, {}},
    {"https://a.example/x?q=%C3#top", "https", {}, {}, "a.example", {}, "/x", {}, "top"},
    {"https://a.example/x?q=1#%80", "https", {}, {}, "a.example", {}, "/x", "q=1", {}},
    {"https://%FF@a.example/", "https", {}, {}, "a.example", {}, "/", {}, {}},
    {"https://u:%FF@a.example/", "https", "u", {}, "a.example", {}, "/", {}, {}},
    {"https://h%FF.example:8443/x", "https", {}, {}, {}, 8443, "/x", {}, {}},
    {"https://a.example/%FF?q=1", "https", {}, {}, "a.example", {}, "", "q=1", {}},
};

TEST(UrlComponentsTest, Components) {
    for (const auto& c : kParsed) {
        SCOPED_TRACE(c.text);
        const auto parsed = UrlComponents::parse(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->scheme, c.scheme);
        EXPECT_EQ(parsed->user, c.user);
        EXPECT_EQ(parsed->password, c.password);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->path, c.path);
        EXPECT_EQ(parsed->query, c.query);
        EXPECT_EQ(parsed->fragment, c.fragment);
    }
}

TEST(UrlComponentsTest, Refusals) {
    const char* refused[] = {
        "https://a.example/%zz",          // bad escape
        "https://a.example/%4",           // truncated escape
        "https://a.example/%",            // lone percent
        "https://a.example/?q=%E",        // truncated escape in the query
        "https://%zz@a.example/",         // bad escape in the user
        "https://a.example:99999999999/", // port beyond an int
        "https://a.example:4294967739/",  // would wrap to 443 in 32 bits
        "https://a.example:44x/",
        "https://a example/",
        "https://a.example/caf\u00E9",    // non-ASCII must be escaped
        "https://a.example/{x}",
        "https://a.example/|",
        "https://a.example/\"q\"",
        "https://[::1/",
        " https://a.example/",
        "https://a.example/\n",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(UrlComponents::parse(text).has_value()) << text;
    }
    EXPECT_FALSE(UrlComponents::parse(std::string("https://a.example/\0x", 20)).has_value());
}

TEST(PercentDecoding, RemovingPercentEncoding) {
    struct Case {
        const char* text;
        Text expected;
    };
    const Case cases[] = {
        {"19%3ameeting_x%40thread.v2", "19:meeting_x@thread.v2"},
        {"19:meeting_x@thread.v2", "19:meeting_x@thread.v2"},
        {"%2F%2f", "//"},
        {"a+b%20c", "a+b c"},
        {"%E4%B8%96", "\u4E16"},
        {"%25", "%"},
        {"%2525", "%25"},
        {"", ""},
        {"%", {}},
        {"%2", {}},
        {"%G0", {}},
        {"%0G", {}},
        {"%FF", {}},
        {"%C0%80", {}},  // overlong
        {"%ED%A0%80", {}},  // surrogate
        {"%E4%B8", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(foundation::removingPercentEncoding(c.text), c.expected) << c.text;
    }
}

}  // namespace
