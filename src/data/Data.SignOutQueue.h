#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One sign-out as the database is to take it: the access token (its jti, user, iat and exp; no jti
// when the token was expired, missing or not valid) and the refresh token whose family ends (its
// SHA-256 in hexadecimal; empty without a cookie).
struct TSignOut {
    std::string Jti;
    long long UserId = 0;
    int64_t IssuedAt = 0;
    int64_t ExpiresAt = 0;
    std::string RefreshHash;
};

// The sign-outs the database has not taken yet, kept in a file (one line each) so that a sign-out
// served while the database cannot be reached survives a restart: Add writes the file before it
// returns, Taken writes it again without the entry. Thread-safe.
class TSignOutQueue {
public:
    // At most this many wait; a sign-out past it is refused (Add answers 0).
    static constexpr size_t MAX_PENDING = 10000;

    // path: the file ("" keeps the queue in memory only). Reads the entries a former run left there.
    explicit TSignOutQueue(std::string path);

    // Queues the sign-out and writes the file; answers its number, or 0 when the queue is full. A
    // file that cannot be written is logged, and the entry stays queued in memory.
    uint64_t Add(const TSignOut& signOut);
    // The entries waiting, oldest first.
    std::vector<std::pair<uint64_t, TSignOut>> Pending() const;
    // The database took these: they go, and the file is written again (a failure is logged).
    void Taken(const std::vector<uint64_t>& numbers);
    // Waits until the entry is taken or the deadline passes; whether it was taken.
    bool WaitTaken(uint64_t number, std::chrono::steady_clock::time_point deadline);
    // Whether a refresh token of that hash waits for its family's end.
    bool RefreshPending(const std::string& refreshHash) const;
    size_t Size() const;

private:
    void WriteFile() const; // FLock held

    std::string FPath;
    mutable std::mutex FLock;
    std::condition_variable FTaken;
    std::map<uint64_t, TSignOut> FEntries;
    uint64_t FNext = 1;
};
