/*
 * Answers whether a token is revoked from per-user entries spread over locked shards, each entry
 * holding listed tokens and a floor on the issue time. Additions, folding and pruning change an
 * entry under its shard's exclusive lock, and no method holds two shard locks at once. The atomic
 * counters let checks skip locking when there is nothing to find, so every insertion and removal
 * must adjust them. Load goes through AddFloor and AddToken, so restored entries obey the same
 * rules as new ones.
 */
#include "data/Data.RevokedSet.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <vector>

namespace {

// The next blank-separated word of the line, or "" at its end.
std::string_view NextWord(std::string_view& line) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return line = {}, std::string_view();
    line.remove_prefix(start);
    // The last word has no blank after it, so find gives npos and the length is used instead.
    const size_t end = std::min(line.find(' '), line.size());
    std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    return word;
}

bool ReadNumber(std::string_view word, long long& value) {
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The number must fill the whole word: "12x" stops at the x and is rejected.
    return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

} // namespace

bool TRevokedSet::Revoked(long long userId, std::string_view jti, int64_t issuedAt,
                          std::string_view sessionKey) const {
    if (FUsers.load(std::memory_order_relaxed) == 0) return false;
    {
        const TShard& shard = ShardOf(userId);
        std::shared_lock lock(shard.Lock);
        if (auto user = shard.Users.find(userId); user != shard.Users.end()) {
            // The floor itself is not refused: a floor of 100 refuses an iat of 99 and lets 100
            // through to the token check. A floor of 0 means none is set.
            if (issuedAt < user->second.Floor) return true;
            if (user->second.Tokens.contains(jti)) return true;
            if (!sessionKey.empty() && user->second.Tokens.contains(sessionKey)) return true;
        }
    }
    // Tokens stored under NO_USER match any user by jti, so they need this second look-up. A
    // caller passing NO_USER has already searched that shard above.
    if (FUnownedTokens.load(std::memory_order_relaxed) == 0 || userId == NO_USER) return false;
    const TShard& shard = ShardOf(NO_USER);
    std::shared_lock lock(shard.Lock);
    auto unowned = shard.Users.find(NO_USER);
    return unowned != shard.Users.end() && unowned->second.Tokens.contains(jti);
}

bool TRevokedSet::AddToken(long long userId, const std::string& jti, int64_t issuedAt, int64_t expiresAt) {
    TShard& shard = ShardOf(userId);
    std::unique_lock lock(shard.Lock);
    auto [entry, created] = shard.Users.try_emplace(userId);
    TUser& user = entry->second;
    if (created) FUsers.fetch_add(1, std::memory_order_relaxed);
    if (userId != NO_USER && issuedAt < user.Floor) return false;
    // A jti already listed keeps its first times, and the counters and generation stay as they
    // are.
    auto [token, added] = user.Tokens.try_emplace(jti, TToken{issuedAt, expiresAt});
    if (!added) return false;
    FTokens.fetch_add(1, std::memory_order_relaxed);
    if (userId == NO_USER) FUnownedTokens.fetch_add(1, std::memory_order_relaxed);
    // NO_USER is never folded, since its tokens belong to different users and a shared floor would
    // be meaningless.
    if (userId != NO_USER && user.Tokens.size() > MAX_TOKENS_PER_USER) Fold(user);
    Changed();
    return true;
}

bool TRevokedSet::AddFloor(long long userId, int64_t issuedBefore, int64_t expiresAt) {
    if (userId == NO_USER) return false;
    TShard& shard = ShardOf(userId);
    std::unique_lock lock(shard.Lock);
    auto [entry, created] = shard.Users.try_emplace(userId);
    if (created) FUsers.fetch_add(1, std::memory_order_relaxed);
    TUser& user = entry->second;
    // A floor that is no higher can still prolong the present one: with 200 valid until 500,
    // adding 150 until 900 leaves 200 valid until 900.
    if (!created && user.Floor >= issuedBefore) {
        if (user.FloorExpiresAt >= expiresAt) return false;
        user.FloorExpiresAt = expiresAt;
        Changed();
        return true;
    }
    RaiseFloor(user, issuedBefore, expiresAt);
    Changed();
    return true;
}

