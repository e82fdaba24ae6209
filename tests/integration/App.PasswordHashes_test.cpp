#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/Auth.PasswordHash.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

// The executable's threads follow the CPUs it may use, and a flood of logins stays within the
// memory budget of its password hashes: the logins beyond the queue are answered 503, never 500.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string BASE = "/korvl/brenmoor/";
// SHA-256 of "secret", as a client sends it.
const std::string HASH = "2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b";

std::string Config(uint16_t port) {
    return R"({"url":"http://localhost:)" + std::to_string(port) + BASE + R"(","jwtTokenSecret":")" +
           std::string(32, 'k') + R"("})";
}

long ResidentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

// The threads of the process with that name.
size_t ThreadsNamed(pid_t pid, const std::string& name) {
    size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        count += text == name ? 1 : 0;
    }
    return count;
}

// Started on two CPUs (as under `taskset -c 0-1`), the server says so and starts two I/O threads.
TEST(PasswordHashes, TheServerFollowsItsAffinityMask) {
    if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two CPUs";
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    WriteTestSettings(server.Beside(".ini").string());
    server.WriteFile(server.Beside(".json"), Config(port));
    server.SetCpus({0, 1});
    server.Start({"--headless"});
    ASSERT_TRUE(server.WaitForStdout("HTTP connection cap")) << server.Stdout() << server.Stderr();
    EXPECT_NE(server.Stdout().find("Usable CPUs: 2 (from the CPU affinity mask); HTTP I/O threads: 2; "
                                   "password hashes at once: 2 (38 MiB), waiting at most 2000 ms"),
              std::string::npos)
        << server.Stdout();
    EXPECT_EQ(ThreadsNamed(server.Pid(), "http-io"), 2u);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

// Two hashes at once (38 MiB) and a short wait: a flood of logins on many connections gets 200s
// and 401s, and 503s with Retry-After for the logins that found no slot in time, never a 500; the
// resident size stays within the start's, the budget and 64 MiB, and falls back afterwards.
TEST(PasswordHashes, ALoginFloodStaysWithinTheBudgetAndIsAnswered503BeyondIt) {
    TDbConnection admin;
    UseTestDatabase(admin);
    const std::string name = "flood-" + std::to_string(::getpid());
    {
        TDbQuery insert(&admin);
        insert.SetSQL("INSERT INTO users (user_name, user_password) VALUES (:n, :p)");
        insert.ParamByName("n").Value = name;
        insert.ParamByName("p").Value = MakePasswordRecord(HASH);
        insert.ExecSQL();
    }
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    WriteTestSettings(
        server.Beside(".ini").string(),
        "[Settings]\nConsoleLogLevel=1\n[Security]\nLoginFailuresPerMinute=0\n"
        "LoginFailuresPerAddressPerMinute=0\nPasswordHashMemoryMiB=38\nPasswordHashQueueMs=50\n");
    server.WriteFile(server.Beside(".json"), Config(port));
    server.Start({"--headless"});
    ASSERT_TRUE(server.WaitForStdout("HTTP connection cap")) << server.Stdout() << server.Stderr();
    ASSERT_NE(server.Stdout().find("password hashes at once: 2 (38 MiB), waiting at most 50 ms"),
              std::string::npos)
        << server.Stdout();
    const auto login = [&](THttpClient& client, const std::string& hash) {
        return client.Request("POST", BASE + "auth/AuthService/Login", {{"Content-Type", "application/json"}},
                              R"({"username":")" + name + R"(","password":")" + hash +
                                  R"(","clientVersion":""})");
    };
    {
        THttpClient client(port); // a call that hashes nothing, so the base holds no slot's block
        ASSERT_EQ(client
                      .Request("POST", BASE + "auth/AuthService/VerifyVersion",
                               {{"Content-Type", "application/json"}}, R"({"clientVersion":""})")
                      .StatusCode,
                  200);
    }
    const long base = ResidentKib(server.Pid());

    std::atomic<bool> stop{false};
    std::mutex lock;
    std::map<int, int> statuses;
    bool retryAfter = true;
    std::vector<std::thread> clients;
    for (int i = 0; i < 48; ++i)
        clients.emplace_back([&, i] {
            std::map<int, int> own;
            bool ownRetryAfter = true;
            try {
                THttpClient client(port);
                while (!stop) {
                    const auto answer = login(client, i % 2 ? HASH : std::string(64, 'a'));
                    ++own[answer.StatusCode];
                    if (answer.StatusCode == 503)
                        ownRetryAfter = ownRetryAfter && answer.Header("Retry-After") == "1";
                }
            } catch (const std::exception&) {
                ++own[-1];
            }
            std::lock_guard guard(lock);
            for (auto [status, count] : own)
                statuses[status] += count;
            retryAfter = retryAfter && ownRetryAfter;
        });
    long peak = 0;
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < 4s) {
        peak = std::max(peak, ResidentKib(server.Pid()));
        std::this_thread::sleep_for(20ms);
    }
    stop = true;
    for (auto& t : clients)
        t.join();

    EXPECT_GT(statuses[200], 0);
    EXPECT_GT(statuses[401], 0);
    EXPECT_GT(statuses[503], 0);
    EXPECT_TRUE(retryAfter);
    EXPECT_EQ(statuses.size(), 3u) << "only 200, 401 and 503: " << statuses.rbegin()->first;
#if !defined(__SANITIZE_ADDRESS__) // AddressSanitizer keeps freed memory in its quarantine
    EXPECT_LT(peak - base, (38 + 64) * 1024) << "base " << base << " KiB, peak " << peak << " KiB";
#endif
    {
        THttpClient client(port);
        const auto metrics = client.Request("GET", BASE + "metrics");
        EXPECT_EQ(metrics.Body.find("bds_password_hash_refused_total 0\n"), std::string::npos);
        EXPECT_NE(metrics.Body.find("bds_password_hash_slots 2\n"), std::string::npos) << metrics.Body;
    }
    // Ten seconds after, the slots' memory is handed back.
    std::this_thread::sleep_for(10s);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(ResidentKib(server.Pid()) - base, 64 * 1024);
#endif
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    TDbQuery remove(&admin);
    remove.SetSQL("DELETE FROM users WHERE user_name = :n");
    remove.ParamByName("n").Value = name;
    remove.ExecSQL();
}

} // namespace
