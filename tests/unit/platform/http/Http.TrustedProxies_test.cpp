#include "platform/http/Http.TrustedProxies.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpTrustedProxies, PicksTheClientAddressFromTheRightOfTheForwardedChain) {
    const std::optional<std::string> none;
    struct TCase {
        const char* Trusted;
        const char* Peer;
        std::optional<std::string> ForwardedFor;
        const char* Client;
    } cases[] = {
        // No list: the header never counts.
        {"", "10.0.0.5", "203.0.113.7", "10.0.0.5"},
        // A peer that is not trusted cannot choose its address.
        {"10.0.0.5", "192.0.2.9", "203.0.113.7", "192.0.2.9"},
        {"10.0.0.0/8", "11.0.0.1", "203.0.113.7", "11.0.0.1"},
        // A trusted peer: the rightmost entry that is not a trusted proxy.
        {"10.0.0.5", "10.0.0.5", "203.0.113.7", "203.0.113.7"},
        {"10.0.0.5, 10.0.0.6", "10.0.0.5", "198.51.100.1, 203.0.113.7, 10.0.0.6", "203.0.113.7"},
        {"10.0.0.0/24", "10.0.0.9", " 203.0.113.7 ,10.0.0.200", "203.0.113.7"},
        // What a client writes left of the first untrusted entry does not count.
        {"10.0.0.5", "10.0.0.5", "1.2.3.4, 203.0.113.7", "203.0.113.7"},
        // Every entry trusted: the leftmost, the furthest hop known.
        {"10.0.0.0/8", "10.0.0.5", "10.1.2.3, 10.0.0.6", "10.1.2.3"},
        // Absent, empty or malformed: the peer address.
        {"10.0.0.5", "10.0.0.5", none, "10.0.0.5"},
        {"10.0.0.5", "10.0.0.5", "", "10.0.0.5"},
        {"10.0.0.5", "10.0.0.5", "unknown", "10.0.0.5"},
        {"10.0.0.5", "10.0.0.5", "203.0.113.7:4711", "10.0.0.5"},
        {"10.0.0.5", "10.0.0.5", "203.0.113.7,", "10.0.0.5"},
        {"10.0.0.5", "10.0.0.5", "garbage, 203.0.113.7", "203.0.113.7"},
        {"10.0.0.5", "10.0.0.5", "203.0.113.7, garbage", "10.0.0.5"},
        // IPv6, ranges of it, and IPv4 written as IPv4-mapped IPv6.
        {"fd00::/8", "fd00::1", "2001:db8::7", "2001:db8::7"},
        {"fd00::1", "fd00::2", "2001:db8::7", "fd00::2"},
        {"10.0.0.5", "10.0.0.5", "::ffff:203.0.113.7", "203.0.113.7"},
        {"::ffff:10.0.0.5", "10.0.0.5", "203.0.113.7", "203.0.113.7"},
        {"0.0.0.0/0", "10.0.0.5", "2001:db8::7", "2001:db8::7"},
        {"::/0", "10.0.0.5", "203.0.113.7", "10.0.0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Trusted) + " | " + c.Peer + " | " + c.ForwardedFor.value_or("(absent)"));
        THttpTrustedProxies proxies;
        ASSERT_EQ(proxies.Parse(c.Trusted), "");
        EXPECT_EQ(proxies.ClientAddress(c.Peer, c.ForwardedFor), c.Client);
    }
}

TEST(HttpTrustedProxies, ABadListNamesItsEntryAndLeavesTheListAsItWas) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.5, balancer", "balancer"}, {"10.0.0.0/33", "10.0.0.0/33"}, {"fd00::/129", "fd00::/129"},
        {"10.0.0.0/", "10.0.0.0/"},         {"10.0.0.0/x", "10.0.0.0/x"},   {"10.0.0.5:80", "10.0.0.5:80"},
        {"10.0.0.0/8/8", "10.0.0.0/8/8"},
    };
    for (const auto& [list, bad] : cases) {
        SCOPED_TRACE(list);
        THttpTrustedProxies proxies;
        ASSERT_EQ(proxies.Parse("10.0.0.7"), "");
        EXPECT_EQ(proxies.Parse(list), bad);
        EXPECT_EQ(proxies.ClientAddress("10.0.0.7", "203.0.113.7"), "203.0.113.7");
        EXPECT_EQ(proxies.ClientAddress("10.0.0.5", "203.0.113.7"), "10.0.0.5");
    }
    THttpTrustedProxies proxies;
    EXPECT_EQ(proxies.Parse(" , 10.0.0.5 ,"), "");
    EXPECT_FALSE(proxies.Empty());
}

TEST(HttpTrustedProxies, EveryForwardedForFieldCountsInReceivedOrder) {
    THttpHeaders headers;
    EXPECT_EQ(ForwardedFor(headers), std::nullopt);
    headers.Add("X-Forwarded-For", "198.51.100.1");
    headers.Add("Host", "x");
    headers.Add("x-forwarded-for", "203.0.113.7");
    EXPECT_EQ(ForwardedFor(headers), "198.51.100.1,203.0.113.7");
}

} // namespace
