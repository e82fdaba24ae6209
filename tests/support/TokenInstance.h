#pragma once

#include <boost/json/parse.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "platform/jwt/Jwt.Token.h"
#include "platform/os/Os.Base64.h"
#include "program/App.UserCommand.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TempFile.h"
#include "support/TestDatabase.h"

// What the token process tests share: a headless instance of the executable with its own folder
// and port, the user command, and the parts of the answers they read.
namespace token_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string kSecret(32, 's');
const std::string kBase = "/korvl/brenmoor/";
// A sign-out reaches every instance within a second (two looks of 0.5 s); the tests wait longer,
// since the machine is shared.
constexpr auto kReach = 3s;

inline std::string Unique(const std::string& stem) {
    static int n = 0;
    return stem + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

// One headless instance on a port of its own, with the given [Database] section (default: the
// test database).
class TInstance {
public:
    // databaseName: that database of the test server instead of the test database.
    // keysCommand: a `keys` action run before the start (an asymmetric TokenAlgorithm's first key).
    explicit TInstance(const std::string& database = "", const std::string& extra = "",
                       const std::string& databaseName = "", const std::string& keysCommand = "")
        : FProcess(kExecutable), FPort(FreeTcpPort()) {
        const std::string settings = "[Settings]\nFileLogLevel=3\nLogFileNum=1\n" + extra;
        if (database.empty())
            WriteTestSettings(FProcess.Beside(".ini").string(), settings, 0, databaseName);
        else
            FProcess.WriteFile(FProcess.Beside(".ini"),
                               database + settings + "[Http]\nListenAddress=127.0.0.1\n");
        WriteConfig(kSecret);
        if (!keysCommand.empty() && Keys(keysCommand) != 0)
            throw std::runtime_error("keys " + keysCommand + " failed");
        Launch();
    }
    void Launch() {
        FProcess.Start({"--headless"});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                if (THttpClient::Fetch(FPort, "GET", kBase + "health/live").StatusCode == 200) return;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("the instance did not start: " + FProcess.Stdout() + FProcess.Stderr());
    }

    // The configuration with this secret and these previous ones.
    void WriteConfig(const std::string& secret, const std::vector<std::string>& previous = {}) {
        std::string list;
        for (const auto& p : previous)
            list += (list.empty() ? "\"" : ",\"") + p + "\"";
        FProcess.WriteFile(FProcess.Beside(".json"), R"({"url":"http://localhost:)" + std::to_string(FPort) +
                                                         kBase + R"(","jwtTokenSecret":")" + secret +
                                                         R"(","previousTokenSecrets":[)" + list +
                                                         R"(],"webAppFolder":"."})");
    }
    // Sends SIGHUP and waits for the n-th line that answers it.
    bool Hangup(const std::string& line, int n) {
        FProcess.Signal(SIGHUP);
        const auto deadline = std::chrono::steady_clock::now() + kReach;
        while (Count(Log(), line) < n)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(20ms);
        return true;
    }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    THttpClientResponse Post(const std::string& path, const std::string& body, const std::string& token = "",
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
        headers.emplace_back("Content-Type", "application/json");
        if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
        return THttpClient::Fetch(FPort, "POST", kBase + path, headers, body);
    }
    THttpClientResponse Login(const std::string& name, const std::string& password,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
        return Post("auth/AuthService/Login",
                    R"({"username":")" + name + R"(","password":")" + ClientPasswordHash(password) +
                        R"(","clientVersion":"1"})",
                    "", std::move(headers));
    }
    std::string Token(const std::string& name, const std::string& password) {
        auto answer = Login(name, password);
        EXPECT_EQ(answer.StatusCode, 200) << answer.Body;
        if (answer.StatusCode != 200) return "";
        return std::string(boost::json::parse(answer.Body).as_object().at("value").as_string());
    }
    int TestApi(const std::string& token) {
        return Post("api/ApiService/TestApi", R"({"messageText":"hi"})", token).StatusCode;
    }
    // Waits until TestApi answers status for the token; false when it does not within kReach.
    bool Becomes(int status, const std::string& token) {
        const auto deadline = std::chrono::steady_clock::now() + kReach;
        while (TestApi(token) != status)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(20ms);
        return true;
    }
    THttpClientResponse Get(const std::string& path, const std::string& token = "") {
        if (token.empty()) return THttpClient::Fetch(FPort, "GET", kBase + path);
        return THttpClient::Fetch(FPort, "GET", kBase + path, {{"Authorization", "Bearer " + token}});
    }
    // Stops the instance (SIGTERM) and starts it again in the same folder, with its files.
    void Restart(const std::string& extra = "") {
        FProcess.Signal(SIGTERM);
        FProcess.Wait();
        if (!extra.empty()) {
            std::ofstream(FProcess.Beside(".ini"), std::ios::app) << extra;
        }
        Launch();
    }
    pid_t Pid() const { return FProcess.Pid(); }
    uint16_t Port() const { return FPort; }
    std::string Log() const {
        return TServerProcess::ReadFile(FProcess.Folder() / "logs" / "brenmoorServer0001.log");
    }
    const fs::path& Folder() const { return FProcess.Folder(); }
    // Runs `keys <action>` on this instance's settings; answers the exit status, its output in out.
    int Keys(const std::string& action, std::string* out = nullptr) const {
        return Command("keys " + action, out);
    }
    // Runs the executable with these arguments on this instance's files (`--check-config`); answers
    // the exit status, its output in out.
    int Command(const std::string& args, std::string* out = nullptr) const {
        const std::string file = (FProcess.Folder() / "command-out.txt").string();
        const int status =
            std::system((FProcess.Executable().string() + " " + args + " >" + file + " 2>&1").c_str());
        if (out) *out = TServerProcess::ReadFile(file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    TServerProcess FProcess;
    uint16_t FPort;
};

// Runs `brenmoorDataServer user ...` with the settings file of the test database; the password,
// if any, on standard input. Answers the exit status.
inline int User(const std::vector<std::string>& args, const std::string& password = "",
                const std::string& settings = "") {
    static const TTempFile file(fs::temp_directory_path() / (Unique("bds-tokens-") + ".ini"));
    static const bool written = (WriteTestSettings(file.String()), true);
    (void)written;
    std::string command = "printf '%s\\n' '" + password + "' | " + kExecutable.string() +
                          " user --settings " + (settings.empty() ? file.String() : settings);
    for (const auto& arg : args)
        command += " '" + arg + "'";
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The header object of a token.
inline boost::json::object Header(const std::string& token) {
    return boost::json::parse(*Base64UrlDecode(token.substr(0, token.find('.')))).as_object();
}

inline std::string ValueOf(const THttpClientResponse& answer) {
    if (answer.StatusCode != 200) return "";
    return std::string(boost::json::parse(answer.Body).as_object().at("value").as_string());
}

// The refresh cookie's value of a Set-Cookie field.
inline std::string CookieValue(const std::string& setCookie) {
    const size_t eq = setCookie.find('='), end = setCookie.find(';');
    return eq == std::string::npos ? "" : setCookie.substr(eq + 1, end - eq - 1);
}

// Runs sql/tokens.sql on a database of the test's own.
inline void ApplyTokenTables(TOwnDatabase& db) {
    std::ifstream file(fs::path(BDS_SOURCE_DIR) / "sql/tokens.sql");
    std::string sql, line;
    while (std::getline(file, line))
        if (line.rfind("--", 0) != 0) sql += line + "\n";
    for (size_t start = 0, end; (end = sql.find(';', start)) != std::string::npos; start = end + 1)
        db.Run(sql.substr(start, end - start));
}

// A settings file that reaches that database of the test server, for the user command; removed
// when the returned object goes.
inline std::unique_ptr<TTempFile> SettingsFileFor(const std::string& database) {
    auto file = std::make_unique<TTempFile>(fs::temp_directory_path() / (Unique("bds-tokens-own-") + ".ini"));
    WriteTestSettings(file->String(), "", 0, database);
    return file;
}

} // namespace token_tests
