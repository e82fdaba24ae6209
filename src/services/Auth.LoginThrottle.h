#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Login attempts counted per key in a sliding window of one minute. An attempt is counted when it is
// let through, before its password is checked, so that simultaneous guesses cannot pass the limit
// together; a success takes it back. The attempts still waiting for their verdict are known apart
// (unsettled), so that a key at its limit only through them can be told from one at its limit
// through failures. The table holds a bounded number of keys: a full one makes room
// by forgetting a key that is not throttled (least recently counted first), never a throttled one
// before its window has passed.
class TFailureWindow {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr int WINDOW_SECONDS = 60;

    explicit TFailureWindow(size_t maxKeys) : FMaxKeys(maxKeys) {}

    // RetryAfterSeconds: 0 when an attempt under the key may go ahead (fewer than limit counted in
    // the last minute), else the seconds until one of them leaves the window. FirstRefusal is true
    // for the first refusal since the key was last allowed.
    // Unsettled: refused only because attempts without a verdict yet fill the limit; a caller may
    // wait for their verdicts and ask again (FirstRefusal is then false and nothing is marked).
    struct TVerdict {
        int RetryAfterSeconds = 0;
        bool FirstRefusal = false;
        bool Unsettled = false;
        uint64_t Generation = 0; // of the key's entry an attempt was counted in (Take)
    };
    // The verdict for the key now; counts nothing. A limit of 0 or less allows every attempt. With
    // mayWait, a refusal only through unsettled attempts is answered Unsettled and not marked.
    TVerdict Check(const std::string& key, int limit, TClock::time_point now, bool mayWait = false);
    // The verdict, and when it allows the attempt, the attempt counted at now's second. A new key
    // when the table is full and holds only throttled keys: refused for WINDOW_SECONDS, unless
    // mayGrow lets the table grow to twice its size. With a limit of 0 or less nothing is counted.
    // The attempt counted is unsettled until Settle, Undo or Clear.
    TVerdict Take(const std::string& key, int limit, TClock::time_point now, bool mayGrow = false,
                  bool mayWait = false);
    // Takes back one attempt counted at that whole second (of the clock), if it is still in the window.
    // generation: the Take's, so that an attempt counted before the key was cleared (a success)
    // changes nothing of the attempts counted since; 0: whatever the entry.
    void Undo(const std::string& key, long long second, TClock::time_point now, uint64_t generation = 0);
    // One attempt of the key has its verdict (a failure): it stays counted, no longer unsettled.
    void Settle(const std::string& key, uint64_t generation = 0);
    // The attempts counted under the key in the window.
    int Count(const std::string& key, TClock::time_point now);
    void Clear(const std::string& key);
    size_t Size() const { return FMap.size(); }

    static long long WholeSeconds(TClock::time_point t);

private:
    // Attempts per second of the window; Second is the whole second (of the clock) of the newest slot.
    struct TEntry {
        std::string Key;
        long long Second = 0;
        std::array<uint16_t, WINDOW_SECONDS> Counts{};
        bool Refused = false;
        int Unsettled = 0; // attempts counted that have no verdict yet
        uint64_t Generation = 0;
    };
    using TList = std::list<TEntry>;

    // Moves the entry's window forward to that second, dropping what falls out of it.
    static void Advance(TEntry& entry, long long second);
    static long long Total(const TEntry& entry);
    // Makes room for one key; false when every key looked at is throttled.
    bool Evict(int limit, long long second);

    size_t FMaxKeys;
    uint64_t FNextGeneration = 1;
    TList FEntries; // most recently counted first
    std::unordered_map<std::string_view, TList::iterator> FMap;
};

// The login throttle: attempts per account and per client address. A name is counted under its
// form as the database compares names (letter case, accents and trailing blanks aside), and once
// the database has matched a row, under that row's stored name, so no spelling of a name gets
// tries of its own. Thread-safe; the lock is held only while the counts are read or changed, never
// while a password is checked.
class TLoginThrottle {
public:
    // Keys kept per table: about 300 bytes each with their map and list nodes, so a full table
    // holds about 3 MB (twice that at most, see TFailureWindow::Take).
    static constexpr size_t MAX_KEYS = 10000;

    struct TLimits {
        int PerName = 10;     // attempts per minute for one account; 0 or less: no limit
        int PerAddress = 100; // attempts per minute from one client address; 0 or less: no limit
        // How long an attempt refused only because attempts in progress fill the limit waits for
        // their verdicts: a success clears the account's count and lets it through, failures refuse
        // it. 0: refused at once. Either way no more attempts than the limit are ever let through.
        std::chrono::milliseconds SettleWait{0};
    };
    using TClock = TFailureWindow::TClock;

    // subject: what a refusal's log line says is counted ("<subject> from address ...", "<subject>
    // for user ...").
    explicit TLoginThrottle(std::string subject = "Login throttled: too many failed logins")
        : FSubject(std::move(subject)) {}

    // One login, counted from its admission on. Unless it is marked failed or succeeded (a database
    // error, say), its count is taken back when it goes.
    class TAttempt {
    public:
        TAttempt(TAttempt&& other) noexcept;
        TAttempt& operator=(TAttempt&&) = delete;
        ~TAttempt();
        // 0 when the attempt was let through, else the seconds to wait (nothing is counted then).
        int RetryAfter() const { return FRetryAfter; }
        // The database matched a row with that stored name: the attempt is counted under it from
        // now on. 0, or the seconds to wait when that account is throttled (the attempt is then
        // taken back whole).
        int MoveTo(std::string_view storedName, TClock::time_point now = TClock::now());
        // The password was wrong: the attempt stays counted.
        void Failed();
        // The password was right: the account's count is cleared and the address's attempt taken back.
        void Succeeded();

    private:
        friend class TLoginThrottle;
        TAttempt(TLoginThrottle& throttle) : FThrottle(&throttle) {}
        void TakeBack();

        TLoginThrottle* FThrottle;
        int FRetryAfter = 0;
        TLimits FLimits;
        std::string FNameKey, FAddress;
        uint64_t FNameGeneration = 0, FAddressGeneration = 0;
        long long FSecond = 0;
        bool FNameCounted = false, FAddressCounted = false;
    };

    // Whether a login for that name from that address may go ahead now: 0, or the seconds to wait.
    // Counts nothing. Logs one level 2 line when a name or an address is first refused in a window.
    // With limits.SettleWait, a limit filled only by attempts in progress answers 0 (Begin waits).
    int Check(std::string_view name, const std::string& address, const TLimits& limits,
              TClock::time_point now = TClock::now());
    // Checks as Check does and, when the login may go ahead, counts it under the name and the address.
    TAttempt Begin(std::string_view name, const std::string& address, const TLimits& limits,
                   TClock::time_point now = TClock::now());

    size_t NameKeys();
    size_t AddressKeys();

private:
    // Names are kept as a keyed digest of their folded form (FoldName), so that a long name costs
    // no more memory than a short one.
    std::string NameKey(std::string_view name) const;
    void LogRefusals(const TFailureWindow::TVerdict& byAddress, const TFailureWindow::TVerdict& byName,
                     std::string_view name, const std::string& address);

    std::string FSubject;
    std::mutex FLock;
    std::condition_variable FSettled; // an attempt got its verdict or was taken back
    TFailureWindow FNames{MAX_KEYS};
    TFailureWindow FAddresses{MAX_KEYS};
};

// The process's login throttle.
TLoginThrottle& LoginThrottle();
// The process's throttle of Logout and Refresh: every call counts, per account and per address.
TLoginThrottle& TokenCallThrottle();
