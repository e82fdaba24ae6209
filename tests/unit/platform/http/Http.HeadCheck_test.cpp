/*
 * Checks the parsers that judge single values of a request head: the Content-Length, the Host
 * field and the request target. They are called directly with text, without a server or
 * connection.
 */
#include "platform/http/Http.HeadCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

// The result -1 stands for a refused value, which no accepted length can be. Up to 18 significant
// digits are taken: 10 to the power of 18 is refused though it would fit in 64 bits, while leading
// zeros don't count. An empty text is refused, not read as 0.
TEST(HttpHeadCheck, ContentLengthValues) {
    const std::pair<const char*, int64_t> cases[] = {
        {"0", 0},
        {"1234", 1234},
        {"007", 7},
        {"999999999999999999", 999999999999999999},
        {"", -1},
        {"-1", -1},
        {"+5", -1},
        {"1 2", -1},
        {"0x10", -1},
        {"1000000000000000000", -1},
        {"000000000000000000000042", 42},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseContentLength(text), value) << text;
}

// An empty host and an empty port are accepted, a port goes up to 65535, and an IPv6 address needs
// its brackets. A percent sign must be followed by two hex digits.
TEST(HttpHeadCheck, HostsAndRequestTargets) {
    struct HostCase {
        const char* host;
        bool valid;
    };
    const HostCase hosts[] = {
        {"localhost", true},
        {"localhost:2004", true},
        {"127.0.0.1:80", true},
        {"[::1]", true},
        {"[::1]:8080", true},
        {"[2001:db8::7]:1", true},
        {"[v7.a:b]", true},
        {"xn--bcher-kva.example", true},
        {"a%20b", true},
        {"h:", true},
        {"", true},
        {"h:65535", true},
        {"evil.com/@x", false},
        {"a b", false},
        {"u@h", false},
        {"h:65536", false},
        {"h:123456", false},
        {"h:8o", false},
        {"h:1:2", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[not-v6]", false},
        {"[v.x]", false},
        {"::1", false},
        {"a%2", false},
        {"a%zz", false},
        {"h\\x", false},
        {"h\"", false},
        {"h#", false},
    };
    for (const auto& c : hosts) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(IsValidHostPort(c.host), c.valid);
    }
    struct TargetCase {
        const char* method;
        const char* target;
        bool valid;
    };
    // The method matters for the asterisk, which only OPTIONS may use. An absolute target must be
    // http, in either case, with a host that isn't empty and carries no user info; its path may be
    // absent.
    const TargetCase targets[] = {
        {"GET", "/", true},
        {"GET", "/korvl/brenmoor/app/sub?x=1", true},
        {"GET", "//sub", true},
        {"GET", "http://h/a", true},
        {"GET", "HTTP://h:2004/a?q", true},
        {"GET", "http://h", true},
        {"GET", "http://h?q", true},
        {"GET", "http://[::1]:1/", true},
        {"OPTIONS", "*", true},
        {"GET", "*", false},
        {"OPTIONS", "*/a", false},
        {"GET", "korvl/brenmoor/app/sub", false},
        {"GET", "", false},
        {"GET", "?q", false},
        {"GET", "https://h/a", false},
        {"GET", "ftp://h/a", false},
        {"GET", "http:/a", false},
        {"GET", "http:///a", false},
        {"GET", "http://:80/a", false},
        {"GET", "http://u@h/a", false},
        {"GET", "http://evil.com\\@h/a", false},
        {"CONNECT", "h:443", false},
    };
    for (const auto& c : targets) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        EXPECT_EQ(IsValidRequestTarget(c.method, c.target), c.valid);
    }
}
