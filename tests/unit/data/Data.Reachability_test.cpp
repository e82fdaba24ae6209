#include "data/Data.Reachability.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "data/Data.Module.h"
#include "support/CapturedLog.h"
#include "support/TestDatabase.h"

// What an operation that never queries learns of the database: the known outcome at once, a probe
// when it is stale, and never a wait past the budget, against the test MariaDB, a closed port and a
// port that accepts but never answers.
namespace {

using namespace std::chrono_literals;
const std::string MODULE = "TTestDatabase.DataModuleCreate";

void ConnectTo(TDbConnection& connection, int port, const std::string& database = "") {
    const auto& db = TestDatabase();
    TDatabaseSettings settings;
    settings.Server = db.Host;
    settings.Port = port;
    settings.Database = database.empty() ? db.Database : database;
    settings.Username = db.User;
    settings.Password = db.Password;
    settings.ConnectTimeout = 1;
    settings.Tls = "off";
    ApplyDatabaseSettings(connection, settings);
}

// The failure lines logged for the module, waiting up to a while for a probe's.
size_t FailureLines(TCapturedLog& log, size_t expected, std::chrono::milliseconds wait = 0ms) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        size_t lines = 0;
        for (const auto& text : log.AtLevel(2))
            lines += text.rfind("--" + MODULE + " -Error connecting to database: ", 0) == 0;
        if (lines >= expected || std::chrono::steady_clock::now() >= deadline) return lines;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(DbReachability, AKnownOutcomeIsAnsweredAtOnceAndAStaleOneProbedAgain) {
    auto log = AttachCapturedLog();
    TDbConnection connection;
    ConnectTo(connection, TestDatabase().Port, TestDatabase().Database);
    DbReachability::Record(connection, "the recorded failure");
    DbReachability::Report(connection, MODULE);
    ASSERT_EQ(FailureLines(*log, 1), 1u);
    EXPECT_NE(log->AtLevel(2).back().find("the recorded failure"), std::string::npos);

    DbReachability::Record(connection, "");
    DbReachability::Report(connection, MODULE);
    EXPECT_EQ(FailureLines(*log, 2), 1u);

    // Once stale, a probe asks the database itself: it answers, so still no line.
    std::this_thread::sleep_for(DbReachability::FRESH + 100ms);
    DbReachability::Report(connection, MODULE);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(FailureLines(*log, 2), 1u);
}

TEST(DbReachability, NothingKnownIsProbedAndAServerThatNeverAnswersCostsOnlyTheBudget) {
    auto log = AttachCapturedLog();
    TDbConnection closed;
    ConnectTo(closed, ClosedPort());
    DbReachability::Report(closed, MODULE);
    EXPECT_EQ(FailureLines(*log, 1, 2s), 1u); // by the call or by its probe, once

    // A port that takes the connection and then says nothing, as a frozen server does.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    TDbConnection frozen;
    ConnectTo(frozen, ntohs(address.sin_port));
    for (int call = 0; call < 3; ++call) {
        const auto started = std::chrono::steady_clock::now();
        DbReachability::Report(frozen, MODULE);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << call;
    }
    // The one probe gives up after the connect timeout and logs the calls that found nothing known.
    EXPECT_GE(FailureLines(*log, 2, 5s), 2u);
    ::close(silent);
}

} // namespace
