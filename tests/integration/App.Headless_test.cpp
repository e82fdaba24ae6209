#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/SilentDatabase.h"
#include "support/TestDatabase.h"

// The executable run as a service: its exit status and messages when it cannot start, its signals,
// and the operator's command line (--version, --check-config, --config).
namespace {

namespace fs = std::filesystem;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string kSecret(32, 'k');

std::string Config(uint16_t port, const std::string& secret, const std::string& webAppFolder = "web",
                   const std::string& scheme = "http") {
    return R"({"url":")" + scheme + "://localhost:" + std::to_string(port) +
           R"(/korvl/brenmoor/","jwtTokenSecret":")" + secret + R"(","webAppFolder":")" + webAppFolder +
           R"("})";
}

THttpClientResponse Request(uint16_t port, const std::string& path, const std::string& method = "GET",
                            const std::string& host = "127.0.0.1") {
    THttpClient client(port, host);
    client.Send(method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    return client.ReadResponse();
}

int GetStatus(uint16_t port, const std::string& path) {
    return Request(port, path).StatusCode;
}

// The samples of a metrics text as the Prometheus project's parser reads them:
// "name{label="value",...}" to value. A text it refuses fails the test.
std::map<std::string, double> MetricSamples(const TServerProcess& server, const std::string& text) {
    const fs::path file = server.Folder() / "metrics.txt", parsed = server.Folder() / "metrics.parsed";
    server.WriteFile(file, text);
    const std::string command = std::string("/usr/bin/python3 ") + BDS_SOURCE_DIR +
                                "/tests/support/metrics-samples.py " + file.string() + " > " +
                                parsed.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << text;
    std::map<std::string, double> samples;
    std::istringstream lines(TServerProcess::ReadFile(parsed));
    for (std::string line; std::getline(lines, line);)
        if (auto space = line.rfind(' '); space != std::string::npos)
            samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    return samples;
}

bool Listening(uint16_t port) {
    try {
        THttpClient client(port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A socket that listens on a port of 127.0.0.1 for the test's life: the port is taken.
class TTakenPort {
public:
    TTakenPort() {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof addr;
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FFd, 1) != 0 ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        FPort = ntohs(addr.sin_port);
    }
    ~TTakenPort() { ::close(FFd); }
    uint16_t Port() const { return FPort; }

private:
    int FFd = -1;
    uint16_t FPort = 0;
};

// Every file and folder below a folder with its content and modification time, to see that a run
// changed nothing.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        std::string state = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                            " " + std::to_string(st.st_mode);
        if (entry.is_regular_file()) state += " " + TServerProcess::ReadFile(entry.path());
        files[entry.path().string()] = state;
    }
    return files;
}

// Every start-up failure ends the program with status 1 and a message on standard error naming the
// setting to fix and its file; nothing goes on listening.
TEST(Headless, StartupFailuresExitOneNamingTheSettingAndItsFile) {
    TTakenPort taken;
    struct Case {
        std::string name;
        std::function<void(TServerProcess&, uint16_t)> prepare;
        std::string setting, text;
    } cases[] = {
        {"empty secret", [](TServerProcess& s, uint16_t p) { s.WriteFile(s.Beside(".json"), Config(p, "")); },
         "jwtTokenSecret", "jwtTokenSecret is empty in "},
        {"short secret",
         [](TServerProcess& s, uint16_t p) {
             s.WriteFile(s.Beside(".json"), Config(p, std::string(31, 's')));
         },
         "jwtTokenSecret", "jwtTokenSecret is 31 bytes long in "},
        {"port taken",
         [&](TServerProcess& s, uint16_t) { s.WriteFile(s.Beside(".json"), Config(taken.Port(), kSecret)); },
         "url", "names port " + std::to_string(taken.Port()) + ", which is in use"},
        // A folder where the configuration file belongs can be neither read nor replaced, not even by root.
        {"configuration is a folder",
         [](TServerProcess& s, uint16_t) { fs::create_directory(s.Beside(".json")); }, "", "Is a directory"},
        {"configuration not JSON",
         [](TServerProcess& s, uint16_t) { s.WriteFile(s.Beside(".json"), "{\"url\": 5}"); }, "",
         "cannot be used: Invalid string JSON value at $.url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TServerProcess server(kExecutable);
        const uint16_t port = FreeTcpPort();
        c.prepare(server, port);
        server.Start({"--headless"});
        EXPECT_EQ(server.Wait(std::chrono::seconds(20)), 1);
        const std::string err = server.Stderr();
        EXPECT_EQ(err.rfind("brenmoorDataServer: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_NE(err.find(server.Beside(".json").string()), std::string::npos) << err;
        if (!c.setting.empty()) {
            EXPECT_EQ(err.find(c.setting), std::string("brenmoorDataServer: ").size()) << err;
            EXPECT_NE(server.Stdout().find("][2] Failed to start server modules: " + c.setting),
                      std::string::npos)
                << server.Stdout();
        }
        EXPECT_EQ(server.Stdout().find("listening at"), std::string::npos) << server.Stdout();
        EXPECT_EQ(err.find(kSecret), std::string::npos);
        EXPECT_FALSE(Listening(port));
    }
}

// SIGHUP: the log file is let go and opened anew (a rotation that moved it gets a new file), one line
// says so, and the servers go on. The shutdown then logs how long it took.
TEST(Headless, HangupReopensTheLogAndShutdownLogsItsDuration) {
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    server.WriteFile(server.Beside(".json"), Config(port, kSecret));
    server.Start({"--headless"});
    const fs::path log = server.Folder() / "logs" / "brenmoorServer0000.log";
    ASSERT_TRUE(server.WaitForFile(log, "App server module listening")) << server.Stdout() << server.Stderr();

    const fs::path rotated = server.Folder() / "logs" / "brenmoorServer0000.log.1";
    fs::rename(log, rotated);
    for (int i = 0; i < 2; ++i) {
        server.Signal(SIGHUP);
        ASSERT_TRUE(server.WaitForFile(log, "Log file reopened on SIGHUP: " + log.string()))
            << server.Stdout();
    }
    EXPECT_EQ(GetStatus(port, "/korvl/brenmoor/auth/openapi/swagger.json"), 200);
    EXPECT_EQ(TServerProcess::ReadFile(rotated).find("reopened"), std::string::npos);

    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
    const std::string text = TServerProcess::ReadFile(log);
    const auto last = text.rfind("Servers stopped in ");
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_NE(text.find(" ms\r\n", last), std::string::npos) << text;
    EXPECT_EQ(server.Stderr(), "");
}

TEST(CommandLine, VersionShowsVersionBuildTimeAndSystem) {
    TServerProcess server(kExecutable);
    server.Start({"--version"});
    EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 0);
    const std::string out = server.Stdout();
    EXPECT_EQ(out.rfind("brenmoorDataServer 1.0.0.0\nbuilt 20", 0), 0u) << out;
    EXPECT_NE(out.find(" UTC\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Linux"), std::string::npos) << out;
    // Nothing is written beside the executable.
    EXPECT_FALSE(fs::exists(server.Beside(".ini")));
    EXPECT_FALSE(fs::exists(server.Folder() / "logs"));
}

// --check-config reads what a start reads and reports one line per check; it leaves every file as it
// was: no configuration created, LogFileNum not advanced, no log folder.
TEST(CommandLine, CheckConfigReportsEachCheckAndWritesNothing) {
    TTakenPort taken;
    const int closedDatabase = ClosedPort();
    TOwnDatabase withoutTokenTables("checkcfg");
    // A configuration whose second previous secret is too short.
    std::string previous = Config(FreeTcpPort(), kSecret);
    previous.insert(previous.size() - 1,
                    R"(,"previousTokenSecrets":[")" + std::string(32, 'p') + R"(","abc"])");
    struct Case {
        std::string name;
        std::string config; // "" : no configuration file
        bool webFolder;
        int databasePort; // 0: the test database
        int status;
        std::string line;
        std::string database = ""; // "": the test database
    } cases[] = {
        {"good", Config(FreeTcpPort(), kSecret), true, 0, 0, "ok: database bds_test has the token tables"},
        {"short previous secret", previous, true, 0, 1,
         "failed: previousTokenSecrets[1] is 3 bytes long in "},
        {"no token tables", Config(FreeTcpPort(), kSecret), true, 0, 1, "apply sql/tokens.sql",
         withoutTokenTables.Name},
        {"missing configuration", "", true, 0, 1, "failed: configuration "},
        {"short secret", Config(FreeTcpPort(), "abc"), true, 0, 1,
         "failed: jwtTokenSecret is 3 bytes long in "},
        {"https without a pair", Config(FreeTcpPort(), kSecret, "web", "https"), true, 0, 1,
         "failed: [Http] TlsCertificate is empty for the https url in "},
        {"no web folder", Config(FreeTcpPort(), kSecret), false, 0, 1,
         "failed: webAppFolder \"web\" is not a folder"},
        {"port taken", Config(taken.Port(), kSecret), true, 0, 1, ", which is in use"},
        {"database down", Config(FreeTcpPort(), kSecret), true, closedDatabase, 1, "failed: [Database] in "},
        {"bad json", "{\"url\": 5}", true, 0, 1, "Invalid string JSON value at $.url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TServerProcess server(kExecutable);
        WriteTestSettings(server.Beside(".ini").string(), "[Settings]\nLogFileNum=7\n", c.databasePort,
                          c.database);
        if (!c.config.empty()) server.WriteFile(server.Beside(".json"), c.config);
        if (c.webFolder) fs::create_directory(server.Folder() / "web");
        const auto before = Snapshot(server.Folder());
        server.Start({"--check-config"});
        EXPECT_EQ(server.Wait(std::chrono::seconds(20)), c.status);
        const std::string out = server.Stdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // One line per check, each a verdict; the password and the secret never appear.
        std::istringstream lines(out);
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            EXPECT_TRUE(line.starts_with("ok: ") || line.starts_with("failed: ") ||
                        line.starts_with("warning: "))
                << line;
        EXPECT_GE(count, 3) << out; // settings, configuration, database at least
        EXPECT_EQ(out.find(TestDatabase().Password), std::string::npos);
        EXPECT_EQ(out.find(kSecret), std::string::npos);
        if (c.status == 0) {
            EXPECT_EQ(out.find("failed: "), std::string::npos) << out;
        }
        fs::remove(server.Folder() / "stdout.txt");
        fs::remove(server.Folder() / "stderr.txt");
        auto after = Snapshot(server.Folder());
        EXPECT_EQ(after, before);
    }
}

// The settings file's mistakes that the reads pass over are warnings naming file and line, in
// --check-config and at level 2 at start; the exit status stays what it was, and the values are read
// as before (the first key wins, a bad number gives the default).
TEST(CommandLine, CheckConfigWarnsOfUnknownRepeatedAndMalformedSettings) {
    struct Case {
        std::string name;
        std::string extra; // after the six [Database] lines
        std::string line;
    } cases[] = {
        {"misspelt key", "[Settings]\nConsoleLogLevl=5\n",
         ".ini:8: unknown key ConsoleLogLevl in [Settings] is not read: did you mean ConsoleLogLevel?"},
        {"repeated key", "[Database]\nPoolSize=2\n", ".ini:7: section [Database] again (first at line 1)"},
        // ListenAddress goes first into the [Http] section.
        {"not a number", "[Http]\nIoThreads=abc\n", ".ini:9: [Http] IoThreads \"abc\" is not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TServerProcess server(kExecutable);
        WriteTestSettings(server.Beside(".ini").string(), c.extra);
        server.WriteFile(server.Beside(".json"), Config(FreeTcpPort(), kSecret));
        fs::create_directory(server.Folder() / "web");
        server.Start({"--check-config"});
        EXPECT_EQ(server.Wait(std::chrono::seconds(20)), 0) << server.Stdout();
        EXPECT_NE(server.Stdout().find("warning: " + server.Beside(".ini").string() + c.line.substr(4)),
                  std::string::npos)
            << server.Stdout();
    }
    // A start goes on, and says it at level 2.
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    WriteTestSettings(server.Beside(".ini").string(), "[Settings]\nConsoleLogLevel=2\nConsoleLogLevl=5\n");
    server.WriteFile(server.Beside(".json"), Config(port, kSecret));
    fs::create_directory(server.Folder() / "web");
    server.Start({"--headless"});
    ASSERT_TRUE(server.WaitForStdout("Settings file: " + server.Beside(".ini").string() + ":9: unknown key"))
        << server.Stdout();
    ASSERT_TRUE(server.WaitForStdout("Metrics server module listening")) << server.Stdout();
    EXPECT_EQ(GetStatus(port, "/korvl/brenmoor/health/live"), 200);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

// --config names the configuration; it wins over a serverconfig.json in the working folder.
TEST(CommandLine, ConfigNamesTheConfigurationFile) {
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort(), other = FreeTcpPort();
    fs::create_directory(server.Folder() / "etc");
    const fs::path chosen = server.Folder() / "etc" / "chosen.json";
    server.WriteFile(chosen, Config(port, kSecret));
    server.WriteFile(server.Folder() / "serverconfig.json", Config(other, kSecret));
    server.Start({"--headless", "--config", "etc/chosen.json"});
    ASSERT_TRUE(server.WaitForStdout("App server module listening")) << server.Stdout() << server.Stderr();
    EXPECT_NE(server.Stdout().find("-- Config file: " + chosen.string()), std::string::npos)
        << server.Stdout();
    EXPECT_EQ(GetStatus(port, "/korvl/brenmoor/auth/openapi/swagger.json"), 200);
    EXPECT_FALSE(Listening(other));
    EXPECT_FALSE(fs::exists(server.Beside(".json")));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

// The health probes and the metrics sit on the servers' port under prefixes of their own; they pass
// no token step and write no log line, however often they are asked.
TEST(Probes, LiveReadyAndMetricsCountRequests) {
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    WriteTestSettings(server.Beside(".ini").string());
    server.WriteFile(server.Beside(".json"), Config(port, kSecret));
    fs::create_directory(server.Folder() / "web");
    server.WriteFile(server.Folder() / "web" / "index.html", "<p>x</p>");
    server.Start({"--headless"});
    ASSERT_TRUE(server.WaitForStdout("Metrics server module listening"))
        << server.Stdout() << server.Stderr();
    const std::string base = "/korvl/brenmoor/";

    auto live = Request(port, base + "health/live");
    EXPECT_EQ(live.StatusCode, 200);
    EXPECT_EQ(live.Body, R"({"status":"live"})");
    EXPECT_EQ(live.Header("Content-Type"), "application/json");
    auto ready = Request(port, base + "health/ready");
    EXPECT_EQ(ready.StatusCode, 200) << ready.Body;
    EXPECT_EQ(ready.Body, R"({"status":"ready"})");
    struct Case {
        std::string method, path;
        int status;
    } others[] = {{"POST", "health/live", 405},
                  {"GET", "health/other", 404},
                  {"GET", "metrics/x", 404},
                  {"DELETE", "metrics", 405}};
    for (const auto& c : others) {
        SCOPED_TRACE(c.method + " " + c.path);
        EXPECT_EQ(Request(port, base + c.path, c.method).StatusCode, c.status);
    }

    auto scrape = [&] {
        auto answer = Request(port, base + "metrics");
        EXPECT_EQ(answer.StatusCode, 200);
        EXPECT_EQ(answer.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        return MetricSamples(server, answer.Body);
    };
    const std::string authGet = R"(bds_http_requests_total{method="GET",server="auth",status="2xx"})";
    const std::string appMissing = R"(bds_http_requests_total{method="GET",server="app",status="4xx"})";
    const std::string apiRefused = R"(bds_http_requests_total{method="POST",server="api",status="4xx"})";
    const std::string appCount = R"(bds_http_request_duration_seconds_count{server="app"})";
    auto before = scrape();
    for (const auto& name :
         {authGet, appMissing, apiRefused, appCount, std::string("bds_http_worker_threads{}"),
          std::string("bds_http_open_connections{}"), std::string("bds_db_connect_failures_total{}"),
          std::string("bds_log_lines_dropped_total{}")})
        EXPECT_EQ(before.count(name), 1u) << name;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(GetStatus(port, base + "auth/openapi/swagger.json"), 200);
    EXPECT_EQ(GetStatus(port, base + "app/missing.html"), 404);
    EXPECT_EQ(GetStatus(port, base + "app/index.html"), 200);
    EXPECT_EQ(Request(port, base + "api/ApiService/TestApi", "POST").StatusCode, 401);
    auto after = scrape();
    EXPECT_EQ(after[authGet] - before[authGet], 3);
    EXPECT_EQ(after[appMissing] - before[appMissing], 1);
    EXPECT_EQ(after[apiRefused] - before[apiRefused], 1);
    EXPECT_EQ(after[appCount] - before[appCount], 2);
    EXPECT_GE(after["bds_http_worker_threads{}"], 1);
    EXPECT_GE(after["bds_http_open_connections{}"], 1); // the scrape's own
    // The readiness monitor's look, made at start and every 5 s, agrees with health/ready above.
    for (int i = 0; i < 100 && after["bds_ready{}"] != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after["bds_ready{}"] = scrape()["bds_ready{}"];
    }
    EXPECT_EQ(after["bds_ready{}"], 1);
    EXPECT_EQ(after.count(R"(bds_http_too_many_requests_total{server="auth"})"), 1u);

    // The build's labels, and the process collector's figures within what this process can be.
    const std::string buildInfo = "bds_build_info{build_time=\"20";
    const auto build = after.lower_bound(buildInfo);
    ASSERT_TRUE(build != after.end() && build->first.starts_with(buildInfo)) << buildInfo;
    EXPECT_TRUE(build->first.ends_with("Z\",version=\"1.0.0.0\"}")) << build->first;
    EXPECT_EQ(build->second, 1);
    const double now = static_cast<double>(std::time(nullptr));
    EXPECT_GT(after["process_start_time_seconds{}"], now - 120);
    EXPECT_LE(after["process_start_time_seconds{}"], now + 1);
    EXPECT_GE(after["process_cpu_seconds_total{}"], before["process_cpu_seconds_total{}"]);
    EXPECT_GT(after["process_resident_memory_bytes{}"], 1 << 20);
    EXPECT_GE(after["process_virtual_memory_bytes{}"], after["process_resident_memory_bytes{}"]);
    EXPECT_GE(after["process_open_fds{}"], 4); // standard streams, the listener, the scrape
    EXPECT_GE(after["process_max_fds{}"], after["process_open_fds{}"]);
    // Every bucket holds at most the requests of its server, the last one all of them.
    EXPECT_EQ(after[R"(bds_http_request_duration_seconds_bucket{le="+Inf",server="app"})"], after[appCount]);

    const std::string out = server.Stdout();
    EXPECT_EQ(out.find("health/"), std::string::npos) << out;
    EXPECT_EQ(out.find(base + "metrics HTTP"), std::string::npos);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

// Not ready while the database does not answer within 2 s: a port where nothing listens, a server
// that accepts and says nothing. The revocation list could not be read either, and says so. The
// body names the checks and never the password or the secret; a check's own text (which names the
// database's host and account) goes only to a client on this host or a listed proxy, a client the
// proxy forwards gets the generic reason.
TEST(Probes, ReadyIs503WhileTheDatabaseDoesNotAnswer) {
    TSilentDatabase silent(std::chrono::seconds(5)); // longer than the probe waits
    const std::string prefix = R"({"status":"not ready","failed":[{"check":"database","reason":")";
    for (int databasePort : {ClosedPort(), static_cast<int>(silent.Port())}) {
        SCOPED_TRACE(databasePort);
        TServerProcess server(kExecutable);
        const uint16_t port = FreeTcpPort();
        WriteTestSettings(server.Beside(".ini").string(), "[Security]\nTrustedProxies=127.0.0.2\n",
                          databasePort);
        server.WriteFile(server.Beside(".json"), Config(port, kSecret));
        server.Start({"--headless"});
        ASSERT_TRUE(server.WaitForStdout("Health server module listening"))
            << server.Stdout() << server.Stderr();
        struct Case {
            std::string source, forwardedFor;
            bool detailed;
        } cases[] = {{"127.0.0.1", "", true},
                     {"127.0.0.2", "", true},
                     {"127.0.0.2", "203.0.113.7", false},
                     {"127.0.0.3", "203.0.113.7", true}}; // not a proxy: its header is not believed
        for (const auto& c : cases) {
            SCOPED_TRACE(c.source + " " + c.forwardedFor);
            const auto started = std::chrono::steady_clock::now();
            THttpClient client(port, "127.0.0.1", c.source);
            client.Send("GET /korvl/brenmoor/health/ready HTTP/1.1\r\nHost: localhost\r\n" +
                        (c.forwardedFor.empty() ? "" : "X-Forwarded-For: " + c.forwardedFor + "\r\n") +
                        "Connection: close\r\n\r\n");
            auto ready = client.ReadResponse();
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
            EXPECT_EQ(ready.StatusCode, 503);
            EXPECT_EQ(ready.Body.rfind(prefix, 0), 0u) << ready.Body;
            EXPECT_EQ(ready.Body.find(TestDatabase().Password), std::string::npos);
            EXPECT_EQ(ready.Body.find(kSecret), std::string::npos);
            const std::string generic =
                prefix + R"(check failed"},{"check":"revocations","reason":"check failed"}]})";
            if (c.detailed) {
                EXPECT_NE(ready.Body, generic);
                EXPECT_NE(
                    ready.Body.find(R"({"check":"revocations","reason":"token revocations never refreshed)"),
                    std::string::npos)
                    << ready.Body;
            } else
                EXPECT_EQ(ready.Body, generic);
        }
        EXPECT_EQ(GetStatus(port, "/korvl/brenmoor/health/live"), 200);
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(), 0);
    }
}

// [Http] MetricsEnabled=0 leaves the metrics out (nothing is served under them); [Http]
// ListenAddress keeps every server on that one address.
TEST(Probes, MetricsSwitchAndListenAddress) {
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    WriteTestSettings(server.Beside(".ini").string(), "[Http]\nMetricsEnabled=0\nListenAddress=127.0.0.2\n");
    server.WriteFile(server.Beside(".json"), Config(port, kSecret));
    server.Start({"--headless"});
    ASSERT_TRUE(server.WaitForStdout("Health server module listening")) << server.Stdout() << server.Stderr();
    EXPECT_EQ(Request(port, "/korvl/brenmoor/metrics", "GET", "127.0.0.2").StatusCode, 404);
    EXPECT_EQ(Request(port, "/korvl/brenmoor/health/live", "GET", "127.0.0.2").StatusCode, 200);
    EXPECT_EQ(Request(port, "/korvl/brenmoor/auth/openapi/swagger.json", "GET", "127.0.0.2").StatusCode, 200);
    EXPECT_FALSE(Listening(port));
    EXPECT_THROW(THttpClient(port, "::1"), std::exception);
    EXPECT_EQ(server.Stdout().find("Metrics server module"), std::string::npos);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

} // namespace
