#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/Http.Dispatcher.h"
#include "platform/http/Http.TlsCertificates.h"
#include "platform/http/Http.TlsContext.h"
#include "support/HttpClient.h"
#include "support/TestCertificates.h"
#include "support/TlsClient.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An https dispatcher on a free loopback port with the pair "live" (copied from a leaf of the
// test CA), answering with the scheme the chain sees.
class TlsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Certificates.Leaf("a", "A1");
        Install("a");
        Pair = std::make_shared<THttpTlsCertificates>(Live("pem"), Live("key"));
    }
    void Start(const THttpLimits& limits = {}, bool mayBlock = false) {
        Dispatcher.SetBaseUrl("https://localhost:0/tls");
        Dispatcher.SetListenAddress("127.0.0.1");
        Dispatcher.SetLimits(limits);
        Dispatcher.SetMayBlock(mayBlock);
        Dispatcher.SetTls(Pair, "max-age=600");
        Dispatcher.SetHandler([](THttpContext& context) {
            context.Response.SetStatusCode(200);
            const std::string& query = context.Request.Query;
            // "?big": a body larger than the socket takes at once; "?size": the request body's size.
            context.Response.SetContent(query.find("big") != std::string::npos ? std::string(3 << 20, 'b')
                                        : query.find("size") != std::string::npos
                                            ? std::to_string(context.Request.Body.size())
                                            : context.Request.Scheme,
                                        "text/plain");
        });
        Dispatcher.Start();
    }
    std::string Live(const std::string& extension) const {
        return (Certificates.Folder() / ("live." + extension)).string();
    }
    // Puts the leaf's pair where the server reads it, each file replaced whole.
    void Install(const std::string& name) const {
        fs::copy_file(Certificates.Certificate(name), Live("pem.new"), fs::copy_options::overwrite_existing);
        fs::copy_file(Certificates.Key(name), Live("key.new"), fs::copy_options::overwrite_existing);
        fs::rename(Live("pem.new"), Live("pem"));
        fs::rename(Live("key.new"), Live("key"));
    }
    std::string Ca() const { return Certificates.Ca().string(); }

    TTestCertificates Certificates;
    std::shared_ptr<THttpTlsCertificates> Pair;
    THttpDispatcher Dispatcher;
};

TEST(TlsContext, APairThatCannotServeNamesItsFileAndWhy) {
    TTestCertificates certificates;
    certificates.Leaf("good", "A1");
    certificates.Leaf("other", "B2");
    certificates.Leaf("old", "C3", -1);
    std::ofstream(certificates.Folder() / "text.pem") << "not a certificate\n";
    const auto cert = [&](const std::string& name) { return certificates.Certificate(name).string(); };
    const auto key = [&](const std::string& name) { return certificates.Key(name).string(); };
    using TFile = ETlsPairError::TFile;
    struct Case {
        std::string name, certificate, key;
        TFile file;
        std::string text;
    } cases[] = {
        {"missing certificate", cert("none"), key("good"), TFile::Certificate,
         "cannot be read: No such file"},
        {"missing key", cert("good"), key("none"), TFile::Key, "cannot be read: No such file"},
        {"not PEM", (certificates.Folder() / "text.pem").string(), key("good"), TFile::Certificate,
         "is not a PEM certificate"},
        {"key not PEM", cert("good"), (certificates.Folder() / "text.pem").string(), TFile::Key,
         "is not a PEM private key"},
        {"key of another certificate", cert("good"), key("other"), TFile::Key,
         "does not match the certificate"},
        {"expired", cert("old"), key("old"), TFile::Certificate, "expired on 2020-01-02 00:00:00 UTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            THttpTlsContext context(c.certificate, c.key);
            ADD_FAILURE() << "loaded";
        } catch (const ETlsPairError& e) {
            EXPECT_EQ(e.File(), c.file);
            EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
        }
    }
    THttpTlsContext good(cert("good"), key("good"));
    EXPECT_EQ(good.Serial(), "A1");
    EXPECT_EQ(good.Fingerprint().size(), 32u * 3 - 1);
    EXPECT_GT(good.NotAfter(), std::time(nullptr) + 29 * 86400);
    EXPECT_TRUE(good.NamesHost("localhost"));
    EXPECT_TRUE(good.NamesHost("127.0.0.1"));
    EXPECT_FALSE(good.NamesHost("other.example"));
}

