#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TestCertificates.h"
#include "support/TestDatabase.h"
#include "support/TlsClient.h"

// The executable under floods of connections that hold it without making progress, from many
// loopback addresses, under a descriptor limit of 1024: other clients are still served, quickly,
// and never answered 500. Each test runs on an http url and on an https one, where the flood stalls
// in the TLS handshake instead of the head.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string BASE = "/korvl/brenmoor/";
const std::string BIG(2 * 1024 * 1024, 'b'); // sent from its file, not from memory

// The server with a descriptor limit of soft 512, hard 1024: it raises the soft one at start.
// tls: on an https url, with a pair of a test CA.
class TFloodedServer {
public:
    explicit TFloodedServer(bool tls) : Tls(tls), Port(FreeTcpPort()) {
        std::string settings;
        if (Tls) {
            Certificates.emplace();
            Certificates->Leaf("flood", "F1");
            settings = "[Http]\nTlsCertificate=" + Certificates->Certificate("flood").string() +
                       "\nTlsKey=" + Certificates->Key("flood").string() + "\n";
        }
        WriteTestSettings(Server.Beside(".ini").string(), settings);
        Server.WriteFile(Server.Beside(".json"), R"({"url":")" + std::string(Tls ? "https" : "http") +
                                                     "://localhost:" + std::to_string(Port) + BASE +
                                                     R"(","jwtTokenSecret":")" + std::string(32, 'k') +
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
            THttpClientResponse answer;
            if (Tls) {
                answer = TTlsClient(Port, Ca(), "localhost", nullptr, source)
                             .Get(BASE + path, {{"Connection", "close"}});
            } else {
                THttpClient client(Port, "127.0.0.1", source);
                client.TimeoutMs = 5000;
                answer = client.Request("GET", BASE + path, {{"Connection", "close"}});
            }
            status = answer.StatusCode;
            if (path == "app/big.bin" && answer.Body != BIG) status = -2;
        } catch (const std::runtime_error&) {
        }
        return {status, std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)};
    }

    std::string Ca() const { return Certificates->Ca().string(); }

    const bool Tls;
    std::optional<TTestCertificates> Certificates;
    TServerProcess Server{kExecutable};
    const uint16_t Port;
};

// Connections from many addresses that each send the start of a head (tls: of a TLS handshake)
// and then a byte now and then, reconnecting when they are closed; runs until it is destroyed.
class TSlowHeads {
public:
    TSlowHeads(uint16_t port, int addresses, int perAddress, bool tls)
        : FStart(tls ? std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)
                     : "GET " + BASE + "app/index.html HTTP/1.1\r\nHost: localhost\r\nX-Slow: ") {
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
            FClients[i]->Send(FStart);
        } catch (const std::runtime_error&) {
            FClients[i].reset();
        }
    }

    const std::string FStart;
    std::vector<std::string> FSources;
    std::vector<std::unique_ptr<THttpClient>> FClients;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

class Floods : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Url, Floods, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_P(Floods, TheCapFollowsTheDescriptorLimitAndIsShownAtStart) {
    TFloodedServer server(GetParam());
    const size_t cap = (1024 - 128 - 1024 / 16) / 2;
    EXPECT_NE(server.Server.Stdout().find("HTTP connection cap: " + std::to_string(cap) +
                                          " (file descriptor limit 1024)"),
              std::string::npos)
        << server.Server.Stdout();
    const auto metrics = server.Tls ? TTlsClient(server.Port, server.Ca()).Get(BASE + "metrics")
                                    : THttpClient(server.Port).Request("GET", BASE + "metrics");
    EXPECT_NE(metrics.Body.find("bds_http_connection_cap " + std::to_string(cap)), std::string::npos)
        << metrics.Body;
}

// Twenty addresses hold more connections than the cap with heads that never end: a client from
// another address is still served within a second, each time.
TEST_P(Floods, SlowHeadsFromTwentyAddressesLockNobodyOut) {
    TFloodedServer server(GetParam());
    TSlowHeads flood(server.Port, 20, 30, server.Tls);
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
TEST_P(Floods, SilentConnectionsUnderTheDescriptorLimitLeaveOthersServed) {
    TFloodedServer server(GetParam());
    std::vector<std::unique_ptr<THttpClient>> silent, readers;
    std::vector<std::unique_ptr<TTlsClient>> tlsReaders;
    for (int i = 0; i < 5 * 400; ++i) {
        try {
            silent.push_back(std::make_unique<THttpClient>(server.Port, "127.0.0.1",
                                                           "127.0.3." + std::to_string(i % 5 + 2)));
        } catch (const std::runtime_error&) {
        }
    }
    const std::string request = "GET " + BASE + "app/big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (int i = 0; i < 60; ++i) {
        try {
            int small = 4096;
            if (server.Tls) {
                auto reader =
                    std::make_unique<TTlsClient>(server.Port, server.Ca(), "localhost", nullptr, "127.0.4.2");
                ::setsockopt(reader->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                reader->Send(request);
                tlsReaders.push_back(std::move(reader));
                continue;
            }
            auto reader = std::make_unique<THttpClient>(server.Port, "127.0.0.1", "127.0.4.2");
            ::setsockopt(reader->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            reader->Send(request);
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
