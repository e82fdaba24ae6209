/*
 * Decides which address counts as a request's client when proxies stand in front of the server.
 * Parse turns the configured list into masked ranges, and Contains compares an address with them.
 * ClientAddress joins the two sides: it takes the peer and the text that ForwardedFor gathered
 * from the headers, and falls back to the peer whenever the header may not be used.
 */
#include "platform/http/Http.TrustedProxies.h"

#include "platform/http/Http.Address.h"
#include "platform/os/Os.Text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

namespace asio = boost::asio;

namespace {

// Both configured and received addresses pass through UnmappedAddress, so they are compared in the
// same form.
std::optional<asio::ip::address> ParseAddress(std::string_view text) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return UnmappedAddress(address);
}

// The address with only its first `bits` bits kept.
asio::ip::address Masked(const asio::ip::address& address, unsigned bits) {
    if (address.is_v4()) return asio::ip::network_v4(address.to_v4(), bits).network();
    return asio::ip::network_v6(address.to_v6(), bits).network();
}

// "address" or "address/prefix-bits": the masked network and its prefix length.
std::optional<std::pair<asio::ip::address, unsigned>> ParseRange(std::string_view entry) {
    const auto slash = entry.find('/');
    const auto address = ParseAddress(entry.substr(0, slash));
    if (!address) return std::nullopt;
    unsigned bits = address->is_v4() ? 32 : 128;
    if (slash != std::string_view::npos) {
        const auto digits = entry.substr(slash + 1);
        unsigned prefix = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || prefix > bits)
            return std::nullopt;
        bits = prefix;
    }
    return std::pair{Masked(*address, bits), bits};
}

} // namespace

std::string THttpTrustedProxies::Parse(std::string_view list) {
    std::vector<TRange> ranges;
    std::string bad;
    ForEachListEntry(list, [&](std::string_view entry) {
        if (entry.empty()) return true;
        const auto range = ParseRange(entry);
        if (!range)
            bad = entry;
        else
            ranges.push_back({range->first, range->second});
        return range.has_value();
    });
    // bad is never set to an empty entry, as those are skipped above, so empty means that every
    // entry parsed. Only then is the old list replaced.
    if (bad.empty()) FRanges = std::move(ranges);
    return bad;
}

bool THttpTrustedProxies::Contains(const asio::ip::address& address) const {
    const auto client = UnmappedAddress(address);
    // The family is compared before masking: an IPv4 client masked with an IPv6 prefix such as 64
    // would make network_v4 throw.
    for (const auto& range : FRanges)
        if (client.is_v4() == range.Network.is_v4() && Masked(client, range.PrefixBits) == range.Network)
            return true;
    return false;
}

bool THttpTrustedProxies::TrustsPeer(const std::string& peer) const {
    if (FRanges.empty()) return false;
    const auto address = ParseAddress(peer);
    return address && Contains(*address);
}

std::string THttpTrustedProxies::ClientAddress(const std::string& peer,
                                               const std::optional<std::string>& forwardedFor) const {
    if (FRanges.empty() || !forwardedFor || TrimBlanks(*forwardedFor).empty()) return peer;
    const auto peerAddress = ParseAddress(peer);
    if (!peerAddress || !Contains(*peerAddress)) return peer;
    std::optional<asio::ip::address> client;
    bool malformed = false;
    ForEachListEntry(
        *forwardedFor,
        [&](std::string_view entry) {
            const auto address = ParseAddress(entry);
            // The assignment yields true, so this notes the bad entry and answers false, which
            // ends the walk.
            if (!address) return !(malformed = true);
            // Overwritten at each step, so when all entries are trusted the leftmost remains.
            client = address;
            return Contains(*address);
        },
        /*fromRight=*/true);
    if (malformed || !client) return peer;
    return client->to_string();
}

std::optional<std::string> ForwardedFor(const THttpHeaders& headers) {
    std::optional<std::string> joined;
    for (const auto& [name, value] : headers.Fields()) {
        // The length test comes first because std::equal reads as many characters of the literal
        // as name has.
        if (name.size() != 15 || !std::equal(name.begin(), name.end(), "x-forwarded-for", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            continue;
        // Received order matters: ClientAddress starts from the right, at the last field's last
        // entry.
        joined = joined ? *joined + "," + value : value;
    }
    return joined;
}
