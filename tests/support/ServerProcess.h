#pragma once

#include <sched.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A copy of the server executable in a fresh temporary folder, with its own settings file,
// configuration and logs beside it, started as a child process whose current directory is that
// folder. Standard output and standard error go to files in the folder. The destructor kills a
// child that still runs and removes the folder.
class TServerProcess {
public:
    explicit TServerProcess(const std::filesystem::path& executable) {
        std::string pattern = (std::filesystem::temp_directory_path() / "bds-process-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        FFolder = pattern;
        FExe = FFolder / executable.filename();
        std::filesystem::copy_file(executable, FExe);
    }
    ~TServerProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::permissions(FFolder, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(FFolder, ec);
    }
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    const std::filesystem::path& Folder() const { return FFolder; }
    std::filesystem::path Executable() const { return FExe; }
    // Beside the executable: its path with the extension replaced.
    std::filesystem::path Beside(const std::string& extension) const {
        return std::filesystem::path(FExe).replace_extension(extension);
    }

    void WriteFile(const std::filesystem::path& path, const std::string& text) const {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string Stdout() const { return ReadFile(FFolder / "stdout.txt"); }
    std::string Stderr() const { return ReadFile(FFolder / "stderr.txt"); }

    // The file descriptor limit the child starts with (soft, hard); 0: the test's own.
    void SetDescriptorLimit(rlim_t soft, rlim_t hard) { FDescriptors = {soft, hard}; }
    // The CPUs the child may run on (what `taskset -c` sets); empty: the test's own.
    void SetCpus(std::vector<int> cpus) { FCpus = std::move(cpus); }

    // Starts the copy with these arguments. The environment is the test's, without the variables
    // named in unset.
    void Start(const std::vector<std::string>& args, const std::vector<std::string>& unset = {}) {
        std::vector<std::string> argv{FExe.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::string out = (FFolder / "stdout.txt").string(), err = (FFolder / "stderr.txt").string();
        FPid = ::fork();
        if (FPid < 0) throw std::runtime_error("fork failed");
        if (FPid == 0) {
            for (auto& name : unset)
                ::unsetenv(name.c_str());
            if (FDescriptors.rlim_max != 0 && ::setrlimit(RLIMIT_NOFILE, &FDescriptors) != 0) ::_exit(127);
            if (!FCpus.empty()) {
                cpu_set_t set;
                CPU_ZERO(&set);
                for (int cpu : FCpus)
                    CPU_SET(cpu, &set);
                if (::sched_setaffinity(0, sizeof(set), &set) != 0) ::_exit(127);
            }
            if (::chdir(FFolder.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout) ||
                !std::freopen(err.c_str(), "w", stderr))
                ::_exit(127);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
    }

    void Signal(int sig) const { ::kill(FPid, sig); }
    pid_t Pid() const { return FPid; }
    // The signal that ended the child, once Wait has seen it end; 0 when it exited.
    int EndSignal() const { return FEndSignal; }

    // Waits for the child to end; its exit status, or -1 when it is still running after the timeout
    // or ended by a signal (then EndSignal() names it).
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (FPid > 0) {
            int status = 0;
            pid_t done = ::waitpid(FPid, &status, WNOHANG);
            if (done == FPid) {
                FPid = -1;
                FEndSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // Waits until the child's standard output holds text; false if it does not within the timeout.
    bool WaitForStdout(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return WaitForFile(FFolder / "stdout.txt", text, timeout);
    }
    // Waits until the file holds text; false if it does not within the timeout.
    bool WaitForFile(const std::filesystem::path& path, const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ReadFile(path).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    rlimit FDescriptors{0, 0};
    std::vector<int> FCpus;
    std::filesystem::path FFolder;
    std::filesystem::path FExe;
    pid_t FPid = -1;
    int FEndSignal = 0;
};
