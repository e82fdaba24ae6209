#include "platform/jwt/Jwt.VerifiedCache.h"

std::optional<boost::json::object> TJwtVerifiedCache::Find(std::string_view digest, int64_t now) {
    TShard& shard = ShardOf(digest);
    {
        std::lock_guard lock(shard.Lock);
        auto found = shard.Tokens.find(std::string(digest));
        if (found != shard.Tokens.end()) {
            if (now <= found->second.Until) {
                FHits.fetch_add(1, std::memory_order_relaxed);
                return found->second.Claims;
            }
            shard.Tokens.erase(found);
        }
    }
    FMisses.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
}

void TJwtVerifiedCache::Store(std::string digest, boost::json::object claims, int64_t until, int64_t now) {
    if (until < now) return;
    TShard& shard = ShardOf(digest);
    std::lock_guard lock(shard.Lock);
    if (shard.Tokens.size() >= PER_SHARD) {
        std::erase_if(shard.Tokens, [now](const auto& entry) { return entry.second.Until < now; });
        if (shard.Tokens.size() >= PER_SHARD) shard.Tokens.erase(shard.Tokens.begin());
    }
    shard.Tokens.insert_or_assign(std::move(digest), TEntry{std::move(claims), until});
}

size_t TJwtVerifiedCache::Size() {
    size_t size = 0;
    for (auto& shard : FShards) {
        std::lock_guard lock(shard.Lock);
        size += shard.Tokens.size();
    }
    return size;
}
