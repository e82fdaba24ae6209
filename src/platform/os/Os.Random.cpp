#include "platform/os/Os.Random.h"

#include <atomic>
#include <pthread.h>

#include <openssl/rand.h>

#include "platform/os/Os.Exception.h"

namespace {

void FillRandom(unsigned char* out, size_t count) {
    if (count > 0 && RAND_bytes(out, static_cast<int>(count)) != 1)
        throw EOSError("The random number generator failed");
}

// 16 random bytes as a version 4 UUID.
std::string FormatUuidV4(unsigned char bytes[16]) {
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    char text[36];
    size_t at = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
        text[at++] = HEX[bytes[i] >> 4];
        text[at++] = HEX[bytes[i] & 15];
    }
    return std::string(text, sizeof text);
}

// Counts the forks: a thread's buffered bytes taken before the last one are dropped, so parent and
// child never hand out the same ids.
std::atomic<unsigned> ForkGeneration{0};

const bool ForkWatched = [] {
    ::pthread_atfork(nullptr, nullptr, [] { ForkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
}();

// One generator call fills this many bytes: 256 ids.
constexpr size_t BUFFERED_RANDOM_BYTES = 4096;

struct TRandomBuffer {
    unsigned char Bytes[BUFFERED_RANDOM_BYTES];
    size_t Used = BUFFERED_RANDOM_BYTES;
    unsigned Generation = 0;
};

} // namespace

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    FillRandom(reinterpret_cast<unsigned char*>(out.data()), count);
    return out;
}

std::string NewUuidV4() {
    unsigned char bytes[16];
    FillRandom(bytes, sizeof bytes);
    return FormatUuidV4(bytes);
}

std::string NewBufferedUuidV4() {
    thread_local TRandomBuffer buffer;
    const unsigned generation = ForkGeneration.load(std::memory_order_relaxed);
    if (buffer.Used + 16 > sizeof buffer.Bytes || buffer.Generation != generation) {
        FillRandom(buffer.Bytes, sizeof buffer.Bytes);
        buffer.Used = 0;
        buffer.Generation = generation;
    }
    unsigned char bytes[16];
    for (size_t i = 0; i < 16; ++i) {
        bytes[i] = buffer.Bytes[buffer.Used + i];
        buffer.Bytes[buffer.Used + i] = 0; // a used byte does not stay behind
    }
    buffer.Used += 16;
    return FormatUuidV4(bytes);
}
