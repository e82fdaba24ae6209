#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Common.Ini.h"
#include "platform/jwt/Jwt.Token.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/PrivateDatabase.h"
#include "support/ServerProcess.h"
#include "support/SilentDatabase.h"

// The server executable as a whole, started headless in a folder of its own with its own settings
// file, configuration and logs.
namespace {

namespace fs = std::filesystem;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string kStars(54, '*');

// The texts of a log's lines: the time stamp and level taken off, an empty line kept empty.
std::vector<std::string> Texts(const std::string& log) {
    static const std::regex stamped(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[\d\] (.*)$)");
    std::vector<std::string> texts;
    std::istringstream in(log);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        texts.push_back(std::regex_match(line, m, stamped) ? m[1].str() : line);
    }
    return texts;
}

// Whether expected stands in texts as consecutive lines.
bool HasRun(const std::vector<std::string>& texts, const std::vector<std::string>& expected) {
    return std::search(texts.begin(), texts.end(), expected.begin(), expected.end()) != texts.end();
}

// Whether expected stands in texts in this order, other lines between allowed.
bool HasInOrder(const std::vector<std::string>& texts, const std::vector<std::string>& expected) {
    auto it = texts.begin();
    for (const auto& e : expected) {
        it = std::find(it, texts.end(), e);
        if (it == texts.end()) return false;
        ++it;
    }
    return true;
}

std::string Config(uint16_t port, const std::string& secret, const std::string& webAppFolder) {
    return R"({"url":"http://localhost:)" + std::to_string(port) + R"(/korvl/brenmoor/","jwtTokenSecret":")" +
           secret + R"(","webAppFolder":")" + webAppFolder + R"("})";
}

std::string Get(uint16_t port, const std::string& path) {
    THttpClient client(port);
    client.Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    auto response = client.ReadResponse();
    return std::to_string(response.StatusCode) + " " + response.Body;
}

// The status of a GET on a connection of its own.
int GetStatus(uint16_t port, const std::string& path) {
    return THttpClient::Fetch(port, "GET", path).StatusCode;
}

