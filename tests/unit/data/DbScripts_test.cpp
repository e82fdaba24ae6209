#include "support/TestDatabase.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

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

// Runs one of the scripts/ with these arguments, no shell in between; answers its exit status.
int RunScript(const std::string& name, const std::vector<std::string>& args) {
    const auto script = std::filesystem::path(BDS_SOURCE_DIR) / "scripts" / name;
    std::vector<std::string> all{"bash", script.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
        for (const std::string password : {"first pass", "zweites Paßwort"}) {
            ASSERT_EQ(AddUser({"--settings", settings, name, password}), 0) << name;
            TDbQuery q(&monitor);
            q.SetSQL("SELECT user_password FROM users WHERE user_name = :n");
            q.ParamByName("n").Value = name;
            q.Open();
            ASSERT_EQ(q.RecordCount(), 1u) << name;
            EXPECT_EQ(q.Fields()[0]->AsString(), Sha256Hex(password)) << name;
        }
        TDbQuery del(&monitor);
        del.SetSQL("DELETE FROM users WHERE user_name = :n");
        del.ParamByName("n").Value = name;
        EXPECT_EQ(del.ExecSQL(), 1u);
    }
    EXPECT_NE(AddUser({"--settings", settings, "only-a-name"}), 0);
    std::filesystem::remove(settings);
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

} // namespace
