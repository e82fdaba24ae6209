#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/Os.Paths.h"
#include "support/OwnFolder.h"

TEST(OsPaths, ChangeFileExtReplacesOnlyTheFileNamesExtension) {
    struct Case {
        std::string path, out;
    } cases[] = {
        {"/opt/bds/brenmoorDataServer", "/opt/bds/brenmoorDataServer.ini"},
        {"/opt/bds/brenmoorDataServer.exe", "/opt/bds/brenmoorDataServer.ini"},
        {"/opt/bds/a.b.c", "/opt/bds/a.b.ini"},
        {"/opt/v1.2/server", "/opt/v1.2/server.ini"}, // a dot in a folder name is no extension
        {"server", "server.ini"},
        {"/opt/bds/server.", "/opt/bds/server.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChangeFileExt(c.path, ".ini"), c.out) << c.path;
    EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(ExtractFilePath("c.txt"), "");
}

TEST(OsPaths, ExecutablePathIsThisTest) {
    std::string exe = GetExecutablePath();
    EXPECT_EQ(exe.front(), '/');
    EXPECT_TRUE(FileExists(exe));
    EXPECT_EQ(GetExecutableDir(), ExtractFilePath(exe));
    EXPECT_TRUE(DirectoryExists(GetExecutableDir()));
    EXPECT_FALSE(FileExists(GetExecutableDir()));
}

// A rebuild replaces the program's file while it runs; the settings file, the configuration and the
// logs stay where they were found at start-up.
TEST(OsPaths, ExecutablePathOutlivesTheReplacedFile) {
    if (!RunInOwnFolder()) return;
    const std::string exe = GetExecutablePath();
    ASSERT_EQ(::unlink(exe.c_str()), 0);
    EXPECT_EQ(GetExecutablePath(), exe);
    EXPECT_EQ(ChangeFileExt(GetExecutablePath(), ".ini"), ChangeFileExt(exe, ".ini"));
}
