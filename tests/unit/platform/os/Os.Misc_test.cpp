/*
 * Checks path, Base64, random and file helpers against fixed expected results, often as a table of
 * cases run through one loop. The path, Base64 and random tests keep no state between them, though
 * one path test deletes the running executable and so needs a guard first. The file tests share a
 * scratch folder that is built before each test and deleted after it. They write through the
 * atomic writer, then read content, mode and folder entries back from disk, so they judge what is
 * really there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "platform/os/Exception.h"
#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Random.h"
#include "support/OwnFolder.h"

// The extension starts at the last dot after the last slash: "a.b.c" becomes "a.b.ini", and
// "server." loses its bare dot before ".ini" is added. With no such dot the new extension is
// appended.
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
    // The folder part keeps its closing slash, so folder plus file name gives the whole path
    // again. A bare file name has an empty folder part.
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
    // An existing folder must not count as a file, so the two existence checks cannot stand in for
    // each other.
    EXPECT_FALSE(FileExists(GetExecutableDir()));
}

// A rebuild replaces the program's file while it runs; the settings file, the configuration and the
// logs stay where they were found at start-up.
TEST(OsPaths, ExecutablePathOutlivesTheReplacedFile) {
    // The rest of this test unlinks the running executable, so it goes on only when RunInOwnFolder
    // returns true.
    if (!RunInOwnFolder()) return;
    const std::string exe = GetExecutablePath();
    ASSERT_EQ(::unlink(exe.c_str()), 0);
    // On Linux the link /proc/self/exe reads with " (deleted)" at its end once the file is gone.
    // The path must stay as first reported, or the names derived from it would change too.
    EXPECT_EQ(GetExecutablePath(), exe);
    EXPECT_EQ(ChangeFileExt(GetExecutablePath(), ".ini"), ChangeFileExt(exe, ".ini"));
}

TEST(OsBase64, RoundTripsAndRejectsNonCanonicalText) {
    struct Case {
        std::string data, text;
    } cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"\xFB\xFF\xBF", "-_-_"},
        {"{\"alg\":\"HS256\",\"typ\":\"JWT\"}", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"},
    };
    for (const auto& c : cases) {
        // The encoder writes no "=" padding, so one byte gives two characters and two bytes give
        // three.
        EXPECT_EQ(Base64UrlEncode(c.data), c.text);
        EXPECT_EQ(Base64UrlDecode(c.text), c.data) << c.text;
    }
    // Each text breaks one canonical rule: padding, a lone character with only 6 bits, "+" or "/"
    // from the standard alphabet, a space, or leftover bits that are not zero. "Zg" and "Zh" both
    // begin with the bits of "f", but "h" is 33, binary 100001, and leaves 0001 over where "g"
    // leaves 0000.
    for (std::string bad : {"Zg==", "Z", "Zm9v+", "Zm9v/", "Zm 9", "Zh"})
        EXPECT_FALSE(Base64UrlDecode(bad).has_value()) << bad;
}

TEST(OsRandom, BytesAndUuids) {
    EXPECT_EQ(RandomBytes(0), "");
    EXPECT_EQ(RandomBytes(32).size(), 32u);
    EXPECT_NE(RandomBytes(32), RandomBytes(32));
    // The fixed 4 is the version digit, and 8, 9, a or b carries the variant bits of a random
    // UUID. Letters must be lower case.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = NewUuidV4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

class OsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. A leftover folder of an earlier process with the same id is removed first.
        FDir = std::filesystem::temp_directory_path() / ("bds-os-files-" + std::to_string(getpid()));
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override {
        // A test may have taken away the write permission, and without it the entries in the
        // folder could not be deleted.
        std::filesystem::permissions(FDir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(FDir);
    }
    // The mask drops the file type and keeps the permission bits. The zeroed struct makes a failed
    // stat read as mode 0.
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    std::filesystem::path FDir;
};

TEST_F(OsFiles, AtomicWriteReplacesContentAndKeepsOrSetsTheMode) {
    std::string path = (FDir / "a.ini").string();
    WriteFileAtomic(path, "one", 0600, TFileModePolicy::Exactly);
    EXPECT_EQ(ReadFileBytes(path), "one");
    EXPECT_EQ(Mode(path), 0600u);

    chmod(path.c_str(), 0640);
    // Without the Exactly policy the mode of an existing file wins, so 0640 stays although 0666 is
    // passed. The length 9 is given because a plain literal would end at the zero byte.
    WriteFileAtomic(path, std::string("two\0bytes", 9), 0666);
    EXPECT_EQ(ReadFileBytes(path), std::string("two\0bytes", 9));
    EXPECT_EQ(Mode(path), 0640u);

    WriteFileAtomic(path, "three", 0600, TFileModePolicy::Exactly);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_TRUE(CreateDir((FDir / "logs").string()));
    EXPECT_TRUE(CreateDir((FDir / "logs").string()));     // already there
    EXPECT_FALSE(CreateDir((FDir / "a" / "b").string())); // one level only
    std::filesystem::remove(FDir / "logs");
    // Only the target is left in the folder: no temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FDir), {}), 1);
}

// The writer must replace the file behind the link. Replacing the link itself would leave "old" in
// the target.
TEST_F(OsFiles, AtomicWriteFollowsASymbolicLink) {
    std::string target = (FDir / "real.ini").string(), link = (FDir / "link.ini").string();
    WriteFileAtomic(target, "old", 0644);
    std::filesystem::create_symlink(target, link);
    WriteFileAtomic(link, "new", 0644);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(target), "new");
}

TEST_F(OsFiles, FailuresRaiseAndLeaveTheOldFile) {
    std::string path = (FDir / "keep.ini").string();
    WriteFileAtomic(path, "kept", 0644);
    EXPECT_THROW(ReadFileBytes((FDir / "missing").string()), EInOutError);
    if (geteuid() != 0) { // root may write into a read-only folder
        std::filesystem::permissions(FDir,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        // The write fails because a new entry cannot be made in a folder without write permission,
        // and the old content must survive that.
        EXPECT_THROW(WriteFileAtomic(path, "lost", 0644), EInOutError);
        EXPECT_EQ(ReadFileBytes(path), "kept");
    }
    EXPECT_THROW(WriteFileAtomic((FDir / "no" / "such" / "x").string(), "x", 0644), EInOutError);
}

TEST_F(OsFiles, StaleTemporaryFilesOfAnAtomicWriteAreRemovedAndNothingElse) {
    namespace fs = std::filesystem;
    const std::string path = (FDir / "app.ini").string();
    WriteFileAtomic(path, "settings", 0644);
    // Five minutes is well beyond the 60 seconds passed to the clean-up below.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    struct Case {
        std::string name;
        bool stale;   // changed five minutes ago, else just now
        bool removed; // what the clean-up should do with it
    };
    // A name qualifies when it is a dot, the target's file name, another dot and exactly six
    // letters or digits. The rows miss this by one character less or more, a "-", no leading dot,
    // or another target.
    const Case cases[] = {
        {".app.ini.Ab3xYz", true, true},
        {".app.ini.000000", true, true},
        {".app.ini.Ab3xYz", false, false}, // a write in progress
        {".app.ini.Ab3xY", true, false},
        {".app.ini.Ab3xYz1", true, false},
        {".app.ini.Ab-xYz", true, false},
        {"app.ini.Ab3xYz", true, false},
        {".other.ini.Ab3xYz", true, false},
        {".app.ini.bak", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.stale ? " (stale)" : " (fresh)"));
        const fs::path file = FDir / c.name;
        std::ofstream(file) << "partial";
        // A fresh file is held open, as a writer that is still writing holds it.
        std::ofstream holder;
        if (c.stale)
            fs::last_write_time(file, old);
        else
            holder.open(file, std::ios::app);
        EXPECT_EQ(RemoveStaleAtomicWriteFiles(path, std::chrono::seconds(60)), c.removed ? 1u : 0u);
        EXPECT_EQ(fs::exists(file), !c.removed);
        // The file goes before the next case, so the returned count is about one candidate at a
        // time.
        fs::remove(file);
    }
    // A folder or a link of that name is not a file the writer left.
    fs::create_directory(FDir / ".app.ini.dir123");
    // Both names end in six letters or digits and so fit the pattern; what must spare them is
    // their type. The link points at the settings file, which is read again at the end.
    fs::create_symlink(path, FDir / ".app.ini.lnk123");
    fs::last_write_time(FDir / ".app.ini.dir123", old);
    EXPECT_EQ(RemoveStaleAtomicWriteFiles(path, std::chrono::seconds(60)), 0u);
    EXPECT_EQ(ReadFileBytes(path), "settings");
}
