#include "program/Log.EntryPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

// Takes count blocks of size on a thread of its own, each filled with its own pattern.
std::vector<void*> TakeOnThread(size_t count, size_t size) {
    std::vector<void*> blocks;
    std::thread([&] {
        for (size_t i = 0; i < count; ++i) {
            blocks.push_back(LogEntryPool::Take(size));
            std::memset(blocks.back(), static_cast<int>(i & 0xff), size);
        }
    }).join();
    return blocks;
}

} // namespace

TEST(LogEntryPool, BlocksGivenBackOnAnotherThreadServeTheNextTakes) {
    // One thread takes, another gives back, a third (which takes the first one's pool over, since
    // that thread has ended) takes again: the blocks come round, each size from its own.
    const size_t sizes[] = {1, 100, 500, 2000, LogEntryPool::LARGEST_POOLED + 1, 100000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        auto first = TakeOnThread(64, size);
        for (void* block : first)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
        std::thread([&] {
            for (void* block : first)
                LogEntryPool::Release(block);
        }).join();
        auto second = TakeOnThread(64, size);
        std::set<void*> before(first.begin(), first.end());
        size_t again = 0;
        for (void* block : second)
            again += before.count(block);
        if (size <= LogEntryPool::LARGEST_POOLED) {
            EXPECT_EQ(again, second.size());
        }
        for (void* block : second)
            LogEntryPool::Release(block);
    }
}

TEST(LogEntryPool, SendersAndAWriterAtOnceKeepEveryBlockIntact) {
    // Four senders take blocks and fill them; one writer checks each and gives it back while the
    // senders go on taking.
    constexpr int SENDERS = 4;
    constexpr int PER_SENDER = 20000;
    struct TItem {
        unsigned char* Block;
        size_t Size;
        unsigned char Fill;
    };
    std::vector<std::vector<TItem>> handed(SENDERS);
    std::atomic<size_t> ready[SENDERS] = {};
    for (auto& list : handed)
        list.resize(PER_SENDER);
    std::vector<std::thread> senders;
    for (int s = 0; s < SENDERS; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < PER_SENDER; ++i) {
                const size_t size = 1 + static_cast<size_t>(i * 37 + s) % 3000;
                auto* block = static_cast<unsigned char*>(LogEntryPool::Take(size));
                const auto fill = static_cast<unsigned char>(i * 7 + s);
                std::memset(block, fill, size);
                handed[s][i] = {block, size, fill};
                ready[s].store(i + 1, std::memory_order_release);
            }
        });
    size_t bad = 0;
    size_t done[SENDERS] = {};
    for (size_t left = SENDERS * PER_SENDER; left > 0;)
        for (int s = 0; s < SENDERS; ++s)
            for (size_t upTo = ready[s].load(std::memory_order_acquire); done[s] < upTo; ++done[s], --left) {
                const TItem& item = handed[s][done[s]];
                for (size_t i = 0; i < item.Size; ++i)
                    bad += item.Block[i] != item.Fill;
                LogEntryPool::Release(item.Block);
            }
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(bad, 0u);
}

TEST(LogEntryPool, ABurstBeyondWhatIsKeptComesBackIntact) {
    // More blocks out at once than a pool keeps: when they come back, the extra ones go to the
    // allocator (under the sanitizers, a block freed twice or lost shows here) and no block is
    // handed out twice.
    const size_t count = LogEntryPool::KEPT_PER_SIZE + 300;
    for (int round = 0; round < 3; ++round) {
        auto blocks = TakeOnThread(count, 100);
        EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), count);
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[99], static_cast<unsigned char>(i & 0xff));
        for (void* block : blocks)
            LogEntryPool::Release(block);
    }
}
