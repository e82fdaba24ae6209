#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/Os.Resources.h"

namespace {

namespace fs = std::filesystem;

// A cgroup v2 hierarchy in a folder of its own: root/a/b, with the files each case writes.
class OsResources : public ::testing::Test {
protected:
    void SetUp() override {
        FRoot = fs::temp_directory_path() / ("bds-cgroup-" + std::to_string(::getpid()));
        fs::remove_all(FRoot);
        fs::create_directories(FRoot / "a" / "b");
    }
    void TearDown() override { fs::remove_all(FRoot); }
    void Write(const fs::path& relative, const std::string& text) { std::ofstream(FRoot / relative) << text; }
    std::string Root() const { return FRoot.string(); }
    fs::path FRoot;
};

TEST_F(OsResources, TheLowestLimitOfTheFolderAndItsParentsCountsAndAQuotaIsRoundedUp) {
    // Nothing written: no limit.
    auto limits = ReadCgroupLimits(Root(), "/a/b");
    EXPECT_FALSE(limits.Cpus);
    EXPECT_FALSE(limits.MemoryBytes);

    // "max" at every level: still none.
    for (const char* folder : {"", "a", "a/b"}) {
        Write(fs::path(folder) / "cpu.max", "max 100000\n");
        Write(fs::path(folder) / "memory.max", "max\n");
    }
    limits = ReadCgroupLimits(Root(), "/a/b");
    EXPECT_FALSE(limits.Cpus);
    EXPECT_FALSE(limits.MemoryBytes);

    // A quota of 1.5 CPUs above, 3 CPUs below: the parent's counts, rounded up to 2; the memory limit
    // of the folder itself.
    Write("a/cpu.max", "150000 100000\n");
    Write("a/b/cpu.max", "300000 100000\n");
    Write("a/b/memory.max", "1073741824\n");
    limits = ReadCgroupLimits(Root(), "/a/b");
    EXPECT_EQ(limits.Cpus, 2u);
    EXPECT_EQ(limits.MemoryBytes, 1073741824u);
    // Seen from the parent, the child's limits do not count.
    limits = ReadCgroupLimits(Root(), "/a/");
    EXPECT_EQ(limits.Cpus, 2u);
    EXPECT_FALSE(limits.MemoryBytes);

    // A quota below one CPU still leaves one; a damaged file is no limit.
    Write("a/cpu.max", "20000 100000\n");
    Write("a/b/memory.max", "lots\n");
    limits = ReadCgroupLimits(Root(), "/a/b");
    EXPECT_EQ(limits.Cpus, 1u);
    EXPECT_FALSE(limits.MemoryBytes);
    Write("a/cpu.max", "100000 0\n");
    EXPECT_EQ(ReadCgroupLimits(Root(), "/a/b").Cpus, 3u);
}

TEST_F(OsResources, TheOwnPathIsTheUnifiedHierarchysLine) {
    EXPECT_EQ(CgroupV2Path("0::/system.slice/bds.service\n"), "/system.slice/bds.service");
    EXPECT_EQ(CgroupV2Path("4:memory:/x\n1:cpu:/\n0::/\n"), "/");
    EXPECT_FALSE(CgroupV2Path("4:memory:/x\n1:cpu:/\n"));
}

TEST(OsResourcesChoice, TheFewestCpusDecideAndAreNamed) {
    struct Case {
        unsigned affinity, online;
        std::optional<unsigned> quota;
        unsigned count;
        std::string source;
    } cases[] = {
        {16, 16, std::nullopt, 16, "the machine's online CPUs"},
        {2, 16, std::nullopt, 2, "the CPU affinity mask"},
        {0, 8, std::nullopt, 8, "the machine's online CPUs"}, // the mask unknown
        {8, 16, 3, 3, "the cgroup CPU quota (cpu.max)"},
        {2, 16, 4, 2, "the CPU affinity mask"},
        {0, 0, std::nullopt, 1, "the machine's online CPUs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.affinity) + " " + std::to_string(c.online));
        const TUsableCpus cpus = UsableCpusOf(c.affinity, c.online, {c.quota, std::nullopt});
        EXPECT_EQ(cpus.Count, c.count);
        EXPECT_EQ(cpus.Source, c.source);
    }
    EXPECT_EQ(UsableMemoryOf(8ull << 30, {std::nullopt, 2ull << 30}), 2ull << 30);
    EXPECT_EQ(UsableMemoryOf(8ull << 30, {std::nullopt, 16ull << 30}), 8ull << 30);
    EXPECT_EQ(UsableMemoryOf(8ull << 30, {}), 8ull << 30);
}

// The mask of the calling thread: pinned to one CPU, it counts one.
TEST(OsResourcesChoice, TheAffinityCountFollowsTheMask) {
    const unsigned all = AffinityCpuCount();
    ASSERT_GE(all, 1u);
    EXPECT_LE(UsableCpus().Count, all);
    unsigned pinned = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<int>(sched_getcpu()), &one);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
        pinned = AffinityCpuCount();
    }).join();
    EXPECT_EQ(pinned, 1u);
}

} // namespace
