#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// A TCP port that nothing listens on at this moment, for a server that a test starts in another
// process or that takes its port from a configuration.
//
// The port is drawn below the kernel's ephemeral range (ip_local_port_range): a port the kernel hands
// out for port 0 is also the kind it hands to outgoing connections, so on a busy machine another
// program's connection could take it between this check and the server's bind. It is checked free on
// the IPv4 and the IPv6 wildcard address, where the servers listen.
namespace free_port_detail {
inline bool CanBind(int family, uint16_t port) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0) return family == AF_INET6; // a machine without IPv6 does not block the port
    int result = -1;
    if (family == AF_INET) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(port);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
        addr.sin6_port = htons(port);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ::close(fd);
    return result == 0;
}

inline uint16_t EphemeralLow() {
    unsigned low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    return static_cast<uint16_t>(low);
}
} // namespace free_port_detail

inline uint16_t FreeTcpPort() {
    const uint16_t high = free_port_detail::EphemeralLow();
    const uint16_t low = high > 12000 ? 10000 : 1024;
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(low, high - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<uint16_t>(pick(random));
        if (free_port_detail::CanBind(AF_INET, port) && free_port_detail::CanBind(AF_INET6, port))
            return port;
    }
    throw std::runtime_error("no free TCP port below the ephemeral range");
}
