/*
 * Tests how a connection picks a server, negotiates TLS and gives up on a slow query, against the
 * live test database. UseTestDatabase fills in working settings, and each case then overrides the
 * one under test before Connect. Failures are expected as EDatabaseError, with the message checked
 * where it matters to an operator.
 */
#include "platform/db/Db.Connection.h"

#include "support/TestDatabase.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <cstdlib>

namespace {

TEST(DbConnection, AServerListFailsOverToTheNextServerAndStartsAfterTheOneThatFailed) {
    const auto& db = TestDatabase();
    const std::string list =
        "127.0.0.1:" + std::to_string(ClosedPort()) + ", 127.0.0.1:" + std::to_string(db.Port);
    auto connect = [&] {
        TDbConnection c;
        UseTestDatabase(c);
        c.SetServer(list);
        c.SetPort(1); // the ports of the list win
        c.Connect();
        return AdminQuery(c, "SELECT 1");
    };
    // The failure counter outlives single connections, so the checks compare with its value at the
    // start.
    const auto before = DbConnectFailures();
    EXPECT_EQ(connect(), "1");
    EXPECT_EQ(DbConnectFailures(), before + 1);
    // A new connection object, yet the closed port is not tried again: the choice of server is
    // remembered outside the connection.
    EXPECT_EQ(connect(), "1"); // starts at the second server now
    EXPECT_EQ(DbConnectFailures(), before + 1);

    TDbConnection none;
    UseTestDatabase(none);
    none.SetServer("127.0.0.1:" + std::to_string(ClosedPort()) +
                   ",127.0.0.1:" + std::to_string(ClosedPort()));
    try {
        none.Connect();
        ADD_FAILURE() << "connected";
    } catch (const EDatabaseError& e) {
        // Every server's failure is told.
        const std::string& m = e.Message();
        EXPECT_NE(m.find("Can't connect"), std::string::npos) << m;
        EXPECT_NE(m.find("; "), std::string::npos) << m;
    }
    EXPECT_FALSE(none.Connected());
    // One failure from the first connect plus one for each of the two closed ports here makes
    // three.
    EXPECT_EQ(DbConnectFailures(), before + 3);
}

TEST(DbConnection, TlsModesAgainstAServerThatOffersTls) {
    const char* ca = std::getenv("BDS_DB_TLS_CA");
    ASSERT_TRUE(ca && *ca) << "BDS_DB_TLS_CA is not set: run the tests through scripts/test";
    // When failure is set, encrypted is not looked at, since no session comes about.
    struct Case {
        const char* mode;
        std::string ca;
        bool encrypted;
        const char* failure; // part of the message when the connection is refused
    };
    const Case cases[] = {
        {"off", "", false, nullptr},
        {"Preferred", "", true, nullptr},
        {"required", ca, true, nullptr},
        // Verification on: a CA that did not sign the server's certificate is refused.
        {"required", "/etc/ssl/certs/ca-certificates.crt", false, "certificate"},
        {"sometimes", ca, false, "Invalid database TLS setting \"sometimes\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.ca);
        TDbConnection connection;
        UseTestDatabase(connection);
        // Outside the try block on purpose of the check: an unknown mode such as "sometimes" must
        // be accepted here and refused by Connect.
        connection.SetTls(std::string_view(c.mode));
        connection.SetTlsCa(c.ca);
        if (c.failure) {
            try {
                connection.Connect();
                ADD_FAILURE() << "connected";
            } catch (const EDatabaseError& e) {
                EXPECT_NE(e.Message().find(c.failure), std::string::npos) << e.Message();
            }
            continue;
        }
        connection.Connect();
        // The client library answers a null cipher name for a session without TLS.
        EXPECT_EQ(mysql_get_ssl_cipher(connection.Handle()) != nullptr, c.encrypted);
        EXPECT_EQ(AdminQuery(connection, "SELECT 1"), "1");
    }
}

TEST(DbConnection, AQueryThatOutlastsTheReadTimeoutFailsAndBreaksTheSession) {
    TDbConnection connection;
    UseTestDatabase(connection);
    connection.SetReadTimeout(1);
    connection.Connect();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(AdminQuery(connection, "SELECT SLEEP(6)"), EDatabaseError);
    const auto took = std::chrono::steady_clock::now() - start;
    // Ending before 5s shows that the 1s read timeout cut the 6s sleep short; the lower bound of
    // 900ms rules out an immediate error.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_TRUE(connection.Link()->Failed);
}

} // namespace
