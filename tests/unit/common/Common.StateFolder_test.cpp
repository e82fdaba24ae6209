/*
 * Tests which folder is chosen for a program's state and how relative paths are then resolved
 * against it. ChooseStateFolder gets its candidates as arguments and returns the choice, with an
 * empty string for none, so its tests need only real folders and settings files on disk.
 * SetStateFolder instead changes state of the whole process, which HasStateFolder, StateFolder and
 * ResolveStatePath read afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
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
    // A null environment stands for an unset variable, and an empty one gives the same result. If
    // the temporary folder is /tmp, "/tmp/" comes back as "/tmp", but "/" keeps its slash; "."
    // becomes the absolute working directory.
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
    // A named folder that does not exist throws rather than falling through to the next choice.
    // The second list fails on its first entry although /tmp follows it.
    EXPECT_THROW(ChooseStateFolder("/nowhere/at/all", nullptr), Exception);
    EXPECT_THROW(ChooseStateFolder("", "/nowhere/at/all:/tmp"), Exception);
}

// The installed service's folder (a temporary one here) counts only where nothing else names a
// folder, no settings file lies beside the executable, and it holds a settings file.
TEST(StateFolder, TheInstalledFolderIsTheLastChoiceAndOnlyWithASettingsFile) {
    const fs::path installed = fs::temp_directory_path() / ("bds-installed-" + std::to_string(getpid()));
    const fs::path other = fs::temp_directory_path();
    fs::create_directories(installed);
    // The settings file is named after the running executable, so a test binary called tests looks
    // for tests.ini.
    const std::string name = ExtractFileName(ChangeFileExt(GetExecutablePath(), ".ini"));
    EXPECT_EQ(ChooseStateFolder("", nullptr, installed.string()), ""); // no settings file there

    std::ofstream(installed / name) << "[Database]\n";
    EXPECT_EQ(ChooseStateFolder("", nullptr, installed.string()), installed.string());
    EXPECT_EQ(ChooseStateFolder("", nullptr), ""); // not asked for
    EXPECT_EQ(ChooseStateFolder("", "", installed.string()), installed.string());
    EXPECT_EQ(ChooseStateFolder(other.string(), nullptr, installed.string()), other.string());
    EXPECT_EQ(ChooseStateFolder("", other.c_str(), installed.string()), other.string());
    {
        // A settings file beside the executable keeps it there.
        const std::string beside = GetExecutableDir() + name;
        // Stops before the next lines could overwrite, and then delete, a settings file that was
        // already there.
        ASSERT_FALSE(FileExists(beside));
        std::ofstream(beside) << "[Database]\n";
        EXPECT_EQ(ChooseStateFolder("", nullptr, installed.string()), "");
        fs::remove(beside);
    }
    fs::remove_all(installed);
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
    // An empty path stays empty and does not turn into the folder itself.
    EXPECT_EQ(ResolveStatePath(""), "");
    // Clears the process-wide folder so that later tests in the same process start without one.
    SetStateFolder("");
}

} // namespace