// A login of a user that does not exist: 401 from a database that answers.
std::string LoginRequest() {
    const std::string body = R"({"username":"nobody","password":"00","clientVersion":"1"})";
    return "POST /korvl/brenmoor/auth/AuthService/Login HTTP/1.1\r\nHost: localhost\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The banner and the configuration lines in the log file and on the console; SIGINT stops the servers
// and ends the program with status 0.
TEST(Process, StartsHeadlessLogsTheBannerAndStopsOnSigint) {
    TServerProcess server(kExecutable);
    uint16_t port = FreeTcpPort();
    server.WriteFile(server.Beside(".ini"),
                     "[Settings]\r\nLogFileNum=41\r\n[Database]\r\nServer=db.invalid\r\n"
                     "Port=3307\r\nDatabase=quorn\r\nUsername=qmx\r\nPassword=pw-never-logged\r\n");
    server.WriteFile(server.Beside(".json"), Config(port, std::string(32, 'k'), "web"));
    // What an earlier run killed while writing the settings file left, and a write still going on.
    const fs::path leftover = server.Folder() / ".brenmoorDataServer.ini.k1LLed";
    const fs::path writing = server.Folder() / ".brenmoorDataServer.ini.nOw123";
    server.WriteFile(leftover, "[Settings]\r\nLogFi");
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    std::ofstream writer(writing);
    writer << "[Settings]";
    writer.flush();
    server.Start({"--headless"});
    const fs::path logFile = server.Folder() / "logs" / "brenmoorServer0041.log";
    // The last line of the start-up, so that the file and the console are compared when complete.
    ASSERT_TRUE(server.WaitForFile(logFile, "Metrics server module listening"))
        << server.Stdout() << server.Stderr();

    EXPECT_EQ(TIniFile(server.Beside(".ini").string()).ReadInteger("Settings", "LogFileNum", -1), 42);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(writing));
    const std::string log = TServerProcess::ReadFile(logFile);
    const auto texts = Texts(log);

    // The lines the default configuration logs while the program loads come before any appender.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "--LoadServerConfig - start");
    const std::string url = "http://localhost:" + std::to_string(port) + "/korvl/brenmoor/";
    EXPECT_TRUE(
        HasInOrder(texts, {"--LoadServerConfig - start", "-- Config file: " + server.Beside(".json").string(),
                           "-- Config file found.", "--TServerConfig.Create - start",
                           "--TServerConfig.Create - end", "-- localConfig loaded from config file",
                           "-- serverConfig.Free - called", "-- serverConfig := localConfig - called",
                           "--- Server Config Values ---", "-- url: " + url + " [from config]",
                           "-- adminPassword:  [default]", "-- jwtTokenSecret: [from config/default]",
                           "-- webAppFolder: web [from config]", "--LoadServerConfig - end"}))
        << log;
    EXPECT_TRUE(HasRun(texts, {"",
                               kStars,
                               "                 brenmoor Server                      ",
                               "              Version: 1.0.0.0               ",
                               std::string(54, ' '),
                               kStars,
                               "",
                               "--- Database ---",
                               "--Database->Server: db.invalid",
                               "--Database->Port: 3307",
                               "--Database->Database: quorn",
                               "--Database->Username: qmx",
                               "--Database->Password: ",
                               "",
                               "--- Settings ---",
                               "--Settings->ConsoleLogLevel: 3",
                               "--Settings->FileLogLevel: 3",
                               "--Settings->LogFileNum: 42",
                               "",
                               "Auth server module listening at \"" + url + "auth\"",
                               "Api server module listening at \"" + url + "api\""}))
        << log;
    EXPECT_EQ(log.find("pw-never-logged"), std::string::npos);

    EXPECT_EQ(Get(port, "/korvl/brenmoor/auth/openapi/swagger.json").substr(0, 3), "200");

    server.Signal(SIGINT);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
    EXPECT_EQ(server.Stderr(), "");
    // The console shows what the file shows: compared once the program has ended, since the two
    // are written each by an appender of its own and one may be a line ahead while it runs.
    EXPECT_EQ(Texts(server.Stdout()), Texts(TServerProcess::ReadFile(logFile)));
    EXPECT_THROW(Get(port, "/korvl/brenmoor/auth/openapi/swagger.json"), std::exception);
}

