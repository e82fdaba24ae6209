#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/json/object.hpp>

// Tokens whose signature has been checked, by the SHA-256 of their bytes, each with its claims and
// the moment it must be checked again (its "exp", or sooner when its key stops verifying). A
// signature check of an asymmetric key costs tens of microseconds; with this cache a server pays it
// once per token, not once per call. Only a verified signature is ever stored, so the cache can
// admit nothing the key could not; what comes after the signature (claims, revocations) is checked
// by the caller on every call. Bounded: each of a few shards holds a fixed number of tokens, a full
// shard dropping its expired tokens first and then an arbitrary one. Safe from any thread.
class TJwtVerifiedCache {
public:
    static constexpr size_t SHARDS = 16;
    static constexpr size_t PER_SHARD = 1024;

    using TDigest = std::array<unsigned char, 32>;
    // The SHA-256 of a token.
    static TDigest DigestOf(std::string_view token);

    // The claims of a token stored and still good at now.
    std::shared_ptr<const boost::json::object> Find(const TDigest& digest, int64_t now);
    void Store(const TDigest& digest, boost::json::object claims, int64_t until, int64_t now);

    uint64_t Hits() const { return FHits.load(std::memory_order_relaxed); }
    uint64_t Misses() const { return FMisses.load(std::memory_order_relaxed); }
    size_t Size();

private:
    struct TEntry {
        std::shared_ptr<const boost::json::object> Claims;
        int64_t Until;
    };
    // The digest is already uniform: its first bytes are its hash.
    struct THash {
        size_t operator()(const TDigest& digest) const {
            size_t hash;
            std::memcpy(&hash, digest.data() + 1, sizeof hash);
            return hash;
        }
    };
    struct alignas(64) TShard {
        std::mutex Lock;
        std::unordered_map<TDigest, TEntry, THash> Tokens;
    };
    TShard& ShardOf(const TDigest& digest) { return FShards[digest[0] % SHARDS]; }

    std::array<TShard, SHARDS> FShards;
    std::atomic<uint64_t> FHits{0};
    std::atomic<uint64_t> FMisses{0};
};
