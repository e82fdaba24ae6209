/*
 * Fills a file cache with far more files than its limits allow and checks that entries, bytes,
 * folder watches and open descriptors stay bounded. Each name is opened through the web folder,
 * and the resulting descriptor and stat data are offered to the cache.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/http/Http.FileCache.h"
#include "platform/http/Http.WebFolder.h"

namespace fs = std::filesystem;

namespace {

// The descriptors of the process open on files under folder.
size_t OpenFilesUnder(const std::string& folder) {
    // Each entry of /proc/self/fd is a link to the open file, and rfind from position 0 is a plain
    // prefix test. A link that can't be read yields an empty path and isn't counted.
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string().rfind(folder, 0) == 0) ++count;
    }
    return count;
}

} // namespace

TEST(FileCache, BoundsHoldUnderAHundredThousandDistinctNames) {
    char temp[] = "/tmp/bds-file-cache-XXXXXX";
    ASSERT_NE(::mkdtemp(temp), nullptr);
    const std::string root = std::string(temp) + "/www";
    constexpr int FOLDERS = 100, FILES = 1000;
    const std::string content(300, 'x');
    for (int f = 0; f < FOLDERS; ++f) {
        const std::string folder = root + "/d" + std::to_string(f);
        fs::create_directories(folder);
        for (int i = 0; i < FILES; ++i)
            std::ofstream(folder + "/f" + std::to_string(i) + ".txt", std::ios::binary) << content;
    }
    TWebFolder folder(root);
    TFileCache::TLimits limits;
    // 200 KiB has room for only 682 contents of 300 bytes, fewer than the 1000 entries allowed.
    limits.MaxEntries = 1000;
    limits.MaxBytes = 200 * 1024;
    TFileCache cache(folder, limits);
    std::string last;
    for (int i = 0; i < FILES; ++i)
        for (int f = 0; f < FOLDERS; ++f) {
            last = "d" + std::to_string(f) + "/f" + std::to_string(i) + ".txt";
            auto found = folder.Open(last);
            ASSERT_EQ(found.Status, TWebFolder::TStatus::Found) << last;
            // A descriptor the cache turns down still belongs to the caller, who closes it.
            if (!cache.Add(last, found.Fd, found.Stat)) ::close(found.Fd);
            // Checked at every 10,000th file and throughout the last round, 110 times in all.
            if ((i * FOLDERS + f) % 10'000 == 0 || i == FILES - 1) {
                ASSERT_LE(cache.Entries(), limits.MaxEntries) << last;
                ASSERT_LE(cache.Bytes(), limits.MaxBytes) << last;
                ASSERT_LE(cache.Watches(), static_cast<size_t>(FOLDERS + 1)) << last;
            }
        }
    EXPECT_GT(cache.Entries(), 0u);
    EXPECT_LE(OpenFilesUnder(temp), limits.MaxEntries + 1); // the entries' and the folder's own
    EXPECT_NE(cache.Find(last), nullptr);
    EXPECT_EQ(cache.Find("d0/f0.txt"), nullptr); // long evicted
    fs::remove_all(temp);
}
