#include "platform/jwt/Jwt.KeySet.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "platform/jwt/Jwt.VerifiedCache.h"
#include "platform/os/Os.Base64.h"

namespace {

// The header's "kid", or "" when it has none (or the header cannot be read: JwtVerify refuses it).
std::string HeaderKeyId(std::string_view token) {
    const size_t dot = token.find('.');
    if (dot == std::string_view::npos) return "";
    auto text = Base64UrlDecode(token.substr(0, dot));
    if (!text) return "";
    boost::system::error_code ec;
    boost::json::value header = boost::json::parse(*text, ec);
    if (ec || !header.is_object()) return "";
    const auto* kid = header.as_object().if_contains("kid");
    return kid && kid->is_string() ? std::string(kid->get_string()) : std::string();
}

bool SignatureRefused(const EJwtInvalid& e) {
    return e.Message().starts_with("JWS signature is invalid");
}

// Counted per algorithm the server signs with (HS256, EdDSA, ES256), in a slot per thread that
// only its thread writes, so that counting takes no locked instruction on the request path; the
// slots are summed when the figures are read, and kept after their thread ends.
constexpr size_t ALGORITHMS = 3;
struct TThreadCounts {
    std::atomic<uint64_t> Made[ALGORITHMS] = {};
    std::atomic<uint64_t> Checked[ALGORITHMS] = {};
};
std::mutex CountsLock;
// Never destroyed: a thread may still count while the process ends.
std::vector<std::unique_ptr<TThreadCounts>>& AllCounts() {
    static auto* counts = new std::vector<std::unique_ptr<TThreadCounts>>();
    return *counts;
}

TThreadCounts& ThreadCounts() {
    thread_local TThreadCounts* counts = [] {
        std::lock_guard lock(CountsLock);
        return AllCounts().emplace_back(std::make_unique<TThreadCounts>()).get();
    }();
    return *counts;
}

int IndexOf(std::string_view alg) {
    if (alg == JWT_ALG_HS256) return 0;
    if (alg == JWT_ALG_EDDSA) return 1;
    if (alg == JWT_ALG_ES256) return 2;
    return -1;
}

void Bump(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
void CountMade(std::string_view alg) {
    if (const int i = IndexOf(alg); i >= 0) Bump(ThreadCounts().Made[i]);
}
void CountChecked(std::string_view alg) {
    if (const int i = IndexOf(alg); i >= 0) Bump(ThreadCounts().Checked[i]);
}

std::string AlgName(const boost::json::value* alg) {
    if (!alg) return "";
    return alg->is_string() ? std::string(alg->get_string()) : boost::json::serialize(*alg);
}

} // namespace

std::string_view JwtKeyStateName(TJwtKeyState state) {
    switch (state) {
    case TJwtKeyState::Next:
        return "next";
    case TJwtKeyState::Current:
        return "current";
    case TJwtKeyState::Retiring:
        return "retiring";
    case TJwtKeyState::Retired:
        return "retired";
    }
    return "";
}

TJwtSignatureCounts JwtSignatureCounts(std::string_view alg) {
    const int i = IndexOf(alg);
    TJwtSignatureCounts sum;
    if (i < 0) return sum;
    std::lock_guard lock(CountsLock);
    for (const auto& counts : AllCounts()) {
        sum.Made += counts->Made[i].load(std::memory_order_relaxed);
        sum.Checked += counts->Checked[i].load(std::memory_order_relaxed);
    }
    return sum;
}

TJwtKeySet::TJwtKeySet(std::string current, std::vector<std::string> previous)
    : FCurrent(std::move(current)), FCurrentId(KeyId(FCurrent)), FPrevious(std::move(previous)) {
    for (const auto& key : FPrevious)
        FPreviousIds.push_back(KeyId(key));
}

TJwtKeySet::TJwtKeySet(std::vector<TJwtStagedKey> keys, int64_t retainSeconds)
    : FStaged(std::move(keys)), FRetainSeconds(retainSeconds), FCache(std::make_unique<TJwtVerifiedCache>()) {
    if (FStaged.empty()) throw Exception("The key set holds no key");
    std::stable_sort(FStaged.begin(), FStaged.end(), [](const TJwtStagedKey& a, const TJwtStagedKey& b) {
        return a.SignsFrom != b.SignsFrom ? a.SignsFrom < b.SignsFrom : a.Published < b.Published;
    });
}

TJwtKeySet::TJwtKeySet() = default;
TJwtKeySet::~TJwtKeySet() = default;

std::string TJwtKeySet::KeyId(std::string_view key) {
    return Base64UrlEncode(JwtHmac("HS256", key, "kid").substr(0, 12));
}

size_t TJwtKeySet::CurrentIndex(int64_t now) const {
    // The last key that signs by now; before any does, the first (the one whose time comes first).
    size_t current = 0;
    for (size_t i = 0; i < FStaged.size(); ++i)
        if (FStaged[i].SignsFrom <= now) current = i;
    return current;
}

std::vector<TJwtKeyStatus> TJwtKeySet::States(int64_t now) const {
    std::vector<TJwtKeyStatus> states;
    const size_t current = CurrentIndex(now);
    for (size_t i = 0; i < FStaged.size(); ++i) {
        if (i == current) {
            states.push_back({&FStaged[i], TJwtKeyState::Current, 0});
        } else if (i > current) {
            states.push_back({&FStaged[i], TJwtKeyState::Next, 0});
        } else {
            const int64_t retires = FStaged[i + 1].SignsFrom + FRetainSeconds;
            states.push_back(
                {&FStaged[i], now < retires ? TJwtKeyState::Retiring : TJwtKeyState::Retired, retires});
        }
    }
    return states;
}

std::string TJwtKeySet::Algorithm(int64_t now) const {
    return Asymmetric() ? FStaged[CurrentIndex(now)].Key->Alg() : std::string(JWT_ALG_HS256);
}

size_t TJwtKeySet::Count(int64_t now) const {
    if (!Asymmetric()) return (FCurrent.empty() ? 0 : 1) + FPrevious.size();
    size_t count = 0;
    for (const auto& status : States(now))
        count += status.State != TJwtKeyState::Retired;
    return count;
}

int64_t TJwtKeySet::CurrentRetiresAt(int64_t now) const {
    if (!Asymmetric()) return 0;
    const size_t current = CurrentIndex(now);
    return current + 1 < FStaged.size() ? FStaged[current + 1].SignsFrom + FRetainSeconds : 0;
}

boost::json::object TJwtKeySet::Jwks(int64_t now) const {
    boost::json::array keys;
    for (const auto& status : States(now))
        if (status.State != TJwtKeyState::Retired) keys.push_back(status.Key->Key->PublicJwk());
    return {{"keys", std::move(keys)}};
}

std::string TJwtKeySet::Sign(const boost::json::object& claims, int64_t now) const {
    if (!Asymmetric()) {
        boost::json::object header = JwtHeader("HS256");
        header["kid"] = FCurrentId;
        CountMade(JWT_ALG_HS256);
        return JwtSign(header, claims, FCurrent);
    }
    const TJwtSigningKey& key = *FStaged[CurrentIndex(now)].Key;
    boost::json::object header = JwtHeader(key.Alg());
    header["kid"] = key.Kid();
    std::string input = JwtSigningInput(header, claims);
    const std::string signature = key.Sign(input);
    CountMade(key.Alg());
    return input + "." + Base64UrlEncode(signature);
}

boost::json::object TJwtKeySet::Verify(std::string_view token, int64_t now,
                                       const TJwtValidation& validation) const {
    if (Asymmetric()) return VerifyStaged(token, now, validation);
    CountChecked(JWT_ALG_HS256);
    const std::string kid = HeaderKeyId(token);
    if (!kid.empty()) {
        if (kid == FCurrentId) return JwtVerify(token, FCurrent, now, validation);
        for (size_t i = 0; i < FPrevious.size(); ++i)
            if (kid == FPreviousIds[i]) return JwtVerify(token, FPrevious[i], now, validation);
        // A kid that names no key of ours: refused as a signature that no key verifies, even one the
        // current key made. The current key's checks come first, so that a token refused for
        // anything else keeps that refusal.
        JwtVerify(token, FCurrent, now, validation);
        throw EJwtInvalid("JWS signature is invalid: " + std::string(token.substr(token.rfind('.') + 1)));
    }
    try {
        return JwtVerify(token, FCurrent, now, validation);
    } catch (const EJwtInvalid& first) {
        if (!SignatureRefused(first)) throw;
        for (const auto& key : FPrevious) {
            try {
                return JwtVerify(token, key, now, validation);
            } catch (const EJwtInvalid& e) {
                if (!SignatureRefused(e)) throw;
            }
        }
        throw;
    }
}

boost::json::object TJwtKeySet::VerifyStaged(std::string_view token, int64_t now,
                                             const TJwtValidation& validation) const {
    // Only a token whose signature was checked is ever stored: a hit needs no parse and no key.
    const TJwtVerifiedCache::TDigest digest = TJwtVerifiedCache::DigestOf(token);
    if (auto claims = FCache->Find(digest, now)) {
        JwtValidateClaims(*claims, now, validation);
        return *claims;
    }
    const TJwtParts parts = JwtParse(token);
    const boost::json::value* alg = parts.Header.if_contains("alg");
    const std::string name = AlgName(alg);
    if (alg && alg->is_string() && name == "none")
        throw EJwtInvalid("Signing algorithm (" + name + ") is not supported.");

    // The keys that may have signed it: those published at now, the one its "kid" names (one
    // lookup) or, without a "kid", every one of its algorithm.
    const std::vector<TJwtKeyStatus> states = States(now);
    const auto* kidValue = parts.Header.if_contains("kid");
    std::vector<std::pair<size_t, const TJwtSigningKey*>> candidates;
    bool algorithmKnown = false;
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i].State == TJwtKeyState::Retired) continue;
        const TJwtSigningKey& key = *states[i].Key->Key;
        algorithmKnown = algorithmKnown || (alg && alg->is_string() && key.Alg() == name);
        if (kidValue ? (kidValue->is_string() && kidValue->get_string() == key.Kid()) : key.Alg() == name)
            candidates.push_back({i, &key});
    }
    if (!algorithmKnown) throw EJwtInvalid("JWS algorithm [" + name + "] is not listed among those expected");
    JwtRefuseCrit(parts);
    // A kid that names no published key: refused as a signature that no key verifies, as with the
    // shared secrets.
    if (kidValue && candidates.empty())
        throw EJwtInvalid("JWS signature is invalid: " + std::string(parts.Signature));
    if (kidValue && candidates.front().second->Alg() != name)
        throw EJwtInvalid("JWS algorithm [" + name + "] is not that of key [" + AlgName(kidValue) + "] (" +
                          candidates.front().second->Alg() + ")");

    auto signature = Base64UrlDecode(parts.Signature);
    for (const auto& [index, key] : candidates) {
        CountChecked(key->Alg());
        if (!signature || !key->Verify(parts.SigningInput, *signature)) continue;
        boost::json::object claims = JwtClaimsOf(parts, now, validation);
        // Kept until its exp, and never past the moment its key stops verifying.
        if (const auto* exp = claims.if_contains("exp"); exp && exp->is_int64()) {
            int64_t until = exp->get_int64();
            if (index + 1 < FStaged.size())
                until = std::min(until, FStaged[index + 1].SignsFrom + FRetainSeconds - 1);
            FCache->Store(digest, claims, until, now);
        }
        return claims;
    }
    throw EJwtInvalid("JWS signature is invalid: " + std::string(parts.Signature));
}

uint64_t TJwtKeySet::CacheHits() const {
    return FCache ? FCache->Hits() : 0;
}

uint64_t TJwtKeySet::CacheMisses() const {
    return FCache ? FCache->Misses() : 0;
}
