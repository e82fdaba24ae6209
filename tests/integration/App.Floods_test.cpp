#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

// The executable under floods of connections that hold it without making progress, from many
// loopback addresses, under a descriptor limit of 1024: other clients are still served, quickly,
// and never answered 500.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string BASE = "/korvl/brenmoor/";
const std::string BIG(2 * 1024 * 1024, 'b'); // sent from its file, not from memory

// The server with a descriptor limit of soft 512, hard 1024: it raises the soft one at start.
class TFloodedServer {
public:
    TFloodedServer() : Port(FreeTcpPort()) {
        WriteTestSettings(Server.Beside(".ini").string());
        Server.WriteFile(Server.Beside(".json"), R"({"url":"http://localhost:)" + std::to_string(Port) +
                                                     BASE + R"(","jwtTokenSecret":")" + std::string(32, 'k') +
                                                     R"(","webAppFolder":"web"})");
        fs::create_directory(Server.Folder() / "web");
        Server.WriteFile(Server.Folder() / "web" / "index.html", "<p>x</p>");
        Server.WriteFile(Server.Folder() / "web" / "big.bin", BIG);
        Server.SetDescriptorLimit(512, 1024);
        Server.Start({"--headless"});
        if (!Server.WaitForStdout("HTTP connection cap"))
            throw std::runtime_error("not started: " + Server.Stdout() + Server.Stderr());
    }
    ~TFloodedServer() {
        Server.Signal(SIGTERM);
        Server.Wait();
    }

    // A new client from that address: the status it gets and how long it took, -1 for none.
    std::pair<int, std::chrono::milliseconds> Fetch(const std::string& source, const std::string& path) {
        const auto started = std::chrono::steady_clock::now();
        int status = -1;
        try {
            THttpClient client(Port, "127.0.0.1", source);
            client.TimeoutMs = 5000;
            auto answer = client.Request("GET", BASE + path, {{"Connection", "close"}});
            status = answer.StatusCode;
            if (path == "app/big.bin" && answer.Body != BIG) status = -2;
        } catch (const std::runtime_error&) {
        }
        return {status, std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)};
    }

    TServerProcess Server{kExecutable};
    const uint16_t Port;
};

// Connections from many addresses that each send the start of a head and then a byte now and
// then, reconnecting when they are closed; runs until it is destroyed.
class TSlowHeads {
public:
    TSlowHeads(uint16_t port, int addresses, int perAddress) {
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < perAddress; ++i)
                FSources.push_back("127.0." + std::to_string(a / 10 + 1) + "." + std::to_string(a % 10 + 2));
        FClients.resize(FSources.size());
        for (size_t i = 0; i < FClients.size(); ++i)
            Open(port, i);
        FThread = std::thread([this, port] {
            while (!FStop) {
                for (size_t i = 0; i < FClients.size() && !FStop; ++i) {
                    try {
                        if (!FClients[i]) throw std::runtime_error("closed");
                        FClients[i]->Send("x");
                    } catch (const std::runtime_error&) {
                        Open(port, i);
                    }
                }
                std::this_thread::sleep_for(500ms);
            }
        });
    }
    ~TSlowHeads() {
        FStop = true;
        FThread.join();
    }

private:
    void Open(uint16_t port, size_t i) {
        try {
            FClients[i] = std::make_unique<THttpClient>(port, "127.0.0.1", FSources[i]);
            FClients[i]->Send("GET " + BASE + "app/index.html HTTP/1.1\r\nHost: localhost\r\nX-Slow: ");
        } catch (const std::runtime_error&) {
            FClients[i].reset();
        }
    }

    std::vector<std::string> FSources;
    std::vector<std::unique_ptr<THttpClient>> FClients;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

TEST(Floods, TheCapFollowsTheDescriptorLimitAndIsShownAtStart) {
    TFloodedServer server;
    const size_t cap = (1024 - 128 - 1024 / 16) / 2;
    EXPECT_NE(server.Server.Stdout().find("HTTP connection cap: " + std::to_string(cap) +
                                          " (file descriptor limit 1024)"),
              std::string::npos)
        << server.Server.Stdout();
    THttpClient client(server.Port);
    const auto metrics = client.Request("GET", BASE + "metrics");
    EXPECT_NE(metrics.Body.find("bds_http_connection_cap " + std::to_string(cap)), std::string::npos)
        << metrics.Body;
}

// Twenty addresses hold more connections than the cap with heads that never end: a client from
// another address is still served within a second, each time.
TEST(Floods, SlowHeadsFromTwentyAddressesLockNobodyOut) {
    TFloodedServer server;
    TSlowHeads flood(server.Port, 20, 30);
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto [status, took] = server.Fetch("127.0.9.9", "app/index.html");
        EXPECT_EQ(status, 200);
        EXPECT_LT(took, 1s);
        std::this_thread::sleep_for(300ms);
    }
}

// Silent connections from five addresses, each below its own cap but together far past what the
// descriptors allow, and slow readers of a large file that hold a file each: other clients get
// every file whole, none is answered 500.
TEST(Floods, SilentConnectionsUnderTheDescriptorLimitLeaveOthersServed) {
    TFloodedServer server;
    std::vector<std::unique_ptr<THttpClient>> silent, readers;
    for (int i = 0; i < 5 * 400; ++i) {
        try {
            silent.push_back(std::make_unique<THttpClient>(server.Port, "127.0.0.1",
                                                           "127.0.3." + std::to_string(i % 5 + 2)));
        } catch (const std::runtime_error&) {
        }
    }
    for (int i = 0; i < 60; ++i) {
        try {
            auto reader = std::make_unique<THttpClient>(server.Port, "127.0.0.1", "127.0.4.2");
            int small = 4096;
            ::setsockopt(reader->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            reader->Send("GET " + BASE + "app/big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
            readers.push_back(std::move(reader));
        } catch (const std::runtime_error&) {
        }
    }
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const auto [status, took] = server.Fetch("127.0.5.5", i % 2 ? "app/big.bin" : "app/index.html");
        EXPECT_EQ(status, 200);
        EXPECT_LT(took, 2s);
    }
    EXPECT_EQ(server.Server.Stdout().find("Too many open files"), std::string::npos);
}

} // namespace
