#include "services/Auth.PasswordHash.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ScriptProcess.h"
#include "support/ServiceServers.h"
#include "support/TestDatabase.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i)
        out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
}

// One of the scripts/ started with these arguments, no shell in between, in a process group of its
// own (so that stopping it stops what it runs too), its standard output (and with withErrors its
// standard error) kept in a file.
class TScript {
public:
    TScript(const std::string& name, const std::vector<std::string>& args, bool withErrors = false) {
        // The scripts use the server of this build.
        ::setenv("BDS_SERVER_EXE", BDS_SERVER_EXE, 1);
        FProcess = std::make_unique<TScriptProcess>(name, args, TScriptOutput{FOutput, false, withErrors});
    }
    ~TScript() {
        FProcess.reset();
        std::filesystem::remove(FOutput);
    }
    // Waits for the end; answers the exit status (-1 when it did not exit by itself).
    int Wait() { return FProcess->Wait(); }
    void Stop() { FProcess->Kill(); }
    void Signal(int sig) { FProcess->Signal(sig); }
    std::string Output() const {
        std::ifstream in(FOutput);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string FOutput = (std::filesystem::temp_directory_path() /
                           ("bds-script-" + std::to_string(::getpid()) + "-" + std::to_string(++Runs())))
                              .string();
    std::unique_ptr<TScriptProcess> FProcess;
    static int& Runs() {
        static int runs = 0;
        return runs;
    }
};

// Runs one of the scripts/ to its end; answers its exit status.
int RunScript(const std::string& name, const std::vector<std::string>& args) {
    return TScript(name, args).Wait();
}

int AddUser(const std::vector<std::string>& args) {
    return RunScript("add-user", args);
}

TEST(AddUserScript, StoresTheHashUnderTheLiteralNameAndReplacesItOnASecondRun) {
    const std::string settings =
        (std::filesystem::temp_directory_path() / ("bds-add-user-" + std::to_string(::getpid()) + ".ini"))
            .string();
    WriteTestSettings(settings);
    TDbConnection monitor;
    UseTestDatabase(monitor);
    const std::string names[] = {
        "adduser" + std::to_string(::getpid()) + "-O'Brien \"x\"; DROP TABLE users; --",
        "adduser" + std::to_string(::getpid()) + "-Zoë $(id) `id` \\",
    };
    for (const auto& name : names) {
        // By default an Argon2id record of the client's hash, with --legacy the hash itself.
        for (const std::string password : {"first pass", "zweites Paßwort", "legacy"}) {
            const bool legacy = password == "legacy";
            ASSERT_EQ(legacy ? AddUser({"--settings", settings, "--legacy", name, password})
                             : AddUser({"--settings", settings, name, password}),
                      0)
                << name;
            TDbQuery q(&monitor);
            q.SetSQL("SELECT user_password FROM users WHERE user_name = :n");
            q.ParamByName("n").Value = name;
            q.Open();
            ASSERT_EQ(q.RecordCount(), 1u) << name;
            const std::string stored = q.Fields()[0]->AsString();
            EXPECT_EQ(IsPasswordRecord(stored), !legacy) << stored;
            EXPECT_TRUE(legacy ? stored == Sha256Hex(password)
                               : MatchesStoredPassword(Sha256Hex(password), stored))
                << name << " " << stored;
            EXPECT_FALSE(MatchesStoredPassword(Sha256Hex(password + "x"), stored));
        }
        TDbQuery del(&monitor);
        del.SetSQL("DELETE FROM users WHERE user_name = :n");
        del.ParamByName("n").Value = name;
        EXPECT_EQ(del.ExecSQL(), 1u);
    }
    EXPECT_NE(AddUser({"--settings", settings, "only-a-name"}), 0);
    std::filesystem::remove(settings);
}

// The users table as it was made when the column held only the 64 hexadecimal digits.
const std::string NARROW_USERS_TABLE =
    "CREATE TABLE users (user_id INTEGER NOT NULL AUTO_INCREMENT PRIMARY KEY, "
    "user_name VARCHAR(255) NOT NULL, user_password VARCHAR(64) NOT NULL, "
    "UNIQUE INDEX users_user_name (user_name)) "
    "ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci";

// The last line of the script's report.
std::string Report(const TScript& script) {
    std::string text = script.Output(), last;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        last = line;
    return last;
}

// What a user command prints, standard error included, and its exit status.
std::pair<std::string, int> UserCommand(const std::string& args) {
    FILE* pipe = ::popen((std::string(BDS_SERVER_EXE) + " user " + args + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// user list names each row's password form as Login sees it: a record it can never verify is
// unusable; a missing settings file points at --state-dir.
TEST(UserCommand, ListSaysUnusableForTheRowsLoginRefuses) {
    if (!RunInOwnFolder()) return;
    TOwnDatabase db("userlist");
    // The one token table the list reads, as sql/tokens.sql makes it.
    std::ifstream tokens(std::string(BDS_SOURCE_DIR) + "/sql/tokens.sql");
    const std::string tokenTables((std::istreambuf_iterator<char>(tokens)), std::istreambuf_iterator<char>());
    const size_t from = tokenTables.find("CREATE TABLE IF NOT EXISTS user_states");
    db.Run(tokenTables.substr(from, tokenTables.find(';', from) - from));
    const std::string settings = (std::filesystem::current_path() / "list.ini").string();
    WriteTestSettings(settings, "", 0, db.Name);
    const std::string hash = Sha256Hex("pw");
    for (const auto& [name, stored] : std::vector<std::pair<std::string, std::string>>{
             {"record", MakePasswordRecord(hash)},
             {"hash", hash},
             {"argon2i", "$argon2i$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA"},
             {"broken", "$argon2id$v=19$m=19456"},
             {"other", "$2y$10$abcdefghijklmnopqrstuv"}})
        db.Run("INSERT INTO users (user_name, user_password) VALUES ('" + name + "', '" + stored + "')");
    const auto [list, status] = UserCommand("--settings " + settings + " list");
    EXPECT_EQ(status, 0) << list;
    std::string forms;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);)
        forms += line.substr(line.find('\t') + 1) + "\n";
    EXPECT_EQ(forms, "name\tstate\tpassword\nrecord\tenabled\targon2id\nhash\tenabled\tlegacy\n"
                     "argon2i\tenabled\tunusable\nbroken\tenabled\tunusable\nother\tenabled\tunusable\n");

    const auto [missing, code] =
        UserCommand("--state-dir " + std::filesystem::current_path().string() + " list");
    EXPECT_EQ(code, 1);
    EXPECT_NE(missing.find("settings file not found: "), std::string::npos) << missing;
    EXPECT_NE(missing.find("--state-dir /var/lib/brenmoorDataServer"), std::string::npos) << missing;
}

TEST(UpgradeHashesScript, ConvertsAMixedTableInBatchesThatCanBeStoppedAndRunAgain) {
    if (!RunInOwnFolder()) return;
    TOwnDatabase db("upgrade", NARROW_USERS_TABLE);
    const std::string settings = (std::filesystem::current_path() / "upgrade.ini").string();
    WriteTestSettings(settings, "", 0, db.Name);
    TServiceServers servers("[Settings]\nwebClientVersion=1.2.3\n", 0, db.Name);
    auto count = [&](const std::string& where) {
        return std::stoi(AdminQuery(db.Connection, "SELECT COUNT(*) FROM users WHERE " + where));
    };
    const std::string RECORDS = "user_password LIKE '$argon2id$%'";
    // Sixteen legacy rows (some in upper case) and one that holds neither form.
    std::vector<std::pair<std::string, std::string>> users; // name, client hash
    for (int i = 0; i < 16; ++i) {
        users.emplace_back("user" + std::to_string(i), Sha256Hex("password " + std::to_string(i)));
        std::string stored = users.back().second;
        if (i % 3 == 0)
            for (auto& c : stored)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        db.Run("INSERT INTO users (user_name, user_password) VALUES ('" + users.back().first + "', '" +
               stored + "')");
    }
    db.Run("INSERT INTO users (user_name, user_password) VALUES ('odd', 'not a hash')");
    auto everyoneLogsIn = [&] {
        for (const auto& [name, hash] : users)
            EXPECT_EQ(servers.Login(name, hash).StatusCode, 200) << name;
    };

    // Stopped after its first batches: the column is wide, every row is whole, all log in.
    {
        TScript run("upgrade-hashes", {"--settings", settings, "--batch", "2"});
        for (int i = 0; i < 30000 && count(RECORDS) < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        run.Stop();
    }
    const int first = count(RECORDS);
    EXPECT_GE(first, 2);
    EXPECT_LT(first, 16) << "the run ended before it could be stopped";
    EXPECT_EQ(
        AdminQuery(db.Connection,
                   "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                   "DATABASE() AND TABLE_NAME = 'users' AND COLUMN_NAME = 'user_password'"),
        "255");
    everyoneLogsIn();

    // A row converted meanwhile counts as converted already; a second run converts what is left,
    // a third converts nothing.
    users.emplace_back("added", Sha256Hex("added"));
    db.Run("INSERT INTO users (user_name, user_password) VALUES ('added', '" +
           MakePasswordRecord(users.back().second) + "')");
    struct Run {
        std::string report;
    } runs[] = {
        {"converted " + std::to_string(16 - first) + ", already converted " + std::to_string(first + 1) +
         ", neither form 1 (in " + db.Name + ")"},
        {"converted 0, already converted 17, neither form 1 (in " + db.Name + ")"},
    };
    for (const auto& r : runs) {
        TScript run("upgrade-hashes", {"--settings", settings, "--batch", "5"});
        EXPECT_EQ(run.Wait(), 0) << run.Output();
        EXPECT_EQ(Report(run), r.report);
        EXPECT_EQ(count(RECORDS), 17);
        everyoneLogsIn();
    }
    EXPECT_EQ(AdminQuery(db.Connection, "SELECT user_password FROM users WHERE user_name = 'odd'"),
              "not a hash");
    EXPECT_NE(RunScript("upgrade-hashes", {"--settings", settings, "--batch", "0"}), 0);
}

TEST(DbScript, NeverClearsADataFolderThatHoldsFilesOfItsOwn) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("bds-db-script-" + std::to_string(::getpid()));
    // What lies at data/ before the start, as the path that must still be there afterwards.
    for (const std::string kept : {"data/keep.txt", "data/keep/", "data"}) {
        fs::remove_all(folder);
        fs::create_directories((folder / kept).parent_path());
        if (kept.back() == '/')
            fs::create_directories(folder / kept);
        else
            std::ofstream(folder / kept) << "keep";
        WriteTestSettings((folder / "settings.ini").string(), "", ClosedPort());
        EXPECT_EQ(RunScript("db", {"start", "--data", folder.string()}), 2) << kept;
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
        EXPECT_FALSE(fs::exists(folder / "data" / "mysql")) << kept;
    }
    fs::remove_all(folder);
}

// A kept port that another socket holds when the server starts: a listener, as the one left by some
// other program. The script takes a free port below the kernel's outgoing range, writes it back to
// the settings file, and the server answers there; a second start on that port keeps it.
TEST(DbScript, TakesAnotherPortWhenTheKeptOneIsHeldAndWritesItBack) {
    namespace fs = std::filesystem;
    const fs::path folder = "/tmp/bds-dbport-" + std::to_string(::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    const uint16_t held = FreeTcpPort();
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(held);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    const std::string settings = (folder / "settings.ini").string();
    std::ofstream(settings) << "[Database]\nServer=127.0.0.1\nPort=" << held
                            << "\nDatabase=bds_port\nUsername=bds_port\nPassword=port-test\n";
    auto keptPort = [&] {
        std::ifstream in(settings);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("Port=")) return std::stoi(line.substr(5));
        return 0;
    };

    TScript start("db", {"start", "--data", folder.string()});
    EXPECT_EQ(start.Wait(), 0) << start.Output();
    const int port = keptPort();
    EXPECT_NE(port, held);
    EXPECT_GE(port, 10000);
    EXPECT_LT(port, free_port_detail::EphemeralLow());
    EXPECT_NE(start.Output().find("127.0.0.1:" + std::to_string(port)), std::string::npos) << start.Output();
    ::close(holder);
    // Running on the written port: a second start leaves it so.
    EXPECT_EQ(RunScript("db", {"start", "--data", folder.string()}), 0);
    EXPECT_EQ(keptPort(), port);
    EXPECT_EQ(RunScript("db", {"stop", "--data", folder.string()}), 0);
    fs::remove_all(folder);
}

// Two runs of scripts/run on one folder: the second finds the server's port taken and ends before its
// banner, saying why and where the first answers, but leaves the database that the first one
// started, and the first keeps answering ready; the first, stopped as Ctrl-C stops it, stops its
// database. The demo user keeps its password, so a token the first run's server issued still works
// there and after a third run. The database's port, kept from before within the kernel's range for
// outgoing connections, is picked anew below it.
TEST(RunScript, ASecondRunNeverStopsTheDatabaseOfTheFirstNorSignsTheDemoUserOut) {
    namespace fs = std::filesystem;
    const fs::path folder = "/tmp/bds-run-" + std::to_string(::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder / "server");
    const uint16_t port = FreeTcpPort();
    std::ofstream(folder / "server" / "brenmoorDataServer.json")
        << R"({"url":"http://127.0.0.1:)" << port << R"(/korvl/brenmoor/","jwtTokenSecret":")"
        << std::string(40, 'r') << R"(","webAppFolder":")" << BDS_SOURCE_DIR << R"(/static"})";
    std::ofstream(folder / "server" / "brenmoorDataServer.ini") << "[Http]\nListenAddress=127.0.0.1\n";
    fs::create_directories(folder / "db");
    const fs::path dbSettings = folder / "db" / "settings.ini";
    std::ofstream(dbSettings) << "[Database]\nServer=127.0.0.1\nPort=" << free_port_detail::EphemeralLow() + 7
                              << "\nDatabase=quorndb\nUsername=qmxuser\nPassword=run-test\n";
    ::setenv("BDS_RUN_DIR", folder.c_str(), 1);
    auto ready = [&] {
        try {
            return THttpClient::Fetch(port, "GET", "/korvl/brenmoor/health/ready").StatusCode;
        } catch (const std::exception&) {
            return 0;
        }
    };
    auto databaseRuns = [&] { return RunScript("db", {"status", "--data", (folder / "db").string()}) == 0; };
    // However the test ends, the database goes and the folder with it.
    struct TCleanup {
        fs::path folder;
        ~TCleanup() {
            ::unsetenv("BDS_RUN_DIR");
            RunScript("db", {"stop", "--data", (folder / "db").string()});
            fs::remove_all(folder);
        }
    } cleanup{folder};

    TScript first("run", {"--headless"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (ready() != 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(ready(), 200) << first.Output();
    std::stringstream keptText;
    keptText << std::ifstream(dbSettings).rdbuf();
    const std::string kept = keptText.str();
    const auto at = kept.find("Port=");
    ASSERT_NE(at, std::string::npos) << kept;
    EXPECT_LT(std::stoi(kept.substr(at + 5)), free_port_detail::EphemeralLow()) << kept;

    auto demoPassword = [&] {
        std::stringstream text;
        text << std::ifstream(folder / "demo-password").rdbuf();
        std::string password = text.str();
        while (!password.empty() && password.back() == '\n')
            password.pop_back();
        return password;
    };
    const std::string password = demoPassword();
    auto post = [&](const std::string& path, const std::string& body, const std::string& token = "") {
        std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
        if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
        return THttpClient::Fetch(port, "POST", "/korvl/brenmoor/" + path, headers, body);
    };
    const auto login =
        post("auth/AuthService/Login",
             R"({"username":"demo","password":")" + Sha256Hex(password) + R"(","clientVersion":"1.0.0"})");
    ASSERT_EQ(login.StatusCode, 200) << login.Body;
    const std::string bearer(boost::json::parse(login.Body).as_object().at("value").as_string());
    auto testApi = [&] { return post("api/ApiService/TestApi", R"({"messageText":"hi"})", bearer); };
    EXPECT_EQ(testApi().StatusCode, 200) << testApi().Body;

    TScript second("run", {"--headless"}, true);
    EXPECT_NE(second.Wait(), 0) << second.Output();
    const std::string refusal = second.Output();
    EXPECT_NE(refusal.find("The server cannot start"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("which is in use"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("A server already runs there"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("Demo user:"), std::string::npos) << refusal;
    EXPECT_TRUE(databaseRuns());
    EXPECT_EQ(ready(), 200);
    // A revocation would reach the server within the poller's half second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(testApi().StatusCode, 200) << testApi().Body;

    first.Signal(SIGINT);
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_FALSE(databaseRuns());

    TScript third("run", {"--headless"});
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ready() != 200 && std::chrono::steady_clock::now() < again)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(ready(), 200) << third.Output();
    EXPECT_EQ(testApi().StatusCode, 200) << testApi().Body;
    third.Signal(SIGINT);
    EXPECT_EQ(third.Wait(), 0) << third.Output();

    // --reset-demo: a new password, and the tokens of the old one taken back.
    TScript fourth("run", {"--reset-demo", "--headless"});
    const auto reset = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ready() != 200 && std::chrono::steady_clock::now() < reset)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(ready(), 200) << fourth.Output();
    EXPECT_NE(demoPassword(), password);
    EXPECT_EQ(testApi().StatusCode, 401);
    EXPECT_EQ(post("auth/AuthService/Login", R"({"username":"demo","password":")" +
                                                 Sha256Hex(demoPassword()) + R"(","clientVersion":"1.0.0"})")
                  .StatusCode,
              200);
    fourth.Signal(SIGINT);
    EXPECT_EQ(fourth.Wait(), 0) << fourth.Output();
}

} // namespace
