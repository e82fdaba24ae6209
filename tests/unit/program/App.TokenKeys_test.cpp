/*
 * Tests for the folder of token signing keys: writing, reading, pruning and loading it as a key
 * set. Each test works in a temporary folder of its own that is deleted at the end. The current
 * time is passed in as a number, so the retirement of a key is checked to the exact unit without
 * waiting.
 */
#include "program/App.TokenKeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/os/Os.Exception.h"

namespace {

namespace fs = std::filesystem;
constexpr int64_t NOW = 1'800'000'000, AHEAD = 900, RETAIN = 3600;

struct TFolder {
    fs::path Path = [] {
        // mkdtemp overwrites the X characters in place, so it needs a string that it may change.
        std::string pattern = (fs::temp_directory_path() / "bds-keys-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return fs::path(pattern);
    }();
    ~TFolder() {
        // With an error code remove_all reports a failed delete without throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    // The keys subfolder is only named here, not made. WriteTokenKey has to create it, and the
    // refusal test starts without it.
    TTokenKeyPolicy Policy() const { return {"EdDSA", (Path / "keys").string(), AHEAD, RETAIN}; }
};

TEST(TokenKeys, TheFolderKeepsEachKeyWithItsDatesAndPrunesOnlyRetiredOnes) {
    TFolder folder;
    const auto first = WriteTokenKey(folder.Policy(), NOW, NOW);
    const auto next = WriteTokenKey(folder.Policy(), NOW + 10, NOW + 10 + AHEAD);
    struct stat info {};
    ASSERT_EQ(::stat(first.Path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.Policy().Folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(first.Path).filename(), first.Key.Key->Kid() + ".pem");

    // A PEM without dates (made by another tool) counts from its modification time.
    const std::string plain = folder.Policy().Folder + "/plain.pem";
    std::ofstream(plain) << TJwtSigningKey::Generate(JWT_ALG_ES256)->PrivatePem();
    const auto keys = ReadTokenKeyFolder(folder.Policy().Folder);
    ASSERT_EQ(keys.size(), 3u);
    for (const auto& key : keys) {
        SCOPED_TRACE(key.Path);
        if (key.Path == plain) {
            EXPECT_EQ(key.Key.Published, key.Key.SignsFrom);
            // The file's time comes from the real clock and not from NOW, so only a loose lower
            // bound can be checked.
            EXPECT_GT(key.Key.Published, NOW - 1'000'000'000);
        } else {
            // Keys are matched by path, so the order in which the folder is read does not matter.
            const auto& made = key.Path == first.Path ? first : next;
            EXPECT_EQ(key.Key.Key->Kid(), made.Key.Key->Kid());
            EXPECT_EQ(key.Key.Published, made.Key.Published);
            EXPECT_EQ(key.Key.SignsFrom, made.Key.SignsFrom);
        }
    }
    // Taken away so that the pruning and the count below concern only the two written keys.
    fs::remove(plain);

    // The first key retires RETAIN after the next one starts signing, not before.
    EXPECT_TRUE(PruneTokenKeyFolder(folder.Policy(), NOW + 10 + AHEAD + RETAIN - 1).empty());
    // The next key signs from NOW + 910, so the first retires at NOW + 4510: one unit earlier
    // nothing is pruned, and at that moment it goes.
    EXPECT_EQ(PruneTokenKeyFolder(folder.Policy(), NOW + 10 + AHEAD + RETAIN),
              std::vector<std::string>{first.Key.Key->Kid()});
    EXPECT_FALSE(fs::exists(first.Path));
    EXPECT_EQ(LoadTokenKeySet(folder.Policy())->Count(NOW + 10 + AHEAD + RETAIN), 1u);
}

TEST(TokenKeys, AFolderWithoutAUsableKeyIsRefusedNamingWhatIsWrong) {
    TFolder folder;
    // Answers the message of the refusal, or empty text if the folder loads, which then fails the
    // search for the expected words.
    auto refusal = [&] {
        try {
            LoadTokenKeySet(folder.Policy());
            return std::string();
        } catch (const Exception& e) {
            return std::string(e.what());
        }
    };
    EXPECT_NE(refusal().find("cannot be read"), std::string::npos) << refusal();
    fs::create_directories(folder.Policy().Folder);
    EXPECT_NE(refusal().find("holds no key"), std::string::npos) << refusal();
    std::ofstream(folder.Policy().Folder + "/broken.pem") << "not a key";
    EXPECT_NE(refusal().find("broken.pem cannot be used"), std::string::npos) << refusal();
    EXPECT_NE(TokenAlgorithmProblem({"RS256", "", 0, 0}), "");
    EXPECT_EQ(TokenAlgorithmProblem({"ES256", "", 0, 0}), "");
}

} // namespace
