#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Failed logins counted per key in a sliding window of one minute, with a bounded number of keys:
// when the table is full, the key whose last failure is oldest goes first.
class TFailureWindow {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr int WINDOW_SECONDS = 60;

    explicit TFailureWindow(size_t maxKeys) : FMaxKeys(maxKeys) {}

    // The verdict for a new attempt under that key: 0 when it may go ahead (fewer than limit failures
    // in the last minute), else the seconds until one of them leaves the window. FirstRefusal is true
    // for the first refusal since the key was last allowed.
    struct TVerdict {
        int RetryAfterSeconds = 0;
        bool FirstRefusal = false;
    };
    TVerdict Check(const std::string& key, int limit, TClock::time_point now);
    void RecordFailure(const std::string& key, TClock::time_point now);
    void Clear(const std::string& key);
    size_t Size() const { return FMap.size(); }

private:
    // Failures per second of the window; Second is the whole second (of the clock) of the newest slot.
    struct TEntry {
        std::string Key;
        long long Second = 0;
        std::array<uint16_t, WINDOW_SECONDS> Counts{};
        bool Refused = false;
    };
    using TList = std::list<TEntry>;

    // Moves the entry's window forward to that second, dropping what falls out of it.
    static void Advance(TEntry& entry, long long second);

    size_t FMaxKeys;
    TList FEntries; // most recent failure first
    std::unordered_map<std::string_view, TList::iterator> FMap;
};

// The login throttle: failures per user name and per client address. Thread-safe; the lock is held
// only while the counts are read or changed, never while a password is checked.
class TLoginThrottle {
public:
    // Keys kept per table: about 300 bytes each with their map and list nodes, so a full table
    // holds about 3 MB.
    static constexpr size_t MAX_KEYS = 10000;

    struct TLimits {
        int PerName = 10;     // failures per minute for one user name; 0 or less: no limit
        int PerAddress = 100; // failures per minute from one client address; 0 or less: no limit
    };

    // Whether a login for that name from that address may go ahead: 0, or the seconds to wait.
    // Logs one level 2 line when a name or an address is first refused in a window.
    int Check(std::string_view name, const std::string& address, const TLimits& limits,
              TFailureWindow::TClock::time_point now = TFailureWindow::TClock::now());
    void RecordFailure(std::string_view name, const std::string& address,
                       TFailureWindow::TClock::time_point now = TFailureWindow::TClock::now());
    // A successful login: the name's failures are forgotten (the address keeps its count).
    void RecordSuccess(std::string_view name);

    size_t NameKeys();
    size_t AddressKeys();

private:
    // Names are kept as a keyed digest of their upper-cased form with trailing blanks dropped (as
    // the database compares names), so that a long name costs no more memory than a short one and
    // letter case does not give more tries.
    std::string NameKey(std::string_view name) const;

    std::mutex FLock;
    TFailureWindow FNames{MAX_KEYS};
    TFailureWindow FAddresses{MAX_KEYS};
};

// The process's login throttle.
TLoginThrottle& LoginThrottle();
