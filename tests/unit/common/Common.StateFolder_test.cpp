#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/Common.StateFolder.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Paths.h"

namespace {

namespace fs = std::filesystem;

TEST(StateFolder, TheCommandLineWinsThenTheFirstEntryOfStateDirectoryThenNone) {
    const fs::path temp = fs::temp_directory_path();
    const std::string list = temp.string() + ":/nowhere";
    const std::string cwd = fs::current_path().string();
    const struct {
        std::string commandLine;
        const char* environment;
        std::string chosen;
    } cases[] = {
        {"", nullptr, ""},
        {"", "", ""},
        {temp.string() + "/", "/nowhere", temp.string()},
        {"", list.c_str(), temp.string()},
        {".", nullptr, cwd},
        {"/", nullptr, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine + " | " + (c.environment ? c.environment : "(unset)"));
        EXPECT_EQ(ChooseStateFolder(c.commandLine, c.environment), c.chosen);
    }
    EXPECT_THROW(ChooseStateFolder("/nowhere/at/all", nullptr), Exception);
    EXPECT_THROW(ChooseStateFolder("", "/nowhere/at/all:/tmp"), Exception);
}

TEST(StateFolder, RelativePathsGoUnderTheStateFolderOnlyWhenThereIsOne) {
    SetStateFolder("");
    EXPECT_FALSE(HasStateFolder());
    EXPECT_EQ(StateFolder(), GetExecutableDir());
    EXPECT_EQ(ResolveStatePath("static"), "static");

    SetStateFolder("/var/lib/x");
    EXPECT_TRUE(HasStateFolder());
    EXPECT_EQ(StateFolder(), "/var/lib/x/");
    EXPECT_EQ(ResolveStatePath("static"), "/var/lib/x/static");
    EXPECT_EQ(ResolveStatePath("a/b"), "/var/lib/x/a/b");
    EXPECT_EQ(ResolveStatePath("/srv/web"), "/srv/web");
    EXPECT_EQ(ResolveStatePath(""), "");
    SetStateFolder("");
}

} // namespace
