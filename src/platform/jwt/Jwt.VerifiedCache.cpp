/*
 * Remembers the claims of tokens under the SHA-256 of their text, spread over shards that each
 * have their own lock. A caller takes the digest once, asks Find, and after a miss verifies the
 * token and hands the claims to Store with the same digest. Expired entries go when Find meets
 * them or when Store needs room.
 */
#include "platform/jwt/Jwt.VerifiedCache.h"

#include <openssl/evp.h>

#include "platform/os/Os.Exception.h"

namespace {

// A digest context per thread, with the algorithm fetched once: a token's digest then costs no
// allocation.
class TSha256Context {
public:
    // Either allocation may fail and leave null; Digest then answers false and DigestOf throws.
    TSha256Context() : FMd(EVP_MD_fetch(nullptr, "SHA256", nullptr)), FContext(EVP_MD_CTX_new()) {}
    ~TSha256Context() {
        EVP_MD_CTX_free(FContext);
        EVP_MD_free(FMd);
    }
    bool Digest(std::string_view data, unsigned char* out) {
        unsigned int length = 0;
        return FMd && FContext && EVP_DigestInit_ex(FContext, FMd, nullptr) &&
               EVP_DigestUpdate(FContext, data.data(), data.size()) &&
               EVP_DigestFinal_ex(FContext, out, &length);
    }

private:
    EVP_MD* FMd;
    EVP_MD_CTX* FContext;
};

} // namespace

TJwtVerifiedCache::TDigest TJwtVerifiedCache::DigestOf(std::string_view token) {
    thread_local TSha256Context context;
    TDigest digest{};
    if (!context.Digest(token, digest.data())) throw Exception("SHA-256 computation failed");
    return digest;
}

std::shared_ptr<const boost::json::object> TJwtVerifiedCache::Find(const TDigest& digest, int64_t now) {
    TShard& shard = ShardOf(digest);
    {
        std::lock_guard lock(shard.Lock);
        auto found = shard.Tokens.find(digest);
        if (found != shard.Tokens.end()) {
            // Until is inclusive, matching the test at the top of Store.
            if (now <= found->second.Until) {
                FHits.fetch_add(1, std::memory_order_relaxed);
                // The caller shares ownership, so the claims stay valid after the entry is evicted
                // or replaced.
                return found->second.Claims;
            }
            shard.Tokens.erase(found);
        }
    }
    FMisses.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void TJwtVerifiedCache::Store(const TDigest& digest, boost::json::object claims, int64_t until, int64_t now) {
    if (until < now) return;
    // Built before the lock is taken, to keep the allocation out of the critical section.
    auto shared = std::make_shared<const boost::json::object>(std::move(claims));
    TShard& shard = ShardOf(digest);
    std::lock_guard lock(shard.Lock);
    if (shard.Tokens.size() >= PER_SHARD) {
        // Sweeping the whole shard is left until it is full, so other stores stay cheap.
        std::erase_if(shard.Tokens, [now](const auto& entry) { return entry.second.Until < now; });
        if (shard.Tokens.size() >= PER_SHARD) shard.Tokens.erase(shard.Tokens.begin());
    }
    shard.Tokens.insert_or_assign(digest, TEntry{std::move(shared), until});
}

size_t TJwtVerifiedCache::Size() {
    // Shards are locked one after another, so under concurrent use the sum is approximate; expired
    // entries not yet removed count too.
    size_t size = 0;
    for (auto& shard : FShards) {
        std::lock_guard lock(shard.Lock);
        size += shard.Tokens.size();
    }
    return size;
}
