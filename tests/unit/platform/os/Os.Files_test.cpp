#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Files.h"

class OsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        FDir = std::filesystem::temp_directory_path() / ("bds-os-files-" + std::to_string(getpid()));
        // Process ids are reused, so an aborted earlier run may have left a folder of this name.
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override {
        // One test takes away write permission on the folder; without restoring it, the files
        // inside could not be deleted.
        std::filesystem::permissions(FDir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(FDir);
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        stat(path.c_str(), &st);
        // Drops the file type and keeps the permission bits with set-uid, set-gid and sticky. If
        // stat fails, the zeroed struct gives 0.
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
    // The length 9 is needed because the literal would otherwise end at its NUL byte. Without the
    // Exactly policy an existing file keeps its mode, so 0640 stays and 0666 is not applied.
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

TEST_F(OsFiles, AtomicWriteFollowsASymbolicLink) {
    std::string target = (FDir / "real.ini").string(), link = (FDir / "link.ini").string();
    WriteFileAtomic(target, "old", 0644);
    std::filesystem::create_symlink(target, link);
    // Renaming a new file onto the link's own path would replace the link, so the write has to go
    // to the file it points to.
    WriteFileAtomic(link, "new", 0644);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(target), "new");
}

// A new file appears whole with exactly its mode, or not at all; whatever is at the path already (a
// file, a dangling link) stays as it is, and no temporary file is left either way.
TEST_F(OsFiles, CreateFileAtomicNeverReplacesAnything) {
    const std::string path = (FDir / "new.json").string(), dangling = (FDir / "dangling.json").string();
    const mode_t saved = ::umask(0077);
    EXPECT_TRUE(CreateFileAtomic(path, "first", 0640));
    ::umask(saved);
    EXPECT_EQ(ReadFileBytes(path), "first");
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_FALSE(CreateFileAtomic(path, "second", 0600));
    EXPECT_EQ(ReadFileBytes(path), "first");
    std::filesystem::create_symlink(FDir / "nowhere", dangling);
    EXPECT_FALSE(CreateFileAtomic(dangling, "third", 0600));
    EXPECT_FALSE(std::filesystem::exists(FDir / "nowhere"));
    EXPECT_THROW(CreateFileAtomic((FDir / "no" / "such.json").string(), "x", 0600), EInOutError);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FDir), {}), 2);
}

TEST_F(OsFiles, FailuresRaiseAndLeaveTheOldFile) {
    std::string path = (FDir / "keep.ini").string();
    WriteFileAtomic(path, "kept", 0644);
    EXPECT_THROW(ReadFileBytes((FDir / "missing").string()), EInOutError);
    if (geteuid() != 0) { // root may write into a read-only folder
        // Read and search permission remain, so the old file can still be read while no new file
        // can be created beside it.
        std::filesystem::permissions(FDir,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_THROW(WriteFileAtomic(path, "lost", 0644), EInOutError);
        EXPECT_EQ(ReadFileBytes(path), "kept");
    }
    EXPECT_THROW(WriteFileAtomic((FDir / "no" / "such" / "x").string(), "x", 0644), EInOutError);
}

TEST_F(OsFiles, StaleTemporaryFilesOfAnAtomicWriteAreRemovedAndNothingElse) {
    namespace fs = std::filesystem;
    const std::string path = (FDir / "app.ini").string();
    WriteFileAtomic(path, "settings", 0644);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    struct Case {
        std::string name;
        bool stale;   // changed five minutes ago, else just now
        bool removed; // what the clean-up should do with it
    };
    const Case cases[] = {
        {".app.ini.Ab3xYz", true, true},    {".app.ini.000000", true, true},
        {".app.ini.Ab3xYz", false, false}, // a write in progress
        {".app.ini.Ab3xY", true, false},    {".app.ini.Ab3xYz1", true, false},
        {".app.ini.Ab-xYz", true, false},   {"app.ini.Ab3xYz", true, false},
        {".other.ini.Ab3xYz", true, false}, {".app.ini.bak", true, false},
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
        fs::remove(file);
    }
    // A folder or a link of that name is not a file the writer left.
    fs::create_directory(FDir / ".app.ini.dir123");
    fs::create_symlink(path, FDir / ".app.ini.lnk123");
    fs::last_write_time(FDir / ".app.ini.dir123", old);
    EXPECT_EQ(RemoveStaleAtomicWriteFiles(path, std::chrono::seconds(60)), 0u);
    EXPECT_EQ(ReadFileBytes(path), "settings");
}
