#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/os/Os.Random.h"

namespace {

const std::regex UUID_FORM("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

} // namespace

TEST(OsRandom, BytesAndUuids) {
    EXPECT_EQ(RandomBytes(0), "");
    EXPECT_EQ(RandomBytes(32).size(), 32u);
    EXPECT_NE(RandomBytes(32), RandomBytes(32));
    // The buffered generator's 1000 ids span several refills of its buffer.
    const struct {
        const char* name;
        std::string (*make)();
        int count;
    } generators[] = {{"NewUuidV4", NewUuidV4, 100}, {"NewBufferedUuidV4", NewBufferedUuidV4, 1000}};
    for (const auto& g : generators) {
        SCOPED_TRACE(g.name);
        std::set<std::string> seen;
        for (int i = 0; i < g.count; ++i) {
            std::string id = g.make();
            EXPECT_TRUE(std::regex_match(id, UUID_FORM)) << id;
            seen.insert(id);
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(g.count));
    }
}

// Each thread has bytes of its own, and a forked child never hands out an id its parent will.
TEST(OsRandom, BufferedIdsDifferAcrossThreadsAndForks) {
    std::vector<std::string> ids(8 * 300);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t)
        threads.emplace_back([&ids, t] {
            for (size_t i = 0; i < 300; ++i)
                ids[t * 300 + i] = NewBufferedUuidV4();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

    NewBufferedUuidV4(); // this thread's buffer holds bytes when it forks
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string id = NewBufferedUuidV4();
        const bool written = ::write(pipeFds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    const std::string parentId = NewBufferedUuidV4();
    char childId[36] = {};
    EXPECT_EQ(::read(pipeFds[0], childId, sizeof childId), 36);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::regex_match(std::string(childId, 36), UUID_FORM));
    EXPECT_NE(std::string(childId, 36), parentId);
}
