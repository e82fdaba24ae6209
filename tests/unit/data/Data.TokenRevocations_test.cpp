/*
 * Runs the revocation list through sign-out, restart and loss of the database. A sign-out enters
 * the list's queue, which is kept in a pending file until the database takes it, while a second
 * file saves the list last read. Several lists on the same database or the same state folder stand
 * in for other servers and later starts. The refresh interval decides who acts: 50ms lets a list
 * work in the background, 1h leaves it to Start and explicit Refresh calls.
 */
#include "data/Data.TokenRevocations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os/Os.Files.h"
#include "support/TestDatabase.h"

// The revocation list against the test MariaDB: sign-outs through its queue, the saved list, and a
// database that cannot be reached.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Port 0 selects the test database's own port; the tests pass ClosedPort() to get settings that
// are right except that nothing answers.
TDatabaseSettings Settings(int port = 0) {
    const auto& db = TestDatabase();
    TDatabaseSettings settings;
    settings.Server = db.Host;
    settings.Port = port ? port : db.Port;
    settings.Database = db.Database;
    settings.Username = db.User;
    settings.Password = db.Password;
    settings.ConnectTimeout = 2;
    settings.Tls = "off";
    return settings;
}

// A state folder of the test's own, with the trailing "/" the list expects.
struct TStateFolder {
    explicit TStateFolder(const std::string& name)
        : Path(fs::temp_directory_path() / ("bds-revocations-" + name + std::to_string(::getpid()))) {
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~TStateFolder() { fs::remove_all(Path); }
    std::string Folder() const { return Path.string() + "/"; }
    // A missing file and an empty one both read as "", so a check for "" holds whether the list
    // empties its file or never made one.
    std::string Read(const char* file) const {
        try {
            return ReadFileBytes(Folder() + file);
        } catch (const std::exception&) {
            return "";
        }
    }
    fs::path Path;
};

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The counter makes each call a different token even for one stem: two calls with "taken" may give
// taken-812-1 and taken-812-2 in process 812. The process id keeps rows left in the database by
// other runs from matching.
TSignOut SignOutOf(const std::string& stem) {
    static int n = 0;
    return {stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n), 4242, Now(), Now() + 600,
            ""};
}

boost::json::object Claims(const TSignOut& signOut) {
    return {{"jti", signOut.Jti}, {"user_id", signOut.UserId}, {"iat", signOut.IssuedAt}};
}

TEST(TokenRevocations, ASignOutTheDatabaseTookIsSeenByEveryListAndSaved) {
    TStateFolder state("taken");
    TTokenRevocations served(Settings(), 50ms, state.Folder()), other(Settings(), 1h);
    served.Start();
    other.Start();
    EXPECT_EQ(served.Problem(), "");
    const TSignOut signOut = SignOutOf("taken");
    EXPECT_EQ(served.SignOut(signOut, std::chrono::steady_clock::now() + 5s), std::optional<bool>(true));
    EXPECT_TRUE(served.Revoked(Claims(signOut)));
    // Another token of the same user, and the same jti of another user, pass.
    EXPECT_FALSE(served.Revoked(Claims(SignOutOf("taken"))));
    EXPECT_FALSE(served.Revoked({{"jti", signOut.Jti}, {"user_id", 1}, {"iat", signOut.IssuedAt}}));
    // With its 1h interval this list has not looked since Start, which came before the sign-out,
    // so the explicit refresh is what brings the entry in.
    EXPECT_TRUE(other.Refresh());
    EXPECT_TRUE(other.Revoked(Claims(signOut)));
    EXPECT_EQ(state.Read(TTokenRevocations::PENDING_FILE), "");
    // Saved by the look after the one that handed it over.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The file is written in the background, so it is polled for up to 5s; the check after the
    // loop turns a timeout into a failure.
    while (state.Read(TTokenRevocations::LIST_FILE).find(signOut.Jti) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(state.Read(TTokenRevocations::LIST_FILE).find(signOut.Jti), std::string::npos);
}

TEST(TokenRevocations, WithoutTheDatabaseASignOutWaitsInTheStateFolderUntilItCanBeTaken) {
    TStateFolder state("pending");
    const TSignOut signOut = SignOutOf("pending");
    {
        TTokenRevocations down(Settings(ClosedPort()), 50ms, state.Folder());
        down.Start();
        EXPECT_FALSE(down.Ready());
        EXPECT_NE(down.Problem().find("never refreshed, no list is known"), std::string::npos)
            << down.Problem();
        // False inside the optional means the sign-out was accepted but the database had not taken
        // it by the deadline. It is in force on this list all the same, as the next check shows.
        EXPECT_EQ(down.SignOut(signOut, std::chrono::steady_clock::now() + 200ms),
                  std::optional<bool>(false));
        EXPECT_TRUE(down.Revoked(Claims(signOut)));
        EXPECT_NE(down.Problem().find("sign-outs waiting for the database: 1"), std::string::npos);
        EXPECT_NE(state.Read(TTokenRevocations::PENDING_FILE).find(signOut.Jti), std::string::npos);
    }
    // The next start refuses it from the file at once and hands it to the database.
    TTokenRevocations up(Settings(), 1h, state.Folder());
    // Checked before Start, so the answer can only come from the pending file read during
    // construction.
    EXPECT_TRUE(up.Revoked(Claims(signOut)));
    EXPECT_EQ(up.PendingCount(), 1u);
    up.Start();
    EXPECT_EQ(up.PendingCount(), 0u);
    EXPECT_EQ(state.Read(TTokenRevocations::PENDING_FILE), "");
    // This list has no state folder, so it can know the sign-out only from the database, which
    // proves the handover.
    TTokenRevocations fresh(Settings(), 1h);
    fresh.Start();
    EXPECT_TRUE(fresh.Revoked(Claims(signOut)));
}

TEST(TokenRevocations, AStartWithoutTheDatabaseServesTheSavedList) {
    TStateFolder state("saved");
    const TSignOut signOut = SignOutOf("saved");
    {
        TDbConnection connection;
        UseTestDatabase(connection);
        // Written straight to the database, so the sign-out never passes through a queue and the
        // later list cannot find it in a pending file.
        StoreTokenRevocation(connection, signOut);
        TTokenRevocations list(Settings(), 1h, state.Folder());
        list.Start();
        ASSERT_TRUE(list.Revoked(Claims(signOut)));
    }
    TTokenRevocations down(Settings(ClosedPort()), 1h, state.Folder());
    down.SetRequired(true);
    down.Start();
    EXPECT_TRUE(down.Revoked(Claims(signOut)));
    // A saved list is enough to refuse revoked tokens but not to be ready: readiness still waits
    // for a successful look at the database.
    EXPECT_FALSE(down.Ready());
    const std::string problem = down.Problem();
    EXPECT_NE(problem.find("the list saved in the state folder is in force"), std::string::npos) << problem;
    EXPECT_NE(problem.find("the API server answers 503 until the first look succeeds"), std::string::npos);
}

} // namespace
