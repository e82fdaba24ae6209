#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TestCertificates.h"
#include "support/TestDatabase.h"
#include "support/TlsClient.h"
#include "support/TokenInstance.h"

// The executable on an https url: every server over TLS, the answers that follow the scheme, the
// plain-http answer and the redirect port, start-up failures of the certificate pair, renewal on
// SIGHUP and on a change of the files, and third-party clients that verify the chain and the name.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string kSecret(32, 'k');

std::string Config(uint16_t port) {
    return R"({"url":"https://localhost:)" + std::to_string(port) +
           R"(/korvl/brenmoor/","jwtTokenSecret":")" + kSecret + R"(","webAppFolder":"web"})";
}

// The output of a shell command, and whether it succeeded.
std::string Shell(const std::string& command, bool& ok) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, got);
    ok = ::pclose(pipe) == 0;
    return out;
}

// A server with the pair "live" of the test CA's leaf "a" under tls/ in its folder, named by
// relative paths; an https port and a redirect port.
class TlsProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        Certificates.Leaf("a", "A1");
        fs::create_directories(Server.Folder() / "tls");
        fs::create_directories(Server.Folder() / "web");
        Install("a");
    }
    void Start(const std::string& extra = "") {
        WriteTestSettings(Server.Beside(".ini").string(),
                          "[Http]\nTlsCertificate=tls/live.pem\nTlsKey=tls/live.key\nHttpRedirectPort=" +
                              std::to_string(RedirectPort) + "\n" + extra);
        Server.WriteFile(Server.Beside(".json"), Config(Port));
        Server.Start({"--headless"});
        ASSERT_TRUE(Server.WaitForStdout("Metrics server module listening at")) << Server.Stdout();
    }
    fs::path Live(const std::string& extension) const {
        return Server.Folder() / "tls" / ("live." + extension);
    }
    // The leaf's pair in place of the live one, each file replaced whole (as a renewal writes them).
    void Install(const std::string& name) const {
        fs::copy_file(Certificates.Certificate(name), Live("pem.new"), fs::copy_options::overwrite_existing);
        fs::copy_file(Certificates.Key(name), Live("key.new"), fs::copy_options::overwrite_existing);
        fs::rename(Live("pem.new"), Live("pem"));
        fs::rename(Live("key.new"), Live("key"));
    }
    std::string Ca() const { return Certificates.Ca().string(); }
    std::string Url(const std::string& path) const {
        return "https://localhost:" + std::to_string(Port) + "/korvl/brenmoor/" + path;
    }

    TTestCertificates Certificates;
    TServerProcess Server{kExecutable};
    const uint16_t Port = FreeTcpPort();
    const uint16_t RedirectPort = FreeTcpPort();
};

