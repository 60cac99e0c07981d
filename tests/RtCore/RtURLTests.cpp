// URLs: components, IPv6 literals, ports, invalid text and resolution against a base.
#include "RtValueTestSupport.h"

#include <string>

using namespace rttest;

namespace {

class URLTests : public LeakChecked {};

RtURLRef url(const char *s, RtURLRef base = nullptr) {
    RtStringRef t = str(s);
    RtURLRef u = RtURLCreateWithString(nullptr, t, base);
    RtRelease(t);
    return u;
}

std::string part(RtStringRef s) {
    return s ? take(s) : "<none>";
}

// "scheme|user|password|host|port|path|query" of text.
std::string parts(const char *text) {
    RtURLRef u = url(text);
    if (!u) return "<invalid>";
    std::string out = part(RtURLCopyScheme(u)) + "|" + part(RtURLCopyUserName(u)) + "|" +
                      part(RtURLCopyPassword(u)) + "|" + part(RtURLCopyHostName(u)) + "|" +
                      std::to_string(RtURLGetPortNumber(u)) + "|" + part(RtURLCopyPath(u)) + "|" +
                      part(RtURLCopyQueryString(u));
    EXPECT_EQ(text, rttest::text(RtURLGetString(u))); // the original text, unchanged
    RtRelease(u);
    return out;
}

TEST_F(URLTests, Components) {
    EXPECT_EQ(parts("http://example.org/RPC2"), "http|<none>|<none>|example.org|-1|/RPC2|<none>");
    EXPECT_EQ(parts("https://user:p%40ss@host.test:8443/a/b?x=1&y=%20#frag"),
              "https|user|p%40ss|host.test|8443|/a/b|x=1&y=%20");
    EXPECT_EQ(parts("http://[::1]:8080/soap"), "http|<none>|<none>|::1|8080|/soap|<none>");
    EXPECT_EQ(parts("http://[2001:db8::7]"), "http|<none>|<none>|2001:db8::7|-1||<none>");
    EXPECT_EQ(parts("http://host:/p"), "http|<none>|<none>|host|-1|/p|<none>"); // empty port: none
    EXPECT_EQ(parts("http://anon@host?q"), "http|anon|<none>|host|-1||q");
    EXPECT_EQ(parts("file:///etc/hosts"), "file|<none>|<none>||-1|/etc/hosts|<none>");
    EXPECT_EQ(parts("mailto:someone@example.org"),
              "mailto|<none>|<none>|<none>|-1|someone@example.org|<none>");
    EXPECT_EQ(parts("HTTP://H:65535"), "HTTP|<none>|<none>|H|65535||<none>");
    EXPECT_EQ(parts("/relative/path?x"), "<none>|<none>|<none>|<none>|-1|/relative/path|x");
}

TEST_F(URLTests, InvalidTextGivesNull) {
    for (const char *bad : {"", "http://host name/", "http://host:80x/", "http://host:65536/", "http://[::1/",
                            "http://[zz::1]/", "http://[127.0.0.1]/", "http://a@b@c/", "http://host/%zz",
                            "http://host/%4", "http://host/a b", "http://host/<x>", "http://h/\xc3\xa9",
                            "http://host/#a#b", "http://ho[st]/", "1http:x"}) {
        EXPECT_EQ(own(url(bad)), nullptr) << bad;
    }
    // "a:b:c/d:e" parses as scheme "a"; "1http:x" is a relative path whose first segment has ':'.
    EXPECT_NE(own(url("a:b:c/d:e")), nullptr);
    EXPECT_EQ(RtURLCreateWithString(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(RtURLCopyHostName(nullptr), nullptr);
    EXPECT_EQ(RtURLGetPortNumber(nullptr), -1);
}

TEST_F(URLTests, ResolvesAgainstABase) {
    RtURLRef base = own(url("http://a/b/c/d;p?q"));
    auto resolved = [&](const char *ref) {
        RtURLRef u = url(ref, base);
        if (!u) return std::string("<invalid>");
        EXPECT_EQ(ref, text(RtURLGetString(u)));
        std::string s = formatted(u);
        RtRelease(u);
        return s;
    };
    // Examples of RFC 3986 section 5.4.
    EXPECT_EQ(resolved("./g"), "http://a/b/c/g");
    EXPECT_EQ(resolved("//g"), "http://g");
    EXPECT_EQ(resolved("?y"), "http://a/b/c/d;p?y");
    EXPECT_EQ(resolved(""), "http://a/b/c/d;p?q");
    EXPECT_EQ(resolved("../.."), "http://a/");
    EXPECT_EQ(resolved("../../../g"), "http://a/g");
    EXPECT_EQ(resolved("g/../h"), "http://a/b/c/h");
    EXPECT_EQ(resolved("https://other/x"), "https://other/x");
    RtURLRef rel = own(url("../x?k=v", base));
    RtURLRef abs = own(RtURLCopyAbsoluteURL(rel));
    EXPECT_EQ(text(RtURLGetString(abs)), "http://a/b/x?k=v");
    EXPECT_EQ(RtURLGetBaseURL(abs), nullptr);
    EXPECT_EQ(part(RtURLCopyPath(rel)), "/b/x");
    EXPECT_FALSE(RtEqual(rel, abs));
    RtURLRef same = own(url("../x?k=v", base));
    EXPECT_TRUE(RtEqual(rel, same));
    EXPECT_EQ(RtHash(rel), RtHash(same));
}

} // namespace