// Neither value ever goes down here. FUnownedTokens needs no adjustment, because both callers keep
// NO_USER out.
void TRevokedSet::RaiseFloor(TUser& user, int64_t floor, int64_t expiresAt) {
    user.Floor = std::max(user.Floor, floor);
    user.FloorExpiresAt = std::max(user.FloorExpiresAt, expiresAt);
    const size_t dropped =
        std::erase_if(user.Tokens, [&](const auto& token) { return token.second.IssuedAt < user.Floor; });
    FTokens.fetch_sub(dropped, std::memory_order_relaxed);
}

void TRevokedSet::Fold(TUser& user) {
    std::vector<int64_t> issued;
    issued.reserve(user.Tokens.size());
    int64_t newestExp = 0;
    for (const auto& [jti, token] : user.Tokens) {
        issued.push_back(token.IssuedAt);
        newestExp = std::max(newestExp, token.ExpiresAt);
    }
    // The oldest of the newer half stays listed; what is older goes under the floor. When all were
    // issued in the same second, the floor takes them all.
    const size_t keep = MAX_TOKENS_PER_USER / 2;
    // With 65 tokens issued at 1 to 65, keep is 32 and the element at index 33 is 34. The floor
    // becomes 34, so 33 tokens are dropped and 32 stay.
    std::nth_element(issued.begin(), issued.end() - keep, issued.end());
    int64_t floor = *(issued.end() - keep);
    // A cut equal to the oldest iat would drop nothing and leave the user over the limit. With 40
    // tokens issued at 10 and 25 later ones, the cut is 10, so the floor becomes 11 and the 25
    // remain.
    if (std::none_of(issued.begin(), issued.end(), [&](int64_t iat) { return iat < floor; })) ++floor;
    // The floor lasts as long as the longest-lived token it covers.
    RaiseFloor(user, floor, newestExp);
}

// Locks one shard at a time, so checks on users of other shards go on meanwhile. An entry whose
// expiry equals now is kept.
void TRevokedSet::Prune(int64_t now) {
    for (TShard& shard : FShards) {
        std::unique_lock lock(shard.Lock);
        bool changed = false;
        for (auto user = shard.Users.begin(); user != shard.Users.end();) {
            const size_t dropped = std::erase_if(
                user->second.Tokens, [&](const auto& token) { return token.second.ExpiresAt < now; });
            if (dropped) {
                changed = true;
                FTokens.fetch_sub(dropped, std::memory_order_relaxed);
                if (user->first == NO_USER) FUnownedTokens.fetch_sub(dropped, std::memory_order_relaxed);
            }
            if (user->second.FloorExpiresAt < now && user->second.Floor != 0) {
                user->second.Floor = 0;
                changed = true;
            }
            // A user's entry goes only when it has neither tokens nor a floor. erase already
            // returns the next position, so the iterator advances by itself only in the other
            // branch.
            if (user->second.Tokens.empty() && user->second.Floor == 0) {
                user = shard.Users.erase(user);
                FUsers.fetch_sub(1, std::memory_order_relaxed);
                changed = true;
            } else {
                ++user;
            }
        }
        if (changed) Changed();
    }
}

// Shards are read one after another, so a change made meanwhile in a shard already passed is not
// in the text.
std::string TRevokedSet::Save() const {
    std::string text;
    for (const TShard& shard : FShards) {
        std::shared_lock lock(shard.Lock);
        for (const auto& [id, user] : shard.Users) {
            if (user.Floor != 0)
                text += "f " + std::to_string(id) + " " + std::to_string(user.Floor) + " " +
                        std::to_string(user.FloorExpiresAt) + "\n";
            for (const auto& [jti, token] : user.Tokens)
                text += "t " + std::to_string(id) + " " + std::to_string(token.IssuedAt) + " " +
                        std::to_string(token.ExpiresAt) + " " + jti + "\n";
        }
    }
    return text;
}

size_t TRevokedSet::Load(std::string_view text, int64_t now) {
    size_t loaded = 0;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline, so the step past it is capped at what remains.
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::string_view kind = NextWord(line);
        long long user = 0, first = 0, expires = 0;
        if (!ReadNumber(NextWord(line), user) || !ReadNumber(NextWord(line), first) ||
            !ReadNumber(NextWord(line), expires) || expires < now)
            continue;
        if (kind == "f") {
            // The bool adds 1 only when the entry changed the set, so repeated or already covered
            // entries are not counted.
            loaded += AddFloor(user, first, expires);
        } else if (kind == "t") {
            const std::string_view jti = NextWord(line);
            if (!jti.empty() && jti.size() <= 64) loaded += AddToken(user, std::string(jti), first, expires);
        }
    }
    return loaded;
}
