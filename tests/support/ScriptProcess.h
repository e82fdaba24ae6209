#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// Where a script's output goes: its standard output, and with WithErrors its standard error too, into
// File, started anew or, with Append, added to.
struct TScriptOutput {
    std::string File;
    bool Append = false;
    bool WithErrors = false;
};

// One of the tree's scripts/ run by bash in a process group of its own, so that a test can wait for
// it or kill it with everything it started.
class TScriptProcess {
public:
    TScriptProcess(const std::string& name, const std::vector<std::string>& args,
                   const TScriptOutput& output) {
        const auto script = std::filesystem::path(BDS_SOURCE_DIR) / "scripts" / name;
        std::vector<std::string> all{"bash", script.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.File.c_str(),
                                         O_WRONLY | O_CREAT | (output.Append ? O_APPEND : O_TRUNC), 0600);
        if (output.WithErrors) posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&FPid, "bash", &actions, &attributes, argv.data(), environ) != 0) FPid = 0;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    TScriptProcess(const TScriptProcess&) = delete;
    TScriptProcess& operator=(const TScriptProcess&) = delete;
    ~TScriptProcess() { Kill(); }

    // Waits for the end; answers the exit status (-1 when it did not start or did not exit by itself).
    int Wait() {
        if (FPid <= 0) return -1;
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Sends the signal to the script and everything it started, as a terminal's Ctrl-C does.
    void Signal(int sig) const {
        if (FPid > 0) ::kill(-FPid, sig);
    }
    // Kills the script and everything it started, and waits for it; nothing when it has ended.
    void Kill() {
        if (FPid <= 0) return;
        ::kill(-FPid, SIGKILL);
        Wait();
    }

private:
    pid_t FPid = 0;
};