// Without a display the program runs headless by itself. All three servers start; SIGTERM lets a
// login that waits for its database finish before the program ends.
TEST(Process, WithoutDisplayStartsAllServersAndFinishesARequestOnSigterm) {
    TServerProcess server(kExecutable);
    TSilentDatabase database(std::chrono::milliseconds(1000));
    uint16_t port = FreeTcpPort();
    const fs::path web = server.Folder() / "web";
    fs::create_directory(web);
    server.WriteFile(web / "index.html", "<h1>web app</h1>");
    server.WriteFile(server.Beside(".ini"),
                     "[Database]\nServer=127.0.0.1\nPort=" + std::to_string(database.Port()) +
                         "\nPassword=x\n[Http]\nIoThreads=3\n");
    server.WriteFile(server.Beside(".json"), Config(port, std::string(48, 's'), web.string()));
    server.Start({}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const fs::path logFile = server.Folder() / "logs" / "brenmoorServer0000.log";
    // The last line of the start, so that the lines before it are all written.
    ASSERT_TRUE(server.WaitForFile(logFile, "HTTP connection cap")) << server.Stdout() << server.Stderr();

    const std::string url = "http://localhost:" + std::to_string(port) + "/korvl/brenmoor/";
    EXPECT_TRUE(HasRun(Texts(TServerProcess::ReadFile(logFile)),
                       {"Auth server module listening at \"" + url + "auth\"",
                        "Api server module listening at \"" + url + "api\"",
                        "App server module listening at \"" + url + "app\", rootDir: " + web.string(), ""}))
        << TServerProcess::ReadFile(logFile);
    EXPECT_EQ(Get(port, "/korvl/brenmoor/app/index.html"), "200 <h1>web app</h1>");
    // The settings file sized the HTTP platform's I/O threads.
    int ioThreads = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(server.Pid()) + "/task"))
        ioThreads += TServerProcess::ReadFile(task.path() / "comm") == "http-io\n";
    EXPECT_EQ(ioThreads, 3);

    THttpClient login(port);
    const std::string body = R"({"username":"someone","password":"00","clientVersion":"1"})";
    login.Send("POST /korvl/brenmoor/auth/AuthService/Login HTTP/1.1\r\nHost: localhost\r\n"
               "Content-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
    // The login is under way once a worker runs it (the only call here that goes to one) and the
    // database has taken a connection (the revocation list's reader may have been the first).
    auto workers = [&] {
        int n = 0;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(server.Pid()) + "/task"))
            n += TServerProcess::ReadFile(task.path() / "comm") == "http-worker\n";
        return n;
    };
    for (int i = 0; i < 500 && (!database.Accepted || workers() == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(database.Accepted);
    ASSERT_GT(workers(), 0);
    server.Signal(SIGTERM);
    auto answer = login.ReadResponse();
    EXPECT_GE(answer.StatusCode, 200);
    EXPECT_NE(answer.Body, "");
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

// A hung database holds only the calls the auth server allows at once: the calls past the bound are
// answered 503 at once, and static files and the servers' own pages answer while it hangs.
TEST(Process, AFrozenDatabaseHoldsOnlyTheBoundOfCallsAndEverythingElseAnswers) {
    TPrivateDatabase database;
    TServerProcess server(kExecutable);
    uint16_t port = FreeTcpPort();
    const fs::path web = server.Folder() / "web";
    fs::create_directory(web);
    server.WriteFile(web / "index.html", "<h1>web app</h1>");
    constexpr int BOUND = 4;
    server.WriteFile(server.Beside(".ini"),
                     database.Settings() + "[Http]\nMaxConcurrentCalls=" + std::to_string(BOUND) + "\n");
    server.WriteFile(server.Beside(".json"), Config(port, std::string(48, 's'), web.string()));
    server.Start({"--headless"});
    ASSERT_TRUE(server.WaitForStdout("App server module listening")) << server.Stdout() << server.Stderr();
    const std::string login = LoginRequest();
    auto post = [&](THttpClient& client) { client.Send(login); };
    {
        THttpClient client(port);
        post(client);
        EXPECT_EQ(client.ReadResponse().StatusCode, 401) << "the database answers before it is frozen";
    }

    std::vector<std::unique_ptr<THttpClient>> held;
    {
        auto frozen = database.Freeze();
        // Three times the bound at once: the calls the bound lets in wait for the database and get
        // no answer; the others are refused at once.
        std::vector<std::unique_ptr<THttpClient>> calls;
        for (int i = 0; i < 3 * BOUND; ++i) {
            calls.push_back(std::make_unique<THttpClient>(port));
            post(*calls.back());
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        std::vector<THttpClientResponse> refused;
        for (auto& client : calls) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            client->TimeoutMs = std::max<int>(1, static_cast<int>(left.count()));
            try {
                refused.push_back(client->ReadResponse());
            } catch (const std::runtime_error&) {
                held.push_back(std::move(client));
            }
        }
        EXPECT_EQ(held.size(), size_t(BOUND));
        ASSERT_FALSE(refused.empty());
        for (const auto& answer : refused) {
            EXPECT_EQ(answer.StatusCode, 503);
            EXPECT_EQ(answer.Header("Retry-After"), "1");
            EXPECT_EQ(answer.Body,
                      "{\r\n    \"error\": {\r\n        \"code\": \"ServiceUnavailable\",\r\n"
                      "        \"message\": \"Too many calls in progress; try again shortly\"\r\n"
                      "    }\r\n}");
        }
        // While the bound is full, more calls are refused at once and everything else answers.
        auto within = [&](const std::string& what, const std::function<int()>& request, int status) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(request(), status) << what;
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_LT(took, std::chrono::seconds(2)) << what;
        };
        for (int i = 0; i < 2 * BOUND; ++i)
            within(
                "a call past the bound",
                [&] {
                    THttpClient client(port);
                    post(client);
                    return client.ReadResponse().StatusCode;
                },
                503);
        within(
            "a static file", [&] { return GetStatus(port, "/korvl/brenmoor/app/index.html"); }, 200);
        within(
            "the liveness probe", [&] { return GetStatus(port, "/korvl/brenmoor/health/live"); }, 200);
        within(
            "the metrics", [&] { return GetStatus(port, "/korvl/brenmoor/metrics"); }, 200);
        within(
            "the auth server's page", [&] { return GetStatus(port, "/korvl/brenmoor/auth/swaggerui"); }, 200);
        within(
            "the api server's document",
            [&] { return GetStatus(port, "/korvl/brenmoor/api/openapi/swagger.json"); }, 200);
    }
    // Resumed, the database answers the calls that waited, and the bound takes calls again.
    for (auto& client : held) {
        client->TimeoutMs = 20000;
        EXPECT_NE(client->ReadResponse().StatusCode, 503);
    }
    THttpClient client(port);
    post(client);
    EXPECT_EQ(client.ReadResponse().StatusCode, 401);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

// Operations that never query answer at once while the database is frozen (its process stopped:
// connections are accepted and nothing answers) or down, even with the bound full of calls that wait
// for it; they run on the I/O threads, so a burst of them starts no worker; the modules' connect
// failure still reaches the log.
TEST(Process, AFrozenOrStoppedDatabaseDoesNotHoldVerifyVersionOrTestApi) {
    TPrivateDatabase database;
    TServerProcess server(kExecutable);
    uint16_t port = FreeTcpPort();
    const std::string secret(48, 's');
    server.WriteFile(server.Beside(".ini"), database.Settings() +
                                                "ConnectTimeout=2\n[Http]\nMaxConcurrentCalls=2\n"
                                                "[Settings]\nwebClientVersion=1.0\nFileLogLevel=5\n");
    server.WriteFile(server.Beside(".json"), Config(port, secret, server.Folder().string()));
    server.Start({"--headless"});
    ASSERT_TRUE(server.WaitForStdout("App server module listening")) << server.Stdout() << server.Stderr();
    const fs::path logFile = server.Folder() / "logs" / "brenmoorServer0000.log";
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::string token =
        JwtSign(JwtHeader(), {{"jti", "x"}, {"iat", now}, {"exp", now + 3600}, {"user_id", 1}}, secret);
    auto call = [&](const std::string& path, const std::string& body,
                    std::vector<std::pair<std::string, std::string>> headers) {
        headers.emplace_back("Content-Type", "application/json");
        return THttpClient::Fetch(port, "POST", "/korvl/brenmoor/" + path, headers, body);
    };
    auto verify = [&] { return call("auth/AuthService/VerifyVersion", R"({"clientVersion":"1.0"})", {}); };
    auto testApi = [&] {
        return call("api/ApiService/TestApi", R"({"messageText":"m"})",
                    {{"Authorization", "Bearer " + token}});
    };
    auto workers = [&] {
        int count = 0;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(server.Pid()) + "/task"))
            count += TServerProcess::ReadFile(task.path() / "comm") == "http-worker\n";
        return count;
    };
    // Each call within 100 ms, before and after what was known of the database has gone stale
    // (a probe then hangs on the frozen server, or fails at once on the stopped one); then a burst
    // of both from many clients at once, which needs no worker.
    auto check = [&] {
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 5; ++i) {
                SCOPED_TRACE("round " + std::to_string(round) + ", call " + std::to_string(i));
                const auto start = std::chrono::steady_clock::now();
                const auto v = verify();
                const auto t = testApi();
                const auto took = std::chrono::steady_clock::now() - start;
                EXPECT_EQ(v.StatusCode, 200) << v.Body;
                EXPECT_EQ(t.StatusCode, 200) << t.Body;
                EXPECT_LT(took, std::chrono::milliseconds(200)) << "two calls, each within 100 ms";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        }
        const int before = workers();
        std::atomic<int> ok{0};
        std::vector<std::thread> clients;
        constexpr int CLIENTS = 16, CALLS = 10;
        for (int c = 0; c < CLIENTS; ++c)
            clients.emplace_back([&] {
                for (int i = 0; i < CALLS; ++i)
                    ok += (verify().StatusCode == 200) + (testApi().StatusCode == 200);
            });
        for (auto& client : clients)
            client.join();
        EXPECT_EQ(ok, 2 * CLIENTS * CALLS);
        // Idle extras may end meanwhile; none starts.
        EXPECT_LE(workers(), before) << "the calls were handed to workers";
    };
    EXPECT_EQ(verify().StatusCode, 200) << "the database answers before it is frozen";

    {
        SCOPED_TRACE("frozen");
        auto frozen = database.Freeze();
        // The bound is full of logins that wait for the frozen database.
        std::vector<std::unique_ptr<THttpClient>> held;
        for (int i = 0; i < 2; ++i) {
            held.push_back(std::make_unique<THttpClient>(port));
            held.back()->Send(LoginRequest());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        check();
        // The probe gives up after the connect timeout: the modules' failure lines are logged.
        EXPECT_TRUE(server.WaitForFile(
            logFile,
            "--TAuthDatabase.DataModuleCreate -Error connecting to database: ", std::chrono::seconds(10)));
        EXPECT_TRUE(server.WaitForFile(
            logFile,
            "--TApiDatabase.DataModuleCreate -Error connecting to database: ", std::chrono::seconds(10)));
        const auto texts = Texts(TServerProcess::ReadFile(logFile));
        EXPECT_TRUE(HasInOrder(texts, {"TAuthDatabase.DataModuleCreate",
                                       "TAuthService.AfterConstruction - AuthDb created",
                                       "TAuthService.VerifyVersion(clientVersion: 1.0)"}));
        EXPECT_TRUE(HasInOrder(texts, {"TApiService.Create", "TApiDatabase.DataModuleCreate",
                                       "IApiService.TestApi called", "TApiService.Destroy"}));
    }
    // Resumed: the logins that waited are answered, and a fresh look finds the database again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(verify().StatusCode, 200);
    {
        SCOPED_TRACE("stopped");
        database.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const auto failure = [](const std::string& text, const std::string& module) {
            return text.rfind("--" + module + ".DataModuleCreate -Error connecting to database: ", 0) == 0;
        };
        // A refused connection is known at once: the call logs its failure line in its own order.
        size_t logged = TServerProcess::ReadFile(logFile).size();
        EXPECT_EQ(verify().StatusCode, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto texts = Texts(TServerProcess::ReadFile(logFile).substr(logged));
        const auto created = std::find(texts.begin(), texts.end(), "TAuthDatabase.DataModuleCreate");
        ASSERT_TRUE(created != texts.end() && created + 1 != texts.end());
        EXPECT_TRUE(failure(created[1], "TAuthDatabase")) << created[1];

        logged = TServerProcess::ReadFile(logFile).size();
        check();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        texts = Texts(TServerProcess::ReadFile(logFile).substr(logged));
        const auto count = [&](const std::function<bool(const std::string&)>& match) {
            return std::count_if(texts.begin(), texts.end(), match);
        };
        EXPECT_EQ(count([&](const std::string& t) { return failure(t, "TAuthDatabase"); }),
                  std::count(texts.begin(), texts.end(), "TAuthService.VerifyVersion(clientVersion: 1.0)"));
        EXPECT_EQ(count([&](const std::string& t) { return failure(t, "TApiDatabase"); }),
                  std::count(texts.begin(), texts.end(), "IApiService.TestApi called"));
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

// A crash signal ends the program as it would have, but only after the lines still queued for the
// log file and the console are written: every call that was answered has its line in both.
TEST(Process, ACrashSignalLosesNoLineOfAnAnsweredCall) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore); // inherited by the server
    for (const int signal : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal));
        TServerProcess server(kExecutable);
        uint16_t port = FreeTcpPort();
        server.WriteFile(server.Beside(".ini"),
                         "[Database]\nServer=127.0.0.1\nPort=" + std::to_string(FreeTcpPort()) +
                             "\n[Settings]\nFileLogLevel=5\nConsoleLogLevel=5\n");
        server.WriteFile(server.Beside(".json"),
                         Config(port, std::string(48, 's'), server.Folder().string()));
        server.Start({"--headless"});
        ASSERT_TRUE(server.WaitForStdout("App server module listening"))
            << server.Stdout() << server.Stderr();
        // Clients keep calls going, each call naming itself, until the server is gone.
        constexpr int CLIENTS = 8;
        std::vector<int> answered(CLIENTS, 0);
        std::vector<std::thread> clients;
        for (int c = 0; c < CLIENTS; ++c)
            clients.emplace_back([&, c] {
                try {
                    THttpClient client(port);
                    for (int i = 0;; ++i) {
                        const std::string body =
                            R"({"clientVersion":"c)" + std::to_string(c) + "-" + std::to_string(i) + "\"}";
                        client.Send("POST /korvl/brenmoor/auth/AuthService/VerifyVersion HTTP/1.1\r\n"
                                    "Host: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
                        if (client.ReadResponse().StatusCode != 200) return;
                        answered[c] = i + 1;
                        // Paced below what the writers put out, so that no line is dropped for a
                        // full queue; still about a hundred lines wait at any moment.
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                } catch (const std::exception&) {
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server.Signal(signal);
        for (auto& client : clients)
            client.join();
        const int status = server.Wait();
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's own SIGSEGV handler, put back after the flush, reports and exits.
        if (signal == SIGSEGV) {
            EXPECT_NE(status, 0);
        } else
#endif
        {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(server.EndSignal(), signal);
        }
        int calls = 0;
        for (const auto& [where, log] :
             {std::pair{"log file",
                        TServerProcess::ReadFile(server.Folder() / "logs" / "brenmoorServer0000.log")},
              std::pair{"console", server.Stdout()}}) {
            SCOPED_TRACE(where);
            const auto texts = Texts(log);
            const std::set<std::string> lines(texts.begin(), texts.end());
            int missing = 0;
            std::string first;
            for (int c = 0; c < CLIENTS; ++c)
                for (int i = 0; i < answered[c]; ++i) {
                    const std::string line = "TAuthService.VerifyVersion(clientVersion: c" +
                                             std::to_string(c) + "-" + std::to_string(i) + ")";
                    if (!lines.count(line) && missing++ == 0) first = line;
                }
            EXPECT_EQ(missing, 0) << "the first: " << first;
        }
        for (int n : answered)
            calls += n;
        EXPECT_GT(calls, 0);
    }
}

// SIGTERM while clients keep requests going to all three servers on their shared port: each request
// is answered by its server, or 503 with the connection closed once its server has left the port,
// or its connection is closed without an answer; never 404.
TEST(Process, AStopUnderLoadAnswersNoRequestWith404) {
    TServerProcess server(kExecutable);
    uint16_t port = FreeTcpPort();
    const fs::path web = server.Folder() / "web";
    fs::create_directory(web);
    server.WriteFile(web / "index.html", "<h1>web app</h1>");
    server.WriteFile(server.Beside(".ini"), "[Settings]\nConsoleLogLevel=1\nFileLogLevel=1\n");
    server.WriteFile(server.Beside(".json"), Config(port, std::string(48, 's'), web.string()));
    server.Start({"--headless"});
    ASSERT_TRUE(server.WaitForStdout("App server module listening")) << server.Stdout() << server.Stderr();

    struct TRequest {
        std::string method, path, body;
        bool rest;
    };
    const TRequest requests[] = {
        {"GET", "/korvl/brenmoor/app/index.html", "", false},
        {"POST", "/korvl/brenmoor/auth/AuthService/VerifyVersion", R"({"clientVersion":"1"})", true},
        {"GET", "/korvl/brenmoor/api/openapi/swagger.json", "", true},
    };
    std::mutex lock;
    std::map<std::string, int> seen; // what came back, by kind
    std::vector<std::string> wrong;  // every answer that breaks the rule, described
    std::atomic<bool> done = false;
    auto client = [&](int first) {
        for (int n = first; !done; ++n) {
            std::unique_ptr<THttpClient> connection;
            try {
                connection = std::make_unique<THttpClient>(port);
            } catch (const std::runtime_error&) {
                return; // the port is closed: the program is gone or going
            }
            connection->TimeoutMs = 5000;
            for (; !done; ++n) {
                const auto& request = requests[n % 3];
                std::string kind;
                try {
                    auto answer = connection->Request(
                        request.method, request.path,
                        request.rest ? std::vector<std::pair<std::string, std::string>>{{"Content-Type",
                                                                                         "application/json"}}
                                     : std::vector<std::pair<std::string, std::string>>{},
                        request.body);
                    kind = std::to_string(answer.StatusCode);
                    bool fine = answer.StatusCode == 200;
                    if (answer.StatusCode == 503) {
                        bool body = request.rest
                                        ? answer.Body.find("\"ServiceUnavailable\"") != std::string::npos
                                        : answer.Body.empty();
                        fine = body && answer.Header("Connection") == "close";
                    }
                    std::lock_guard guard(lock);
                    ++seen[kind];
                    if (!fine) wrong.push_back(request.path + ": " + kind + " " + answer.Body);
                    if (answer.Header("Connection") == "close") break;
                } catch (const std::runtime_error&) {
                    std::lock_guard guard(lock);
                    ++seen["closed before an answer"];
                    break;
                }
            }
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back(client, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
    done = true;
    for (auto& thread : clients)
        thread.join();
    std::string tally;
    for (const auto& [kind, count] : seen)
        tally += kind + ": " + std::to_string(count) + "; ";
    EXPECT_GT(seen["200"], 0) << tally;
    EXPECT_EQ(seen.count("404"), 0u) << tally;
    EXPECT_TRUE(wrong.empty()) << tally << "\n" << (wrong.empty() ? "" : wrong.front());
}

// A display that is named but cannot be opened is no display: the program says so and runs headless.
TEST(Process, AnUnreachableDisplayRunsHeadless) {
    int display = 900;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(display)))
        ++display;
    const char* inherited = std::getenv("DISPLAY");
    const std::string saved = inherited ? inherited : "";
    ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    TServerProcess server(kExecutable);
    server.WriteFile(server.Beside(".json"), Config(FreeTcpPort(), std::string(32, 'k'), "web"));
    server.Start({}, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    if (inherited)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");

    ASSERT_TRUE(server.WaitForStdout("App server module listening")) << server.Stdout() << server.Stderr();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(server.Stderr(),
              "brenmoorDataServer: the display cannot be opened; running without a window\n");
}

// What the window shows in its error box goes to standard error; the program then stops.
TEST(Process, BadConfigurationEndsWithAMessageOnStandardError) {
    struct Case {
        std::string config, message;
    } cases[] = {
        {"{\"url\": \"http://localhost:1/\",", ""},
        {"[]", ""},
        {"{\"url\": 5}", "Invalid string JSON value at $.url"},
        {"{\"webAppFolder\": true}", "Invalid string JSON value at $.webAppFolder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        TServerProcess server(kExecutable);
        server.WriteFile(server.Beside(".json"), c.config);
        server.Start({"--headless"});
        EXPECT_EQ(server.Wait(), 1);
        std::string err = server.Stderr();
        EXPECT_NE(err, "");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(server.Stdout().find("listening"), std::string::npos);
        // Shown, not logged.
        if (!c.message.empty()) {
            EXPECT_EQ(server.Stdout().find(c.message), std::string::npos);
        }
        EXPECT_EQ(TServerProcess::ReadFile(server.Beside(".json")), c.config);
    }
}

// Failures before the start-up: a settings file that cannot be written and bad arguments.
TEST(Process, EntryFailuresAndUsage) {
    struct Case {
        std::vector<std::string> args;
        bool iniIsFolder;
        int status;
        bool onStderr;
        std::string text;
    } cases[] = {
        {{"--headless"}, true, 1, true, "Unable to write to "},
        {{"--no-such-option"}, false, 2, true, "Unknown argument: --no-such-option"},
        {{"--help"}, false, 0, false, "Usage: brenmoorDataServer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TServerProcess server(kExecutable);
        // A folder where the settings file belongs cannot be replaced by a file, not even by root.
        if (c.iniIsFolder) fs::create_directory(server.Beside(".ini"));
        server.Start(c.args);
        EXPECT_EQ(server.Wait(std::chrono::seconds(10)), c.status);
        std::string shown = c.onStderr ? server.Stderr() : server.Stdout();
        EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
        if (c.iniIsFolder) {
            EXPECT_NE(shown.find(server.Beside(".ini").string()), std::string::npos) << shown;
        }
        EXPECT_EQ(server.Stdout().find("brenmoor Server"), std::string::npos);
    }
}

} // namespace
