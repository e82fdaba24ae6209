#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/os/Os.Random.h"

TEST(OsRandom, BytesAndUuids) {
    EXPECT_EQ(RandomBytes(0), "");
    EXPECT_EQ(RandomBytes(32).size(), 32u);
    EXPECT_NE(RandomBytes(32), RandomBytes(32));
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // 1000 ids span several blocks drawn ahead.
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = NewUuidV4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// Each thread draws a block of its own.
TEST(OsRandom, UuidsDifferAcrossThreads) {
    std::vector<std::string> ids(8 * 300);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t)
        threads.emplace_back([&ids, t] {
            for (size_t i = 0; i < 300; ++i)
                ids[t * 300 + i] = NewUuidV4();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

// Identifiers are drawn ahead a block at a time: a forked child must not hand out the ones its
// parent is about to.
TEST(OsRandom, ForkedChildMakesOtherUuids) {
    NewUuidV4(); // the parent holds a block drawn ahead
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string ids;
        for (int i = 0; i < 8; ++i)
            ids += NewUuidV4();
        const bool written = ::write(fds[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string child;
    char buffer[512];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        child.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(child.size(), 8u * 36);
    std::set<std::string> parent;
    for (int i = 0; i < 8; ++i)
        parent.insert(NewUuidV4());
    for (size_t i = 0; i < child.size(); i += 36)
        EXPECT_FALSE(parent.count(child.substr(i, 36))) << child.substr(i, 36);
}
