/*
 * Checks that UnmappedAddress turns an IPv4-mapped IPv6 address into the plain IPv4 address and
 * leaves other addresses as they are.
 */
#include <gtest/gtest.h>

#include "platform/http/Http.Address.h"

TEST(HttpAddress, MappedIpv4IsTheIpv4Address) {
    struct Case {
        const char* address;
        const char* unmapped;
        bool v4;
    };
    const Case cases[] = {
        {"::ffff:192.0.2.1", "192.0.2.1", true},
        {"::ffff:127.0.0.1", "127.0.0.1", true},
        {"::ffff:0.0.0.0", "0.0.0.0", true},
        {"192.0.2.1", "192.0.2.1", true},
        // Other IPv6 forms stay IPv6: the compatible form, NAT64 and a plain address are not mapped.
        {"::192.0.2.1", "::192.0.2.1", false},
        {"64:ff9b::192.0.2.1", "64:ff9b::c000:201", false},
        {"2001:db8::1", "2001:db8::1", false},
        {"::1", "::1", false},
        {"::", "::", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto address = UnmappedAddress(boost::asio::ip::make_address(c.address));
        EXPECT_EQ(address.to_string(), c.unmapped);
        EXPECT_EQ(address.is_v4(), c.v4);
    }
}
