#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/http/Http.Headers.h"

// The proxies (load balancers) whose X-Forwarded-For header is believed, as addresses and CIDR
// ranges. With none, the client address of a request is always its connection's peer address.
class THttpTrustedProxies {
public:
    // Parses a comma-separated list of IPv4/IPv6 addresses and ranges ("10.0.0.5, 10.1.0.0/16,
    // fd00::/8"); blanks and empty entries are ignored, an empty list trusts none. Answers "", or
    // the first entry that is neither an address nor a range and leaves the list as it was.
    std::string Parse(std::string_view list);

    bool Empty() const { return FRanges.empty(); }
    bool Contains(const boost::asio::ip::address& address) const;
    // Whether a connection peer, as the connection writes it, is one of the proxies.
    bool TrustsPeer(const std::string& peer) const;

    // The client address of a request whose connection peer is `peer` (as the connection writes
    // it) and whose X-Forwarded-For fields together read `forwardedFor`. Only when the peer is
    // trusted does the header count: its entries are walked from the right, trusted proxies
    // skipped, and the first other one is the client (all trusted: the leftmost). An absent or
    // empty header, or an entry that is not an address, leaves the peer address.
    std::string ClientAddress(const std::string& peer, const std::optional<std::string>& forwardedFor) const;

private:
    struct TRange {
        boost::asio::ip::address Network; // masked to its prefix
        unsigned PrefixBits = 0;
    };
    std::vector<TRange> FRanges;
};

// Every X-Forwarded-For field of the request joined in received order with ",", or nothing.
std::optional<std::string> ForwardedFor(const THttpHeaders& headers);
