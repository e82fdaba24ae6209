#pragma once

#include <boost/asio/ip/address.hpp>

// How the platform reads a peer's address: an IPv4 address written as IPv4-mapped IPv6
// ("::ffff:192.0.2.1", what a dual-stack listener reports for an IPv4 client) is that IPv4 address,
// for the client address a request carries, the trusted-proxy ranges, the per-address connection
// count and the loopback test alike. Any other address is kept as it is.
boost::asio::ip::address UnmappedAddress(const boost::asio::ip::address& address);
