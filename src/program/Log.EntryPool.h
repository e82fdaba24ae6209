#pragma once

#include <cstddef>

// Memory for the entries of the log queues, kept per sending thread. A sender takes a block from
// its own thread's pool, and the writer that is done with the entry gives the block back to that
// pool, from its own thread, with one compare-and-swap. So a log line costs neither a malloc on the
// sender's thread nor a free on the writer's: with the C library's allocator, memory made on one
// thread and freed on another misses both threads' caches and takes the sender's arena lock.
//
// Blocks up to LARGEST_POOLED bytes are pooled, larger ones come from the allocator. A pool that
// made more than KEPT_PER_SIZE blocks of one size in a burst gives the extra ones to the allocator
// as they come back. A thread's pool outlives the thread (the writer may still hold its blocks):
// it is handed to the next thread that sends its first line.
namespace LogEntryPool {

constexpr size_t LARGEST_POOLED = 2048;
constexpr size_t KEPT_PER_SIZE = 4096;

// A block of at least size bytes, aligned for any object.
void* Take(size_t size);
// Gives a block from Take back, from any thread.
void Release(void* block);

} // namespace LogEntryPool
