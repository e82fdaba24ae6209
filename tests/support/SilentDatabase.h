/*
 * One background thread serves a loopback socket and holds a single connection at a time, so
 * further clients wait in the listen queue meanwhile.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

// A database server that accepts connections, says nothing for a while and closes each: a login
// against it stays in progress for that long.
class TSilentDatabase {
public:
    explicit TSilentDatabase(std::chrono::milliseconds silence) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // addr still has port 0 here, so bind picks a free port and getsockname reads it back for
        // Port().
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FFd, 4) != 0 ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this, silence] {
            while (!FStop) {
                pollfd p{FFd, POLLIN, 0};
                // Gives up after 50 ms without a client, so that the loop sees FStop.
                if (::poll(&p, 1, 50) != 1) continue;
                int conn = ::accept(FFd, nullptr, nullptr);
                // Set before the silence, so a test can act while the login hangs.
                Accepted = true;
                std::this_thread::sleep_for(silence);
                ::close(conn);
            }
        });
    }
    ~TSilentDatabase() {
        FStop = true;
        // May last for the rest of a running silence; the thread uses FFd until then, so closing
        // comes after.
        FThread.join();
        ::close(FFd);
    }
    uint16_t Port() const { return FPort; }
    std::atomic<bool> Accepted = false;

private:
    int FFd;
    uint16_t FPort = 0;
    std::atomic<bool> FStop = false;
    std::thread FThread;
};
