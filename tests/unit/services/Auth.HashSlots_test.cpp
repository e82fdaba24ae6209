#include "services/Auth.HashSlots.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr size_t MIB = size_t(1) << 20;

TEST(HashSlots, TheBudgetDecidesTheSlotsBetweenOneAndTheCpus) {
    struct Case {
        uint64_t budget;
        unsigned cpus, slots;
    } cases[] = {
        {0, 8, 1},          // nothing fits: still one
        {18 * MIB, 8, 1},   // less than one block
        {38 * MIB, 8, 2},   // two blocks exactly
        {56 * MIB, 8, 2},   // not quite three
        {1024 * MIB, 4, 4}, // the CPUs bound it
        {1024 * MIB, 0, 1}, // no CPU known: one
        {100000 * MIB, 64, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.budget / MIB) + " MiB, " + std::to_string(c.cpus) + " CPUs");
        const THashSlotPlan plan = PlanHashSlots(c.budget, 19 * MIB, c.cpus);
        EXPECT_EQ(plan.Slots, c.slots);
        EXPECT_EQ(plan.QueueBound, 64u * c.slots);
    }
    EXPECT_EQ(DefaultHashBudgetBytes(2048 * MIB), 512 * MIB);       // a quarter
    EXPECT_EQ(DefaultHashBudgetBytes(64 * 1024 * MIB), 1024 * MIB); // at most 1 GiB
}

// One slot, one place in the queue: a second caller waits and gets the slot handed over when the
// first is done; a third meanwhile is refused at once; a caller who waits past the wait is refused.
TEST(HashSlots, TheQueueIsBoundedAndItsWaitToo) {
    THashSlots slots(MIB, {1, 1}, 300ms);
    std::optional<THashSlots::TLease> first(slots.Acquire());
    ASSERT_NE(first->Memory(), nullptr);
    first->Memory()[MIB - 1] = 7; // the whole block is there
    EXPECT_EQ(slots.Figures().Running, 1u);

    auto second = std::async(std::launch::async, [&] {
        auto lease = slots.Acquire();
        return lease.Memory();
    });
    while (slots.Figures().Waiting == 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_THROW(slots.Acquire(), EPasswordHashBusy); // the queue is full
    uint8_t* memory = first->Memory();
    first.reset();
    EXPECT_EQ(second.get(), memory); // the same block, handed over

    auto lease = slots.Acquire();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(slots.Acquire(), EPasswordHashBusy);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    const THashSlotFigures figures = slots.Figures();
    EXPECT_EQ(figures.Refused, 2u);
    EXPECT_EQ(figures.Waited, 1u);
    EXPECT_GT(figures.WaitSeconds, 0);
    EXPECT_EQ(figures.Waiting, 0u);
}

// A larger plan serves a waiting caller at once; an idle block is handed back after the idle time,
// and faulted in again for the next caller.
TEST(HashSlots, ALargerPlanServesTheQueueAndIdleBlocksAreHandedBack) {
    THashSlots slots(4 * MIB, {1, 4}, 10s);
    auto held = slots.Acquire();
    auto waiting = std::async(std::launch::async, [&] { return slots.Acquire().Memory(); });
    while (slots.Figures().Waiting == 0)
        std::this_thread::sleep_for(1ms);
    slots.Configure({2, 8}, 10s);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_NE(waiting.get(), held.Memory());
    EXPECT_EQ(slots.Figures().Slots, 2u);
    EXPECT_EQ(slots.Figures().ResidentBlocks, 2u);

    const auto released = std::chrono::steady_clock::now();
    while (slots.Figures().ResidentBlocks > 1 && std::chrono::steady_clock::now() - released < 10s)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(slots.Figures().ResidentBlocks, 1u); // the held one stays
    EXPECT_GE(std::chrono::steady_clock::now() - released, THashSlots::IDLE_RELEASE - 100ms);
    auto again = slots.Acquire();
    again.Memory()[4 * MIB - 1] = 1;
    EXPECT_EQ(slots.Figures().ResidentBlocks, 2u);
}

} // namespace
