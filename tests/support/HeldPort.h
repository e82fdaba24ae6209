#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

// A loopback TCP socket that holds a port while it lives: bound to 127.0.0.1 on a port the kernel
// chose and listening, for the tests of a server that must fail on a port already taken.
class THeldPort {
public:
    THeldPort() : FFd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(FFd, 1) != 0 || ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            Release();
            throw std::runtime_error("no loopback port could be held");
        }
        FPort = ntohs(addr.sin_port);
    }
    ~THeldPort() { Release(); }
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;

    uint16_t Port() const { return FPort; }
    // Lets go of the port now.
    void Release() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

private:
    int FFd;
    uint16_t FPort = 0;
};
