/*
 * Unwraps IPv4-mapped IPv6 addresses, testing for the mapped form first because the conversion
 * throws otherwise.
 */
#include "platform/http/Http.Address.h"

namespace asio = boost::asio;

asio::ip::address UnmappedAddress(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}