// The chain sees https; the handshake is TLS 1.3 with ALPN http/1.1, a returning client resumes,
// and HSTS goes with the answers; a body larger than the socket takes goes out whole from the
// I/O thread and from a worker, and a request body of many records comes in whole.
TEST_F(TlsServerTest, ServesOverTlsAndResumesSessions) {
    for (bool mayBlock : {false, true}) {
        SCOPED_TRACE(mayBlock ? "worker" : "I/O thread");
        Dispatcher.Stop();
        Start({}, mayBlock);
        SSL_SESSION* session = nullptr;
        {
            TTlsClient client(Dispatcher.Port(), Ca());
            auto answer = client.Get("/tls/x");
            EXPECT_EQ(answer.StatusCode, 200);
            EXPECT_EQ(answer.Body, "https");
            EXPECT_EQ(answer.Header("Strict-Transport-Security"), "max-age=600");
            EXPECT_EQ(client.Protocol(), "TLSv1.3");
            EXPECT_EQ(client.Alpn(), "http/1.1");
            EXPECT_FALSE(client.Resumed());
            EXPECT_EQ(client.Get("/tls/x?big").Body, std::string(3 << 20, 'b'));
            EXPECT_EQ(client.Request("POST", "/tls/x?size", std::string(200 * 1024, 'p')).Body,
                      std::to_string(200 * 1024));
            EXPECT_EQ(client.Get("/tls/x").Body, "https");
            session = client.Session();
            EXPECT_EQ(SSL_SESSION_is_resumable(session), 1);
        }
        TTlsClient again(Dispatcher.Port(), Ca(), "localhost", session);
        SSL_SESSION_free(session);
        EXPECT_TRUE(again.Resumed());
        EXPECT_EQ(again.Get("/tls/x").StatusCode, 200);
    }
}

