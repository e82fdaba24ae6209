#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestDatabase.h"
#include "support/TokenInstance.h"

// A flood of logins with [Security] Sessions on: user_sessions stays within its bound
// (SessionsPerUser rows a user) and the instance's memory stays near where it began. Legacy
// password records keep each login cheap, so that the flood takes seconds, not minutes.
namespace {

using namespace token_tests;

// The resident set of the process, in bytes.
long long ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

TEST(SessionFlood, AHundredThousandLoginsLeaveTheTableAtItsBoundAndTheMemoryNearItsStart) {
    constexpr int kLogins = 100'000, kConnections = 8, kPerUser = 100;
    const std::vector<std::string> names = {Unique("flood"), Unique("flood")};
    for (const auto& name : names)
        ASSERT_EQ(User({"add", name, "-", "--legacy"}, "pw"), 0);
    TInstance a("", "[Security]\nSessions=on\nSessionsPerUser=" + std::to_string(kPerUser) + "\n");
    TDbConnection db;
    UseTestDatabase(db);
    std::vector<long long> ids;
    for (const auto& name : names)
        ids.push_back(
            std::stoll(AdminQuery(db, "SELECT user_id FROM users WHERE user_name = '" + name + "'")));
    const std::string users = std::to_string(ids[0]) + ", " + std::to_string(ids[1]);

    auto body = [&](int connection) {
        return R"({"username":")" + names[connection % names.size()] + R"(","password":")" +
               ClientPasswordHash("pw") + R"(","clientVersion":"1"})";
    };
    // The first logins reach the bound; the resident set is measured from there.
    {
        THttpClient client(a.Port());
        for (int i = 0; i < 2 * kPerUser + 10; ++i)
            ASSERT_EQ(client
                          .Request("POST", kBase + "auth/AuthService/Login",
                                   {{"Content-Type", "application/json"}}, body(i))
                          .StatusCode,
                      200);
    }
    const long long start = ResidentBytes(a.Pid());
    ASSERT_GT(start, 0);

    std::atomic<int> next{0}, failed{0};
    std::atomic<long long> peak{start};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c)
        threads.emplace_back([&, c] {
            try {
                THttpClient client(a.Port());
                const std::string login = body(c);
                for (int i; (i = next++) < kLogins;) {
                    const auto answer = client.Request("POST", kBase + "auth/AuthService/Login",
                                                       {{"Content-Type", "application/json"}}, login);
                    if (answer.StatusCode != 200 && failed++ == 0)
                        ADD_FAILURE() << answer.StatusCode << " " << answer.Body;
                    if (c == 0 && i % 1000 == 0) peak = std::max(peak.load(), ResidentBytes(a.Pid()));
                }
            } catch (const std::exception& e) {
                ++failed;
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failed, 0);

    // At most SessionsPerUser rows of each user, whatever the number of logins (two logins at once
    // may both take the oldest away, leaving one less).
    const int rows =
        std::stoi(AdminQuery(db, "SELECT COUNT(*) FROM user_sessions WHERE user_id IN (" + users + ")"));
    EXPECT_LE(rows, kPerUser * static_cast<int>(names.size()));
    EXPECT_GT(rows, kPerUser);
    peak = std::max(peak.load(), ResidentBytes(a.Pid()));
    std::cout << kLogins << " logins: " << rows << " session rows, resident " << start / (1 << 20)
              << " MB at the start, at most " << peak / (1 << 20) << " MB" << std::endl;
#if !defined(__SANITIZE_ADDRESS__) // its quarantine keeps freed memory resident, up to 256 MB
    EXPECT_LE(peak - start, 64LL << 20) << "resident at start " << start << ", at most " << peak;
#endif
    for (const auto& name : names)
        User({"delete", name});
    TDbQuery clean(&db);
    clean.SetSQL("DELETE FROM user_sessions WHERE user_id IN (" + users + ")");
    clean.ExecSQL();
}

} // namespace
