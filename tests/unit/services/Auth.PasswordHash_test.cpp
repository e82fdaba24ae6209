#include "services/Auth.PasswordHash.h"

#include <argon2.h>

#include "support/StandardArgon2.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <fstream>

#include <latch>
#include <regex>
#include <thread>
#include <vector>

namespace {

// SHA-256 of "secret" in lower-case hexadecimal, as the web client sends it.
const std::string HASH = "2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b";

TEST(PasswordHash, ARecordHoldsTheCostAndAFreshSaltAndMatchesTheClientHashInEitherCase) {
    const std::string record = MakePasswordRecord(HASH);
    EXPECT_TRUE(std::regex_match(
        record, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
        << record;
    EXPECT_TRUE(IsPasswordRecord(record));
    EXPECT_EQ(record.find(HASH), std::string::npos);
    EXPECT_NE(MakePasswordRecord(HASH), record); // equal passwords do not give equal rows

    std::string upper = HASH;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string damaged = record;
    damaged[damaged.size() - 5] = damaged[damaged.size() - 5] == 'A' ? 'B' : 'A';
    struct Case {
        std::string sent, stored;
        bool match;
    } cases[] = {
        {HASH, record, true},
        {upper, record, true},
        {HASH.substr(1) + "0", record, false},
        {"", record, false},
        {HASH + " ", record, false},
        {HASH, damaged, false},
        // The legacy form is compared as text, without regard to letter case.
        {HASH, upper, true},
        {upper, HASH, true},
        {HASH, HASH.substr(1), false},
        {record, record, false}, // sending the stored record itself does not log in
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent + " / " + c.stored);
        const auto check = CheckStoredPassword(c.sent, c.stored);
        EXPECT_EQ(check.Matches, c.match);
        EXPECT_EQ(check.Problem, ""); // a wrong hash is no fault of the row
        EXPECT_EQ(MatchesStoredPassword(c.sent, c.stored), c.match);
    }
}

// A stored value that no client hash can match says why, without quoting the value.
TEST(PasswordHash, AnUnusableStoredValueMatchesNothingAndNamesTheReason) {
    const std::string salt = "$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$";
    struct Case {
        std::string stored, problem;
    } cases[] = {
        {"$argon2i" + salt + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
         "the record is of the Argon2 variant argon2i; only argon2id records are accepted"},
        {"$argon2d" + salt + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
         "the record is of the Argon2 variant argon2d; only argon2id records are accepted"},
        {"$2b$12$abcdefghijklmnopqrstuuJ9lXW8v7P0dJ0Y1bGz7Tq6r2Wl8YcIu",
         "the record is of the scheme \"2b\", which this server does not verify"},
        {"$", "the value is neither a client hash nor an Argon2id record"},
        {"$$" + HASH, "the value is neither a client hash nor an Argon2id record"},
        {"$argon2id$v=19$m=19456,t=2,p=1$$", "the Argon2id record cannot be verified: Decoding failed"},
        {"$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$AAAA",
         "the Argon2id record cannot be verified: Output is too short"},
        {"$argon2id$v=19$m=1,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$AAAAAAAAAAAAAAAAAAAAAA",
         "the Argon2id record cannot be verified: Memory cost is too small"},
        {MakePasswordRecord(HASH).substr(0, 40), "the Argon2id record cannot be verified: Decoding failed"},
        {"$argon2id$", "the Argon2id record cannot be verified: Decoding failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto check = CheckStoredPassword(HASH, c.stored);
        EXPECT_FALSE(check.Matches);
        EXPECT_EQ(check.Problem, c.problem);
    }
}

// The record's input is the client hash in lower case, so a standard Argon2 library given the
// lower-case hexadecimal SHA-256 makes records that verify here, and verifies ours; a hash sent in
// upper case still matches either.
TEST(PasswordHash, RecordsOfAStandardArgon2LibraryVerifyHereAndOursThere) {
    const std::string theirs = StandardArgon2Record(HASH);
    ASSERT_TRUE(theirs.starts_with("$argon2id$")) << "python3-argon2 missing? " << theirs;
    EXPECT_TRUE(MatchesStoredPassword(HASH, theirs));
    EXPECT_TRUE(MatchesStoredPassword(UpperCaseText(HASH), theirs));
    EXPECT_FALSE(MatchesStoredPassword(HASH.substr(1) + "0", theirs));

    const std::string ours = MakePasswordRecord(UpperCaseText(HASH));
    EXPECT_TRUE(StandardArgon2Verifies(ours, HASH));
    EXPECT_FALSE(StandardArgon2Verifies(ours, UpperCaseText(HASH)));
    EXPECT_FALSE(StandardArgon2Verifies(ours, HASH.substr(1) + "0"));

    const std::string variantI = StandardArgon2Record(HASH, "I");
    ASSERT_TRUE(variantI.starts_with("$argon2i$")) << variantI;
    EXPECT_EQ(CheckStoredPassword(HASH, variantI).Problem,
              "the record is of the Argon2 variant argon2i; only argon2id records are accepted");
}

TEST(PasswordHash, VerificationsAreCountedAndTheDummyMatchesNothing) {
    const std::string record = MakePasswordRecord(HASH);
    const auto before = PasswordVerifications();
    EXPECT_TRUE(MatchesStoredPassword(HASH, record));
    EXPECT_FALSE(MatchesStoredPassword(HASH, HASH + "0")); // legacy: no Argon2id work
    VerifyAgainstDummyRecord(HASH);
    VerifyAgainstDummyRecord("");
    const auto after = PasswordVerifications();
    EXPECT_EQ(after.All - before.All, 3u);
    EXPECT_EQ(after.Dummy - before.Dummy, 2u);
}

// Logins need no token, so many can ask for an Argon2id verification at once; each takes 19 MiB while
// it runs. Three times as many callers as slots, released together, never have more than the limit
// running, and every one of them is still served.
TEST(PasswordHash, AtMostTheLimitOfArgon2idComputationsRunAtOnce) {
    const std::string record = MakePasswordRecord(HASH);
    const unsigned limit = PasswordHashWorkLimit();
    ASSERT_GE(limit, 1u);
    const unsigned callers = 3 * limit;
    const auto before = PasswordVerifications();
    std::latch start(callers);
    std::vector<int> matched(callers, -1);
    // A computation keeps its thread to its slot's CPU while it runs: the thread has all of its
    // CPUs back after.
    std::vector<char> sameCpusAfter(callers, 0);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            cpu_set_t cpusBefore, cpusAfter;
            ::sched_getaffinity(0, sizeof cpusBefore, &cpusBefore);
            start.arrive_and_wait();
            switch (i % 3) {
            case 0:
                matched[i] = MatchesStoredPassword(HASH, record);
                break;
            case 1:
                VerifyAgainstDummyRecord(HASH);
                break;
            default:
                matched[i] = MatchesStoredPassword(HASH, MakePasswordRecord(HASH));
                break;
            }
            ::sched_getaffinity(0, sizeof cpusAfter, &cpusAfter);
            sameCpusAfter[i] = CPU_EQUAL(&cpusBefore, &cpusAfter);
        });
    for (auto& t : threads)
        t.join();
    const auto after = PasswordVerifications();
    EXPECT_EQ(after.All - before.All, callers);
    EXPECT_LE(after.PeakInProgress, limit);
    EXPECT_GE(after.PeakInProgress, 1u);
    for (unsigned i = 0; i < callers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(matched[i], i % 3 == 1 ? -1 : 1);
        EXPECT_TRUE(sameCpusAfter[i]);
    }
}

// Records made by libargon2's own encoder from the lower-case hash verify here, and the records
// made here verify with libargon2's own decoder.
TEST(PasswordHash, RecordsAgreeWithTheLibrarysOwnForm) {
    const std::string salt = "0123456789abcdef";
    std::string encoded(200, '\0');
    ASSERT_EQ(argon2id_hash_encoded(2, 1024, 1, HASH.data(), HASH.size(), salt.data(), salt.size(), 32,
                                    encoded.data(), encoded.size()),
              ARGON2_OK);
    encoded.resize(encoded.find('\0'));
    EXPECT_TRUE(MatchesStoredPassword(HASH, encoded));
    EXPECT_FALSE(MatchesStoredPassword(HASH.substr(1) + "0", encoded));
    const std::string ours = MakePasswordRecord(UpperCaseText(HASH));
    EXPECT_EQ(argon2id_verify(ours.c_str(), HASH.data(), HASH.size()), ARGON2_OK);
}

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

// The slots keep their 19 MiB between computations, and hand it back to the system once idle: a
// burst of verifications on many threads leaves the resident size where it was a few seconds later,
// not a block per thread kept by the allocator.
TEST(PasswordHash, TheMemoryOfABurstIsGivenBack) {
    const std::string record = MakePasswordRecord(HASH);
    const auto handedBack = [] {
        const auto start = std::chrono::steady_clock::now();
        while (PasswordHashFigures().ResidentBlocks > 0 &&
               std::chrono::steady_clock::now() - start < THashSlots::IDLE_RELEASE + std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return PasswordHashFigures().ResidentBlocks == 0;
    };
    ASSERT_TRUE(handedBack()); // what earlier cases left
    const long before = ResidentKib();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 2 * PasswordHashWorkLimit() + 4; ++i)
        threads.emplace_back([&] { EXPECT_TRUE(MatchesStoredPassword(HASH, record)); });
    for (auto& t : threads)
        t.join();
    // Right after the burst the slots still hold their blocks, and nothing more.
    const long slotsKib = long(PasswordHashWorkLimit()) * PASSWORD_HASH_MEMORY_KIB;
    EXPECT_LT(ResidentKib() - before, slotsKib + 64 * 1024);
    EXPECT_TRUE(handedBack());
    EXPECT_LT(ResidentKib() - before, 64 * 1024);
}

} // namespace