TEST_F(TlsProcessTest, EveryServerAnswersOverTlsAndTheAnswersFollowTheScheme) {
    Server.WriteFile(Server.Folder() / "web" / "big.bin", std::string(5 << 20, 'f'));
    Start("StrictTransportSecurity=max-age=63072000; includeSubDomains\n");
    TTlsClient client(Port, Ca());
    const std::string base = "/korvl/brenmoor/";
    auto document = client.Get(base + "auth/openapi/swagger.json");
    EXPECT_EQ(document.StatusCode, 200);
    EXPECT_NE(document.Body.find(R"("schemes":["https"])"), std::string::npos)
        << document.Body.substr(0, 300);
    EXPECT_EQ(document.Header("Strict-Transport-Security"), "max-age=63072000; includeSubDomains");
    auto servers = client.Get(base + "api/openapi/openapi.json");
    EXPECT_NE(servers.Body.find("https://localhost:" + std::to_string(Port)), std::string::npos);
    auto page = client.Get(base + "api/swaggerui");
    EXPECT_NE(page.Body.find("https://localhost:" + std::to_string(Port) + base + "api/openapi/"),
              std::string::npos);
    EXPECT_EQ(client.Get(base + "app/big.bin").Body, std::string(5 << 20, 'f'));
    EXPECT_EQ(client.Get(base + "health/live").StatusCode, 200);
    auto metrics = client.Get(base + "metrics");
    EXPECT_EQ(metrics.StatusCode, 200);
    EXPECT_NE(metrics.Body.find("bds_tls_certificate_expiry_seconds "), std::string::npos);
    EXPECT_NE(Server.Stdout().find("][1] TLS: no kernel TLS here"), std::string::npos);

    // Plain http on the TLS port: told so, and closed.
    THttpClient plain(Port);
    auto refused = plain.Request("GET", base + "app/");
    EXPECT_EQ(refused.StatusCode, 400);
    EXPECT_NE(refused.Body.find("speaks https"), std::string::npos);
    EXPECT_TRUE(plain.WaitClosed(3000));

    // The redirect port sends every path and query to the https url.
    auto redirect = THttpClient::Fetch(RedirectPort, "GET", base + "app/x?y=1");
    EXPECT_EQ(redirect.StatusCode, 308);
    EXPECT_EQ(redirect.Header("Location"), Url("app/x?y=1"));

    // Third-party clients verify the chain and the name.
    bool ok = false;
    const std::string curl = Shell("curl -sS --fail --cacert " + Ca() + " " + Url("health/live"), ok);
    EXPECT_TRUE(ok) << curl;
    const std::string python =
        Shell("python3 -c \"import ssl,socket,sys; c=ssl.create_default_context(cafile='" + Ca() +
                  "'); s=c.wrap_socket(socket.create_connection(('127.0.0.1'," + std::to_string(Port) +
                  ")), server_hostname='localhost'); print(s.version())\"",
              ok);
    EXPECT_TRUE(ok) << python;
    Shell("python3 -c \"import ssl,socket; c=ssl.create_default_context(cafile='" + Ca() +
              "'); c.wrap_socket(socket.create_connection(('127.0.0.1'," + std::to_string(Port) +
              ")), server_hostname='other.example')\"",
          ok);
    EXPECT_FALSE(ok) << "a name the certificate does not carry is refused";
}

