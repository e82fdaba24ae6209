#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// For tests of code that keeps its files beside the executable (settings file, configuration file,
// logs folder) or in the current directory. Test cases run as parallel processes of one test
// executable, so each such case gets a folder of its own: the running test executable is linked (or
// copied) into a fresh folder and started there again, with the working directory set to that folder,
// to run just this one test case.
//
//   TEST(Suite, Case) {
//       if (!RunInOwnFolder()) return;  // the parent process stops here, the child runs the body
//       ... GetExecutableDir() is the own folder, which is also the current directory ...
//   }
//
// The parent fails the test when the child fails; the child's output shows in the test's output.
inline bool RunInOwnFolder() {
    if (std::getenv("BDS_OWN_FOLDER_CHILD")) return true;
    namespace fs = std::filesystem;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // Beside the test executable, so that a hard link works (same file system).
    std::string pattern = (self.parent_path() / ".own-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot create a folder beside " << self;
        return false;
    }
    const fs::path folder = pattern;
    const fs::path copy = folder / self.filename();
    std::error_code ec;
    fs::create_hard_link(self, copy, ec);
    if (ec) fs::copy_file(self, copy, ec);
    if (ec) {
        ADD_FAILURE() << "cannot place the test executable in " << folder << ": " << ec.message();
        fs::remove_all(folder, ec);
        return false;
    }
    std::string exe = copy.string();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<std::string> env{"BDS_OWN_FOLDER_CHILD=1"};
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> argv{exe.data(), filter.data(), nullptr};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    EXPECT_EQ(rc, 0) << "cannot start " << exe;
    EXPECT_TRUE(rc != 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the test failed in its own folder " << folder;
    fs::remove_all(folder, ec);
    return false;
}
