#include "platform/os/Os.Random.h"

#include <cstring>
#include <mutex>
#include <openssl/rand.h>
#include <pthread.h>

#include "platform/os/Os.Exception.h"

namespace {

void FillRandom(unsigned char* out, size_t count) {
    if (count > 0 && RAND_bytes(out, static_cast<int>(count)) != 1)
        throw EOSError("The random number generator failed");
}

// Random bytes for identifiers, drawn from the generator a block at a time: one call of the
// generator costs far more than the bytes of one identifier, and a request id is made for every
// request. Each thread has its own block, so threads share nothing here. A forked child starts with
// an empty block, so that it never hands out the identifiers its parent still holds.
class TIdentifierBytes {
public:
    static constexpr size_t BLOCK = 512;

    void Take(unsigned char* out, size_t count) {
        if (FUsed + count > BLOCK) {
            FillRandom(FBlock, BLOCK);
            FUsed = 0;
        }
        std::memcpy(out, FBlock + FUsed, count);
        // Bytes handed out are not kept.
        std::memset(FBlock + FUsed, 0, count);
        FUsed += count;
    }
    void Drop() {
        std::memset(FBlock, 0, BLOCK);
        FUsed = BLOCK;
    }

private:
    unsigned char FBlock[BLOCK];
    size_t FUsed = BLOCK;
};

thread_local TIdentifierBytes IdentifierBytes;

void DropIdentifierBytesInChild() {
    // Only the forking thread lives on in the child.
    IdentifierBytes.Drop();
}

} // namespace

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    FillRandom(reinterpret_cast<unsigned char*>(out.data()), count);
    return out;
}

std::string NewUuidV4() {
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { ::pthread_atfork(nullptr, nullptr, DropIdentifierBytesInChild); });
    unsigned char bytes[16];
    IdentifierBytes.Take(bytes, sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char hex[] = "0123456789abcdef";
    std::string out(36, '-');
    size_t at = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        out[at++] = hex[bytes[i] >> 4];
        out[at++] = hex[bytes[i] & 15];
    }
    return out;
}