// Login over TLS hands out the refresh cookie with Secure (over plain http it has none).
TEST_F(TlsProcessTest, TheRefreshCookieIsSecureOverTls) {
    const std::string name = token_tests::Unique("tlscookie");
    ASSERT_EQ(token_tests::User({"add", name, "-"}, "pw"), 0);
    Start("[Security]\nRefreshTokens=on\n");
    TTlsClient client(Port, Ca());
    const auto login = client.Request("POST", "/korvl/brenmoor/auth/AuthService/Login",
                                      R"({"username":")" + name + R"(","password":")" +
                                          ClientPasswordHash("pw") + R"(","clientVersion":""})");
    ASSERT_EQ(login.StatusCode, 200) << login.Body;
    const std::string cookie = login.Header("Set-Cookie");
    EXPECT_EQ(cookie.rfind("bds_refresh=", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
}

TEST_F(TlsProcessTest, RenewalOnHangupAndOnChangedFilesReachesNewConnections) {
    Start();
    TTlsClient before(Port, Ca());
    EXPECT_EQ(before.PeerSerial(), "A1");

    Certificates.Leaf("b", "B2");
    // Written in place, then SIGHUP: the watch may take it up first, either way B2 is in force.
    Install("b");
    Server.Signal(SIGHUP);
    ASSERT_TRUE(Server.WaitForStdout("TLS certificate reloaded")) << Server.Stdout();
    EXPECT_EQ(TTlsClient(Port, Ca()).PeerSerial(), "B2");
    EXPECT_EQ(before.Get("/korvl/brenmoor/health/live").StatusCode, 200);

    // A broken pair (the key of another certificate) keeps the one in force.
    std::this_thread::sleep_for(500ms);
    fs::copy_file(Certificates.Key("a"), Live("key"), fs::copy_options::overwrite_existing);
    ASSERT_TRUE(Server.WaitForStdout("][2] TLS certificate kept after its files changed")) << Server.Stdout();
    EXPECT_EQ(TTlsClient(Port, Ca()).PeerSerial(), "B2");
    TTlsClient metrics(Port, Ca());
    EXPECT_NE(metrics.Get("/korvl/brenmoor/metrics").Body.find("bds_tls_certificate_reload_failures_total 1"),
              std::string::npos);

    // A renewal that writes the files is taken up without a signal.
    Certificates.Leaf("c", "C3");
    Install("c");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string serial;
    while ((serial = TTlsClient(Port, Ca()).PeerSerial()) != "C3" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(serial, "C3");
}

// A pair that cannot serve stops the start with the setting named; --check-config says when a
// good certificate expires and warns when it does not name the url's host.
TEST_F(TlsProcessTest, APairThatCannotServeStopsTheStartNamingTheSetting) {
    Certificates.Leaf("old", "D4", -1);
    Certificates.Leaf("elsewhere", "E5", 30, "DNS:other.example");
    struct Case {
        std::string name, settings, text;
    } cases[] = {
        {"no certificate named", "[Http]\nTlsKey=tls/live.key\n",
         "[Http] TlsCertificate is empty for the https url"},
        {"certificate missing", "[Http]\nTlsCertificate=tls/none.pem\nTlsKey=tls/live.key\n",
         "[Http] TlsCertificate \"tls/none.pem\" cannot be read"},
        {"key of another certificate",
         "[Http]\nTlsCertificate=tls/live.pem\nTlsKey=" + Certificates.Key("old").string() + "\n",
         "[Http] TlsKey \"" + Certificates.Key("old").string() + "\" does not match the certificate"},
        {"expired",
         "[Http]\nTlsCertificate=" + Certificates.Certificate("old").string() +
             "\nTlsKey=" + Certificates.Key("old").string() + "\n",
         "expired on 2020-01-02"},
    };
    Server.WriteFile(Server.Beside(".json"), Config(Port));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTestSettings(Server.Beside(".ini").string(), c.settings);
        Server.Start({"--headless"});
        EXPECT_EQ(Server.Wait(20s), 1);
        const std::string err = Server.Stderr();
        EXPECT_EQ(err.rfind("brenmoorDataServer: [Http] Tls", 0), 0u) << err;
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_NE(err.find(Server.Beside(".ini").string()), std::string::npos) << err;
        EXPECT_EQ(Server.Stdout().find("listening at"), std::string::npos);
    }
    WriteTestSettings(Server.Beside(".ini").string(),
                      "[Http]\nTlsCertificate=" + Certificates.Certificate("elsewhere").string() +
                          "\nTlsKey=" + Certificates.Key("elsewhere").string() + "\n");
    Server.Start({"--check-config"});
    Server.Wait(20s);
    const std::string out = Server.Stdout();
    EXPECT_NE(
        out.find("ok: TLS certificate " + Certificates.Certificate("elsewhere").string() + ": expires "),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("warning: the TLS certificate " + Certificates.Certificate("elsewhere").string() +
                       " does not name the url's host \"localhost\""),
              std::string::npos)
        << out;
}

// The first pair for a try: written into the state folder with an owner-only key, named by its
// fingerprint, and served as it is.
TEST(TlsCommand, SelfSignedWritesAPairTheServerServes) {
    TServerProcess server(kExecutable);
    server.Start({"tls", "self-signed", "--host", "localhost"});
    ASSERT_EQ(server.Wait(20s), 0) << server.Stderr();
    const fs::path key = server.Folder() / "tls" / "self-signed.key";
    const fs::path certificate = server.Folder() / "tls" / "self-signed.pem";
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    bool ok = false;
    std::string fingerprint =
        Shell("openssl x509 -noout -fingerprint -sha256 -in " + certificate.string(), ok);
    ASSERT_TRUE(ok) << fingerprint;
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    fingerprint.pop_back();
    EXPECT_NE(server.Stdout().find("SHA-256 fingerprint: " + fingerprint), std::string::npos)
        << server.Stdout();

    const uint16_t port = FreeTcpPort();
    WriteTestSettings(server.Beside(".ini").string(),
                      "[Http]\nTlsCertificate=tls/self-signed.pem\nTlsKey=tls/self-signed.key\n");
    server.WriteFile(server.Beside(".json"), Config(port));
    fs::create_directories(server.Folder() / "web");
    server.Start({"--headless"});
    ASSERT_TRUE(server.WaitForStdout("App server module listening at")) << server.Stdout();
    EXPECT_EQ(TTlsClient(port, certificate.string()).Get("/korvl/brenmoor/health/live").StatusCode, 200);
}

} // namespace
