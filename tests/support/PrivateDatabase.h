#pragma once

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/FreePort.h"
#include "support/ScriptProcess.h"

// A MariaDB server of the test's own, started with scripts/db in a fresh folder on a free port and
// stopped again at the end: for tests that do to their database what other tests must not see,
// such as freezing it. It holds the same database, account and password as the shared test
// database, so a settings file only needs its port. Without tls the server offers no TLS.
class TPrivateDatabase {
public:
    explicit TPrivateDatabase(bool tls = true) : FTls(tls) {
        // Short: the server's socket lies in this folder, and socket paths are short.
        std::string pattern = "/tmp/bds-pdb-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        FFolder = pattern;
        FPort = FreeTcpPort();
        FPassword = "pdb-" + std::to_string(::getpid()) + "-" + std::to_string(FPort);
        std::ofstream(FFolder / "settings.ini")
            << "[Database]\nServer=127.0.0.1\nPort=" << FPort << "\nDatabase=" << DATABASE
            << "\nUsername=" << USER << "\nPassword=" << FPassword << "\n";
        Start();
    }
    ~TPrivateDatabase() {
        if (FPid > 0) ::kill(FPid, SIGCONT);
        Script("stop");
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
    }
    TPrivateDatabase(const TPrivateDatabase&) = delete;
    TPrivateDatabase& operator=(const TPrivateDatabase&) = delete;

    // Starts the server again after Stop (the constructor starts it first).
    void Start() {
        if (Script("start") != 0) {
            Script("stop");
            throw std::runtime_error("the private database did not start; see " + FFolder.string());
        }
        // scripts/db writes another port into the settings file when the chosen one was taken.
        std::ifstream settings(FFolder / "settings.ini");
        for (std::string line; std::getline(settings, line);)
            if (line.starts_with("Port=")) FPort = static_cast<uint16_t>(std::stoi(line.substr(5)));
        std::ifstream pidFile(FFolder / "mysqld.pid");
        pidFile >> FPid;
        if (FPid <= 0) throw std::runtime_error("the private database wrote no pid file");
    }
    void Stop() {
        if (Script("stop") != 0) throw std::runtime_error("the private database did not stop");
        FPid = 0;
    }

    static constexpr const char* DATABASE = "bds_private";
    static constexpr const char* USER = "bds_private";
    uint16_t Port() const { return FPort; }
    const std::string& Password() const { return FPassword; }
    // The [Database] section of a settings file that reaches this server.
    std::string Settings() const {
        return "[Database]\nServer=127.0.0.1\nPort=" + std::to_string(FPort) + "\nDatabase=" + DATABASE +
               "\nUsername=" + USER + "\nPassword=" + FPassword + "\n";
    }

    // Stops the server's process (SIGSTOP) for as long as it lives: connections are taken by the
    // system and then nothing answers, as with a hung database. Resumes it at the end of its scope.
    class TFrozen {
    public:
        explicit TFrozen(pid_t pid) : FPid(pid) { ::kill(FPid, SIGSTOP); }
        ~TFrozen() { ::kill(FPid, SIGCONT); }
        TFrozen(const TFrozen&) = delete;
        TFrozen& operator=(const TFrozen&) = delete;

    private:
        pid_t FPid;
    };
    TFrozen Freeze() const { return TFrozen(FPid); }

private:
    int Script(const std::string& command) const {
        std::vector<std::string> args{command, "--data", FFolder.string()};
        if (command == "start" && !FTls) args.emplace_back("--no-tls");
        // What the script prints goes to a file in the folder, not into the test's output.
        return TScriptProcess("db", args, {(FFolder / "script.log").string(), true, true}).Wait();
    }

    std::filesystem::path FFolder;
    uint16_t FPort = 0;
    std::string FPassword;
    pid_t FPid = 0;
    bool FTls = true;
};
