#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// The revoked tokens one instance knows, kept by user: single tokens (a sign-out: jti, iat, exp) and
// a floor per user (tokens of that user issued before it are refused: a password change, disable or
// delete, or a fold, below). The users are spread over SHARDS parts, each behind a lock of its own,
// so adding a sign-out touches one user's entry and never copies the list, and a check takes one
// shared lock and two hash look-ups.
//
// Bounded whatever one account does: past MAX_TOKENS_PER_USER sign-outs of one user, the older half
// of them folds into that user's floor: the floor moves to the iat of the oldest sign-out kept, so
// that user's tokens issued before it are refused, signed out or not. Entries go when they refuse
// nothing any longer (Prune).
class TRevokedSet {
public:
    static constexpr size_t SHARDS = 64;
    static constexpr size_t MAX_TOKENS_PER_USER = 64;
    // The user of a sign-out stored without one (by an older version): checked by jti alone.
    static constexpr long long NO_USER = -1;

    // Whether a token of that user with that jti and iat is refused; with a session key (the entry
    // of its ended session, listed as a token), also when that is listed.
    bool Revoked(long long userId, std::string_view jti, int64_t issuedAt,
                 std::string_view sessionKey = {}) const;

    // A sign-out; false when it was known or its user's floor refuses it already.
    bool AddToken(long long userId, const std::string& jti, int64_t issuedAt, int64_t expiresAt);
    // A floor: the user's tokens issued before issuedBefore are refused until expiresAt; false when
    // a floor as high was known.
    bool AddFloor(long long userId, int64_t issuedBefore, int64_t expiresAt);

    // Drops what refuses nothing at now (seconds) any longer.
    void Prune(int64_t now);

    size_t TokenCount() const { return FTokens.load(std::memory_order_relaxed); }
    size_t UserCount() const { return FUsers.load(std::memory_order_relaxed); }
    // Moves on at every change: whether a saved copy is out of date.
    uint64_t Generation() const { return FGeneration.load(std::memory_order_relaxed); }

    // The set as text, one entry a line ("f <user> <before> <exp>", "t <user> <iat> <exp> <jti>").
    std::string Save() const;
    // Adds the entries of a text that Save wrote, those still in force at now; answers how many.
    // Lines it cannot read are skipped.
    size_t Load(std::string_view text, int64_t now);

private:
    struct TToken {
        int64_t IssuedAt = 0;
        int64_t ExpiresAt = 0;
    };
    struct TTextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    struct TUser {
        int64_t Floor = 0; // tokens issued before are refused
        int64_t FloorExpiresAt = 0;
        std::unordered_map<std::string, TToken, TTextHash, std::equal_to<>> Tokens;
    };
    struct TShard {
        mutable std::shared_mutex Lock;
        std::unordered_map<long long, TUser> Users;
    };
    TShard& ShardOf(long long userId) { return FShards[static_cast<uint64_t>(userId) % SHARDS]; }
    const TShard& ShardOf(long long userId) const { return FShards[static_cast<uint64_t>(userId) % SHARDS]; }
    // Raises the user's floor (its entry held under its shard's lock) and drops the tokens it covers.
    void RaiseFloor(TUser& user, int64_t floor, int64_t expiresAt);
    // Folds the older half of the user's sign-outs into its floor.
    void Fold(TUser& user);
    void Changed() { FGeneration.fetch_add(1, std::memory_order_relaxed); }

    std::array<TShard, SHARDS> FShards;
    std::atomic<size_t> FTokens{0};
    std::atomic<size_t> FUsers{0};
    std::atomic<size_t> FUnownedTokens{0}; // tokens of NO_USER
    std::atomic<uint64_t> FGeneration{0};
};