// The server's order of suites follows the CPU (AES-128-GCM first with AES instructions, else
// ChaCha20), over a client's own order, except that a client which puts ChaCha20 first gets it.
TEST_F(TlsServerTest, TheSuiteFollowsTheCpuUnlessTheClientPutsChaChaFirst) {
    Start();
    const std::string preferred = CpuHasAes() ? "TLS_AES_128_GCM_SHA256" : "TLS_CHACHA20_POLY1305_SHA256";
    struct Case {
        std::string name, offered, expected;
    } cases[] = {
        {"AES-256 first", "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256",
         preferred},
        {"ChaCha20 first", "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256",
         "TLS_CHACHA20_POLY1305_SHA256"},
        {"AES-256 only", "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTlsClient client(Dispatcher.Port(), Ca(), "localhost", nullptr, "", c.offered);
        EXPECT_EQ(client.Cipher(), c.expected);
        EXPECT_EQ(client.Get("/tls/x").Body, "https");
    }
}

TEST_F(TlsServerTest, PlainHttpOnTheTlsPortGetsA400AndAClose) {
    Start();
    THttpClient client(Dispatcher.Port());
    auto answer = client.Request("GET", "/tls/x");
    EXPECT_EQ(answer.StatusCode, 400);
    EXPECT_EQ(answer.Body, "This port speaks https: send the request over TLS.\n");
    EXPECT_EQ(answer.Header("Connection"), "close");
    EXPECT_TRUE(client.WaitClosed(3000));
}

// A client that stops halfway through its handshake, or never starts it, is closed when the head's
// time is up; while they wait, such connections count towards the per-address cap.
TEST_F(TlsServerTest, AStalledHandshakeIsClosedInTimeAndCounts) {
    THttpLimits limits;
    limits.HeaderTimeout = 600ms;
    limits.ConnectionsPerAddress = 2;
    Start(limits);
    const auto started = std::chrono::steady_clock::now();
    THttpClient halfway(Dispatcher.Port()), silent(Dispatcher.Port());
    // The start of a ClientHello record that announces more than it sends.
    halfway.Send(std::string("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11));
    std::this_thread::sleep_for(100ms);
    THttpClient third(Dispatcher.Port());
    EXPECT_TRUE(third.WaitClosed(1000)) << "a third connection from the address is refused";
    EXPECT_TRUE(halfway.WaitClosed(3000));
    EXPECT_TRUE(silent.WaitClosed(3000));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 2500ms);
    // Room again: a full handshake goes through.
    TTlsClient client(Dispatcher.Port(), Ca());
    EXPECT_EQ(client.Get("/tls/x").StatusCode, 200);
}

// A flood of connections that never finish their handshake, from many addresses, fills the cap;
// a client that handshakes still gets in, by the eviction of the one that has made the least
// progress.
TEST_F(TlsServerTest, AHandshakeFloodDoesNotLockOthersOut) {
    THttpLimits limits;
    limits.ConnectionLimit = 12;
    Start(limits);
    std::vector<std::unique_ptr<THttpClient>> flood;
    for (int i = 0; i < 24; ++i)
        flood.push_back(std::make_unique<THttpClient>(Dispatcher.Port(), "127.0.0.1",
                                                      "127.0.0." + std::to_string(2 + i % 12)));
    std::this_thread::sleep_for(200ms);
    for (int attempt = 0; attempt < 3; ++attempt) {
        TTlsClient client(Dispatcher.Port(), Ca());
        EXPECT_EQ(client.Get("/tls/x").StatusCode, 200);
    }
}

// A renewal reaches new connections only; a connection open before keeps its pair and goes on
// answering; a broken pair keeps the one in force and counts; a pair replaced on disk is taken up
// by the watch.
TEST_F(TlsServerTest, RenewalReachesNewConnectionsAndABrokenPairKeepsTheOld) {
    Start();
    TTlsClient before(Dispatcher.Port(), Ca());
    EXPECT_EQ(before.PeerSerial(), "A1");

    Certificates.Leaf("b", "B2");
    Install("b");
    EXPECT_EQ(Pair->Reload(), "");
    EXPECT_EQ(TTlsClient(Dispatcher.Port(), Ca()).PeerSerial(), "B2");
    EXPECT_EQ(before.Get("/tls/x").StatusCode, 200);
    EXPECT_EQ(before.PeerSerial(), "A1");

    // The certificate of one pair with the key of another.
    fs::copy_file(Certificates.Key("a"), Live("key"), fs::copy_options::overwrite_existing);
    const std::string problem = Pair->Reload();
    EXPECT_NE(problem.find("does not match the certificate"), std::string::npos) << problem;
    EXPECT_EQ(Pair->ReloadFailures(), 1u);
    EXPECT_EQ(TTlsClient(Dispatcher.Port(), Ca()).PeerSerial(), "B2");

    std::promise<std::string> reported;
    std::once_flag once;
    std::string watchProblem;
    ASSERT_TRUE(Pair->Watch(
        [&](const std::string& p, const THttpTlsContext& inForce) {
            if (inForce.Serial() == "C3") std::call_once(once, [&] { reported.set_value(p); });
        },
        watchProblem))
        << watchProblem;
    Certificates.Leaf("c", "C3");
    Install("c");
    auto result = reported.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), "");
    EXPECT_EQ(TTlsClient(Dispatcher.Port(), Ca()).PeerSerial(), "C3");
}

// The kernel's tls upper-layer protocol decides kernel TLS; where it exists the connections hand
// their sending side to the kernel, and answers still arrive whole.
TEST(TlsKernel, DetectionFollowsTheKernel) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool module = ::setsockopt(fd, SOL_TCP, TCP_ULP, "tls", 3) == 0 || errno != ENOENT;
    ::close(fd);
    EXPECT_EQ(KernelTlsAvailable(), module);
    EXPECT_NE(TlsFilePathText().find(module ? "kernel TLS (sendfile)" : "no kernel TLS here"),
              std::string::npos);
}

TEST_F(TlsServerTest, KernelTlsCarriesAnswersWhereTheModuleExists) {
    if (!KernelTlsAvailable())
        GTEST_SKIP()
            << "this kernel has no tls module (TCP_ULP \"tls\" answers ENOENT): the files go through OpenSSL";
    Start();
    TTlsClient client(Dispatcher.Port(), Ca());
    EXPECT_EQ(client.Get("/tls/x?big").Body, std::string(3 << 20, 'b'));
    EXPECT_EQ(client.Get("/tls/x").Body, "https");
}

} // namespace
