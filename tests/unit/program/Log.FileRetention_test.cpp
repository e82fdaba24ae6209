/*
 * Exercises RemoveOldLogFiles against real files in a temporary folder that is made anew for every
 * test. Files are created with chosen modification times, the function is called with a folder, a
 * base name, this run's number and how many runs to keep, and the names left in the folder are
 * compared with the expected set. Ages come from the set times alone, so no test has to wait.
 */
#include "program/Log.FileRetention.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class LogFileRetention : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bds-retention-XXXXXX").string();
        // mkdtemp writes the generated name into the pattern's own buffer, so FDir may be taken
        // from it only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        FDir = pattern;
    }
    void TearDown() override { fs::remove_all(FDir); }

    // A file last written the given seconds after the epoch.
    void Make(const std::string& name, time_t written) {
        // The temporary stream closes at the end of this statement, so no later flush can
        // overwrite the time set below.
        std::ofstream(FDir / name) << "line\r\n";
        const timespec times[2] = {{written, 0}, {written, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (FDir / name).c_str(), times, 0), 0);
    }
    std::set<std::string> Left() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(FDir))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path FDir;
};

TEST_F(LogFileRetention, RemovesTheRunsLastWrittenLongestAgoWithTheirRotatedForms) {
    const std::vector<std::string> runs = {"0001", "0002", "0003", "0004", "12345"};
    struct Case {
        int keep;
        std::set<std::string> kept; // of the runs above
    } cases[] = {
        {0, {"0001", "0002", "0003", "0004", "12345"}},
        {-1, {"0001", "0002", "0003", "0004", "12345"}},
        {1, {}}, // this run's only
        {3, {"0004", "12345"}},
        {9, {"0001", "0002", "0003", "0004", "12345"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        fs::remove_all(FDir);
        fs::create_directory(FDir);
        // One second per file, oldest run first: 0001 gets the offsets 0 to 2, 12345 gets 12 to
        // 14.
        time_t written = 1'700'000'000;
        for (const auto& run : runs) {
            Make("brenmoorServer" + run + ".log.2.gz", written++);
            Make("brenmoorServer" + run + ".log.1", written++);
            Make("brenmoorServer" + run + ".log", written++);
        }
        // Not log files of this base: never touched, whatever their age.
        for (const char* other : {"other0001.log", "brenmoorServer001.log", "brenmoorServer0001.txt",
                                  "brenmoorServer0001.logs", "brenmoorServer.log", "x.ini"})
            Make(other, 1);
        // A folder and a symbolic link stay even though their names match. The link is still
        // listed once its target is removed.
        fs::create_directory(FDir / "brenmoorServer0000.log");
        fs::create_symlink("brenmoorServer0001.log", FDir / "brenmoorServer0005.log");

        std::set<std::string> expected = {"other0001.log",          "brenmoorServer001.log",
                                          "brenmoorServer0001.txt", "brenmoorServer0001.logs",
                                          "brenmoorServer.log",     "x.ini",
                                          "brenmoorServer0000.log", "brenmoorServer0005.log"};
        for (const auto& run : c.kept)
            for (const char* suffix : {".log", ".log.1", ".log.2.gz"})
                expected.insert("brenmoorServer" + run + suffix);
        // Run 6 has no file here yet takes one of the places: keep 3 leaves two older runs, so 3 *
        // (5 - 2) = 9 files go.
        const size_t removed = RemoveOldLogFiles(FDir.string() + "/", "brenmoorServer", 6, c.keep);
        EXPECT_EQ(Left(), expected);
        EXPECT_EQ(removed, 3 * (runs.size() - c.kept.size()));
    }
}

TEST_F(LogFileRetention, TheTimeOrdersTheRunsAndThisRunIsAlwaysKept) {
    // LogFileNum set back by hand: the high numbers are the old runs.
    Make("brenmoorServer0100.log", 1'700'000'000);
    Make("brenmoorServer0101.log", 1'700'000'100);
    Make("brenmoorServer0000.log", 1'700'000'200);
    Make("brenmoorServer0001.log", 1'600'000'000); // this run's, appended to and oldest of all
    // This run takes one of the two places, and the newest other run, 0000, takes the second.
    RemoveOldLogFiles(FDir.string(), "brenmoorServer", 1, 2);
    EXPECT_EQ(Left(), (std::set<std::string>{"brenmoorServer0000.log", "brenmoorServer0001.log"}));
}

} // namespace
