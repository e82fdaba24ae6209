/*
 * Tests a sign-out queue that is backed by a file, using no database. Add answers a nonzero number
 * that identifies the entry, Taken removes entries by that number, and WaitTaken blocks on one. An
 * empty file name is used where only the behaviour in memory matters.
 */
#include "data/Data.SignOutQueue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/Os.Files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TQueueFolder {
    // The process id keeps concurrent test runs apart, and what an earlier process with the same
    // id left is cleared first.
    TQueueFolder() : Path(fs::temp_directory_path() / ("bds-queue-" + std::to_string(::getpid()))) {
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~TQueueFolder() { fs::remove_all(Path); }
    std::string File() const { return (Path / "pending").string(); }
    fs::path Path;
};

TEST(SignOutQueue, KeepsWhatTheDatabaseHasNotTakenInItsFileAcrossARestart) {
    TQueueFolder folder;
    {
        TSignOutQueue queue(folder.File());
        const uint64_t first = queue.Add({"jti-1", 7, 100, 200, ""});
        const uint64_t second = queue.Add({"", 0, 0, 0, "ab12"});
        ASSERT_NE(first, 0u);
        ASSERT_NE(second, first);
        struct stat info {};
        ASSERT_EQ(::stat(folder.File().c_str(), &info), 0);
        // The mask drops the file type bits, so only owner read and write may remain.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(queue.RefreshPending("ab12"));
        // The first entry carries an empty refresh hash, yet asking for an empty hash must not
        // match it.
        EXPECT_FALSE(queue.RefreshPending(""));
        queue.Taken({first});
    }
    // Another run reads what is left; a line it cannot read is skipped.
    std::ofstream(folder.File(), std::ios::app) << "not a line\nj 1 2 3 bad/word\n";
    TSignOutQueue again(folder.File());
    const auto pending = again.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].second.Jti, "");
    EXPECT_EQ(pending[0].second.RefreshHash, "ab12");
    again.Taken({pending[0].first});
    EXPECT_EQ(ReadFileBytes(folder.File()), "");
}

TEST(SignOutQueue, WaitTakenEndsWhenTakenOrAtTheDeadline) {
    TSignOutQueue queue("");
    const uint64_t number = queue.Add({"j", 1, 1, 2, ""});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.WaitTaken(number, started + 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    std::thread taker([&] {
        std::this_thread::sleep_for(20ms);
        queue.Taken({number});
    });
    // The taker acts after about 20ms, so the 10s deadline is only a ceiling for a wait that is
    // never woken.
    EXPECT_TRUE(queue.WaitTaken(number, std::chrono::steady_clock::now() + 10s));
    taker.join();
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(SignOutQueue, AFullQueueRefusesAndAnUnwritableFileStillQueues) {
    TSignOutQueue full("");
    for (size_t i = 0; i < TSignOutQueue::MAX_PENDING; ++i)
        ASSERT_NE(full.Add({"j" + std::to_string(i), 1, 1, 2, ""}), 0u);
    // Zero is the refusal: MAX_PENDING entries got numbers, the next one gets none.
    EXPECT_EQ(full.Add({"one more", 1, 1, 2, ""}), 0u);

    TSignOutQueue unwritable("/nonexistent-folder/pending");
    EXPECT_NE(unwritable.Add({"j", 1, 1, 2, ""}), 0u);
    EXPECT_EQ(unwritable.Size(), 1u);
}

} // namespace
