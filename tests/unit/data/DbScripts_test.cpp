#include "support/TestDatabase.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

// Runs scripts/add-user with these arguments, no shell in between; answers its exit status.
int AddUser(const std::vector<std::string>& args) {
    const auto script = std::filesystem::path(__FILE__).parent_path() / "../../../scripts/add-user";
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

} // namespace
