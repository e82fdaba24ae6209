/*
 * Checks an allocator that serves from a block inside its own object, turns to the heap when that
 * is full, and reuses the block only after everything taken from it was returned.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/http/Http.HeadArena.h"

TEST(HttpHeadArena, TakesFromItsBlockUntilFullAndStartsOverOnceAllIsBack) {
    THttpHeadArena arena;
    const auto* start = reinterpret_cast<const char*>(&arena);
    // The block is part of the arena object, so an address within the object's bounds tells it
    // from heap memory.
    auto inBlock = [&](void* p) {
        return static_cast<const char*>(p) >= start && static_cast<const char*>(p) < start + sizeof arena;
    };
    void* a = arena.Allocate(100, 8);
    void* b = arena.Allocate(100, 8);
    EXPECT_TRUE(inBlock(a));
    EXPECT_TRUE(inBlock(b));
    EXPECT_GE(static_cast<char*>(b) - static_cast<char*>(a), 100);
    void* big = arena.Allocate(THttpHeadArena::SIZE, 8); // does not fit: from the heap
    EXPECT_FALSE(inBlock(big));
    arena.Free(big, 8);
    arena.Free(a, 8);
    void* c = arena.Allocate(100, 8); // b is still taken: nothing starts over
    EXPECT_TRUE(inBlock(c));
    EXPECT_GT(c, b);
    arena.Free(b, 8);
    arena.Free(c, 8);
    EXPECT_EQ(arena.Allocate(1, 1), a) << "everything back: the block starts over";
    // One byte was just taken from an aligned start, so the next free address is odd and has to be
    // rounded up.
    void* aligned = arena.Allocate(16, 16);
    EXPECT_TRUE(inBlock(aligned));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 16, 0u);
}
