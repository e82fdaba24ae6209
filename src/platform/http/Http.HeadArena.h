#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// Room for the parsed head of a connection's requests, so that the parser does not allocate once per
// header field: allocations are taken one after another from a fixed block, and the block starts
// over once everything taken from it has been given back (a head is parsed, handed on and dropped
// before the next one begins). What does not fit, and anything asked while the block is in use up
// to its end, comes from the heap as usual. One thread at a time uses an arena.
class THttpHeadArena {
public:
    static constexpr size_t SIZE = 2048;

    THttpHeadArena() = default;
    THttpHeadArena(const THttpHeadArena&) = delete;
    THttpHeadArena& operator=(const THttpHeadArena&) = delete;

    void* Allocate(size_t bytes, size_t alignment) {
        const size_t start = (FUsed + alignment - 1) & ~(alignment - 1);
        if (alignment <= alignof(std::max_align_t) && start + bytes <= SIZE) {
            FUsed = start + bytes;
            ++FLive;
            return FBlock + start;
        }
        if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes);
        return ::operator new(bytes, std::align_val_t(alignment));
    }

    void Free(void* pointer, size_t alignment) {
        auto* bytes = static_cast<std::byte*>(pointer);
        if (bytes < FBlock || bytes >= FBlock + SIZE) {
            if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator delete(pointer);
            return ::operator delete(pointer, std::align_val_t(alignment));
        }
        if (--FLive == 0) FUsed = 0;
    }

private:
    alignas(std::max_align_t) std::byte FBlock[SIZE];
    size_t FUsed = 0;
    size_t FLive = 0;
};

// A standard allocator over a THttpHeadArena, for the parser's fields.
template <class T> class THttpHeadAllocator {
public:
    using value_type = T;

    explicit THttpHeadAllocator(THttpHeadArena& arena) noexcept : FArena(&arena) {}
    template <class U>
    THttpHeadAllocator(const THttpHeadAllocator<U>& other) noexcept : FArena(other.Arena()) {}

    T* allocate(size_t count) { return static_cast<T*>(FArena->Allocate(count * sizeof(T), alignof(T))); }
    void deallocate(T* pointer, size_t) noexcept { FArena->Free(pointer, alignof(T)); }

    THttpHeadArena* Arena() const noexcept { return FArena; }
    template <class U> bool operator==(const THttpHeadAllocator<U>& other) const noexcept {
        return FArena == other.Arena();
    }

private:
    THttpHeadArena* FArena;
};
