/*
 * Tests logins, throttling, version checks and the choice of thread on the auth and API servers
 * that TServiceServers sets up in this process, with accounts in a test database. Each test first
 * asks RunInOwnFolder and ends at once when that answers false. Most then add a user, send
 * requests through the helpers of TServiceServers, and judge status, body, decoded token and
 * captured log together. The log gathers lines over a whole test, so it is cleared just before a
 * call whose lines are compared. Counters such as PasswordVerifications are read before and after
 * a step, and only their difference counts.
 */
#include "platform/jwt/Jwt.KeySet.h"
#include "services/Auth.ServiceImpl.h"

#include "services/Auth.PasswordHash.h"

#include "platform/http/Http.Request.h"
#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Text.h"
#include "support/ServiceServers.h"
#include "support/StandardArgon2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace {

// SHA-256 of "secret" in lower-case hexadecimal, as the web client sends it.
const std::string HASH = "2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b";
// An unknown name, a wrong hash and an unusable stored row are all held to this one line and the
// body below, so the answer does not tell a caller which of them it was.
const std::string REFUSAL_LINE = "Login Error: Invalid username or password";
// Compared as text and not as parsed JSON, so the line ends and the indentation are part of what
// is expected.
const std::string REFUSAL_BODY = "{\r\n    \"error\": {\r\n        \"code\": \"Unauthorized\",\r\n"
                                 "        \"message\": \"Invalid username or password\"\r\n    }\r\n}";

// The cast is needed because std::toupper is undefined for negative values, which bytes above 127
// are wherever char is signed. It works byte by byte, so in the default C locale multi-byte UTF-8
// letters stay as they are.
std::string Upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The three parts of a compact token, the first two decoded.
struct TDecodedToken {
    // Kept as text because the login test compares the whole header, the order of its members
    // included.
    std::string header;
    boost::json::object claims;
    std::string claimsText;
};
TDecodedToken Decode(const std::string& token) {
    // For "aa.bbb.c" dot1 is 2 and dot2 is 6, so the claims part is the 3 characters from position
    // 3 on.
    const auto dot1 = token.find('.'), dot2 = token.rfind('.');
    // Equal positions mean the token has a single dot or none, and so is not a compact token of
    // three parts.
    EXPECT_NE(dot1, dot2) << token;
    TDecodedToken d;
    // A part that does not decode becomes "?". In the header that fails the comparison; in the
    // claims it is not valid JSON, so the parse below throws and ends the test.
    d.header = Base64UrlDecode(token.substr(0, dot1)).value_or("?");
    d.claimsText = Base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1)).value_or("?");
    d.claims = boost::json::parse(d.claimsText).as_object();
    return d;
}

std::string TokenOf(const THttpClientResponse& r) {
    EXPECT_EQ(r.StatusCode, 200) << r.Body;
    const auto body = JsonBody(r);
    // The answer must hold the token and nothing else; a further member would fail here.
    EXPECT_EQ(MemberNames(body), std::vector<std::string>{"value"});
    return std::string(body.at("value").as_string());
}

// Runs the jose check of tests/jose on a token; answers its output, or "" when it refused.
std::string VerifyWithJose(const std::string& token) {
    const auto script = std::filesystem::path(BDS_SOURCE_DIR) / "tests/jose/verify.mjs";
    ::setenv("BDS_TOKEN", token.c_str(), 1);
    ::setenv("BDS_SECRET", TServiceServers::SECRET, 1);
    // The token and the secret reach the script through the environment set above, so neither has
    // to be quoted for the shell.
    FILE* p = ::popen(("node " + script.string()).c_str(), "r");
    if (!p) return "";
    std::string out;
    char buffer[4096];
    // Reads until the script closes its output. Stopping sooner could leave it blocked on a full
    // pipe, or cut its JSON short.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    // pclose answers the script's wait status, and 0 means a normal exit with code 0. Any other
    // status drops the output, so a caller needs to test only for an empty string.
    return ::pclose(p) == 0 ? out : "";
}

// The local ports of this process's TCP connections to the database port.
std::set<std::string> OwnDatabaseClientPorts(int dbPort) {
    std::set<std::string> inodes, ports;
    // The error code picks the overloads that do not throw. A descriptor may close between the
    // listing and the reading of its link; the target is then empty and is passed over.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        // A socket's link reads like "socket:[12345]", 14 characters long: the prefix takes 8 and
        // the closing bracket 1, which leaves the 5 digits of the inode.
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream tcp("/proc/net/tcp");
    std::string line, sl, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
    // The first line of /proc/net/tcp holds the column titles.
    std::getline(tcp, line);
    while (tcp >> sl >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode) {
        std::getline(tcp, line);
        // The table writes ports in hexadecimal, so "0100007F:0CEA" stands for port 3306. It also
        // lists connections of other processes, hence the check that the inode is one of our own
        // descriptors.
        if (std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) == dbPort && inodes.count(inode))
            ports.insert(std::to_string(std::stoi(local.substr(local.find(':') + 1), nullptr, 16)));
    }
    return ports;
}

// How many sessions of this process are running the user lookup right now.
int OwnSessionsInLookup(TDbConnection& monitor) {
    // The database server may have sessions from other processes too. Its process list names each
    // client as host and port, so matching those ports against this process's sockets leaves only
    // our own sessions.
    const auto ports = OwnDatabaseClientPorts(TestDatabase().Port);
    TDbQuery q(&monitor);
    // This statement contains the very pattern it searches for and would find itself; the
    // CONNECTION_ID() condition leaves it out.
    q.SetSQL("SELECT HOST FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
             "AND INFO LIKE 'SELECT %user_id, user_name, user_password%FROM users%'");
    q.Open();
    int count = 0;
    for (; !q.Eof(); q.Next()) {
        const std::string host = q.Fields()[0]->AsString();
        count += ports.count(host.substr(host.rfind(':') + 1)) ? 1 : 0;
    }
    return count;
}

TEST(AuthService, LoginIssuesTheSignedTokenOfTheUsersRow) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const std::string name = TServiceServers::Prefix() + "Zoë";
    const int id = s.AddUser(name, Upper(HASH));

    // The clock is read on both sides of the call, so the issue time can be bounded without
    // knowing the exact second in which the token was made.
    const long long before = TServiceServers::UnixNow();
    const std::string token = TokenOf(s.Login(name, HASH, "1.2.3"));
    const long long after = TServiceServers::UnixNow();

    const auto d = Decode(token);
    // The header names its key by an id derived from it, never the key.
    EXPECT_EQ(d.header,
              R"({"typ":"JWT","alg":"HS256","kid":")" + TJwtKeySet::KeyId(TServiceServers::SECRET) + "\"}");
    EXPECT_EQ(d.header.find(TServiceServers::SECRET), std::string::npos);
    // Vectors compare position by position, so the order of the claims is fixed here as well as
    // their names.
    EXPECT_EQ(MemberNames(d.claims), (std::vector<std::string>{"jti", "iat", "exp", "user_id", "user_name",
                                                               "client_version", "server_version"}));
    const long long iat = d.claims.at("iat").as_int64(), exp = d.claims.at("exp").as_int64();
    EXPECT_GE(iat, before);
    EXPECT_LE(iat, after);
    // A token lives one day, 24 * 3600 = 86400 seconds; one second more is accepted.
    EXPECT_TRUE(exp - iat == 86400 || exp - iat == 86401) << exp - iat;
    const std::string jti(d.claims.at("jti").as_string());
    EXPECT_TRUE(std::regex_match(
        jti, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << jti;
    // Two logins within the same second still get different ids.
    bool sameSecond = false;
    // Two logins may fall on either side of a second's boundary, and then differing ids would
    // prove little. Up to five pairs are tried, and the first with equal issue times is the one
    // compared.
    for (int pair = 0; pair < 5 && !sameSecond; ++pair) {
        const auto first = Decode(TokenOf(s.Login(name, HASH))).claims;
        const auto second = Decode(TokenOf(s.Login(name, HASH))).claims;
        sameSecond = first.at("iat") == second.at("iat");
        if (sameSecond) {
            EXPECT_NE(first.at("jti"), second.at("jti"));
        }
    }
    // Without this check, five pairs that all crossed a boundary would pass with no ids ever
    // compared.
    EXPECT_TRUE(sameSecond);
    EXPECT_EQ(d.claims.at("user_id").as_int64(), id);
    EXPECT_EQ(d.claims.at("user_name").as_string(), name);
    EXPECT_EQ(d.claims.at("client_version").as_string(), "1.2.3");
    EXPECT_EQ(d.claims.at("server_version").as_string(), "1.2.3");
    // Characters above 127 are written as \u escapes.
    EXPECT_NE(d.claimsText.find(R"("user_name":")" + TServiceServers::Prefix() + R"(Zo\u00EB")"),
              std::string::npos)
        << d.claimsText;

    // The API server's token step accepts it, and so does an independent implementation.
    EXPECT_EQ(s.TestApi(token, R"({"messageText":"hi"})").StatusCode, 200);
    const std::string jose = VerifyWithJose(token);
    // Stops the test here, since the empty answer that stands for a refusal would make the parse
    // below throw.
    ASSERT_FALSE(jose.empty()) << "jose refused the token";
    const auto checked = boost::json::parse(jose).as_object();
    EXPECT_EQ(checked.at("payload").at("user_name").as_string(), name);
    EXPECT_EQ(checked.at("header").at("typ").as_string(), "JWT");
}

TEST(AuthService, AnEmptySecretStillSignsTheToken) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const std::string name = TServiceServers::Prefix() + "nokey";
    s.AddUser(name, HASH);
    s.Config.ReplaceTokenKeys("", {}); // the keys the servers run with
    const std::string token = TokenOf(s.Login(name, HASH));
    TJwtValidation anyKey;
    // Both checks below use these same options, so the key alone tells them apart: the one the
    // servers were given must verify the token, and TServiceServers::SECRET must not.
    anyKey.SkipKeyValidation = true;
    EXPECT_NO_THROW(JwtVerify(token, "", TServiceServers::UnixNow(), anyKey));
    EXPECT_THROW(JwtVerify(token, TServiceServers::SECRET, TServiceServers::UnixNow(), anyKey), EJwtInvalid);
}

TEST(AuthService, HashesMatchWithoutRegardToLetterCase) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    // The last two pairs are no hashes at all, because the legacy form is compared as text. ÿ
    // (U+00FF) has its capital far away at Ÿ (U+0178), and ǅ is a title-case letter whose lower
    // case is ǆ, so a comparison that folds ASCII only would fail on them.
    struct Case {
        std::string stored, sent;
    } cases[] = {{HASH, HASH},
                 {Upper(HASH), HASH},
                 {HASH, Upper(HASH)},
                 {Upper(HASH), Upper(HASH)},
                 // Letters beyond ASCII follow the Unicode case rules as well.
                 {"Ärger-Öl-Ÿ-Я-ǅ", "ärger-öl-ÿ-я-ǆ"},
                 {"ärger-öl-ÿ-я", "ÄRGER-ÖL-Ÿ-Я"}};
    // The counter gives each case a user of its own, so no lookup can find the row of an earlier
    // case.
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = TServiceServers::Prefix() + "case" + std::to_string(n++);
        s.AddUser(name, c.stored);
        EXPECT_EQ(s.Login(name, c.sent).StatusCode, 200) << c.stored << " / " << c.sent;
    }
}

TEST(AuthService, UnknownUsersAndWrongHashesGetTheSameRefusal) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const std::string quoted = TServiceServers::Prefix() + "O'Brien \"Bob\"";
    s.AddUser(quoted, HASH);
    // This success comes first to show that the row can be found in spite of its quotes; the
    // refusals below are then due to the name or the hash that was sent.
    EXPECT_EQ(s.Login(quoted, HASH).StatusCode, 200); // looked up as the literal text

    // Dropping the first digit and appending "0" keeps the length and the alphabet of a hash, so
    // it is wrong by value and not by form. The names with OR would match rows if they were
    // spliced into the SQL text. The quoted user fails three times, below the ten at which a name
    // is throttled, so 401 is right for each case.
    struct Case {
        std::string name, hash;
    } cases[] = {
        {TServiceServers::Prefix() + "nobody", HASH},
        {quoted, HASH.substr(1) + "0"},
        {quoted, ""},
        {quoted, HASH + " "},
        {TServiceServers::Prefix() + "O'Brien", HASH},
        {"' OR '1'='1", HASH},
        {"' OR '1'='1' -- ", HASH},
        {"\" OR \"\"=\"", HASH},
    };
    for (const auto& c : cases) {
        s.Log->Clear();
        const auto r = s.Login(c.name, c.hash);
        EXPECT_EQ(r.StatusCode, 401) << c.name;
        EXPECT_EQ(r.Body, REFUSAL_BODY) << c.name;
        EXPECT_EQ(s.Log->AtLevel(2), std::vector<std::string>{REFUSAL_LINE}) << c.name;
    }
}

TEST(AuthService, ARowInArgon2idFormLogsInWithTheSameClientHashAndRefusesAsBefore) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const std::string name = TServiceServers::Prefix() + "converted";
    const std::string damaged = TServiceServers::Prefix() + "damaged";
    const int id = s.AddUser(name, MakePasswordRecord(HASH));
    std::string broken = MakePasswordRecord(HASH);
    // "A" stands for six zero bits in base64, so the record still decodes but holds another
    // result. It must therefore count as a wrong password, with the single refusal line, and not
    // as an unusable row.
    s.AddUser(damaged, broken.replace(broken.size() - 3, 3, "AAA"));

    for (const auto& sent : {HASH, Upper(HASH)}) {
        const auto claims = Decode(TokenOf(s.Login(name, sent))).claims;
        EXPECT_EQ(claims.at("user_id").as_int64(), id);
        EXPECT_EQ(claims.at("user_name").as_string(), name);
    }
    struct Case {
        std::string name, hash;
    } refused[] = {{name, HASH.substr(1) + "0"}, {name, ""}, {damaged, HASH}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name + " / " + c.hash);
        s.Log->Clear();
        const auto r = s.Login(c.name, c.hash);
        EXPECT_EQ(r.StatusCode, 401);
        EXPECT_EQ(r.Body, REFUSAL_BODY);
        EXPECT_EQ(s.Log->AtLevel(2), std::vector<std::string>{REFUSAL_LINE});
    }
}

// A row made by a standard Argon2 library from the lower-case SHA-256 logs in with either case; a
// row no hash can match is refused like a wrong password, and the log says which row and why.
TEST(AuthService, ARecordOfAStandardLibraryLogsInAndAnUnusableOneIsLoggedByItsUser) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const std::string standard = TServiceServers::Prefix() + "standard";
    const std::string record = StandardArgon2Record(HASH);
    ASSERT_TRUE(record.starts_with("$argon2id$")) << "python3-argon2 missing? " << record;
    s.AddUser(standard, record);
    for (const auto& sent : {HASH, Upper(HASH)})
        EXPECT_EQ(Decode(TokenOf(s.Login(standard, sent))).claims.at("user_name").as_string(), standard);

    // The reason for "cut" stops at the colon, because what follows is the Argon2 library's own
    // wording. The comparison below is by prefix for that reason.
    struct Case {
        std::string name, stored, reason;
    } unusable[] = {
        {"variant", StandardArgon2Record(HASH, "I"),
         "the record is of the Argon2 variant argon2i; only argon2id records are accepted"},
        {"bcrypt", "$2b$12$abcdefghijklmnopqrstuuJ9lXW8v7P0dJ0Y1bGz7Tq6r2Wl8YcIu",
         "the record is of the scheme \"2b\", which this server does not verify"},
        {"cut", record.substr(0, 30), "the Argon2id record cannot be verified: "},
    };
    for (const auto& c : unusable) {
        SCOPED_TRACE(c.name);
        const std::string name = TServiceServers::Prefix() + c.name;
        const int id = s.AddUser(name, c.stored);
        s.Log->Clear();
        const auto r = s.Login(name, HASH);
        EXPECT_EQ(r.StatusCode, 401);
        EXPECT_EQ(r.Body, REFUSAL_BODY);
        const auto lines = s.Log->AtLevel(2);
        // Has to be an ASSERT, since both lines are accessed by index below.
        ASSERT_EQ(lines.size(), 2u);
        // rfind with position 0 can match only at the start, so this asks whether the line begins
        // with the expected text.
        EXPECT_EQ(lines[0].rfind("Login Error: the stored password of user \"" + name + "\" (user_id " +
                                     std::to_string(id) + ") is unusable: " + c.reason,
                                 0),
                  0u)
            << lines[0];
        // Looks for the second half of the stored value because its beginning may rightly show up
        // in the reason, as the scheme "2b" does.
        EXPECT_EQ(lines[0].find(c.stored.substr(c.stored.size() / 2)), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], REFUSAL_LINE);
    }
}

TEST(AuthService, AnUnknownNameCostsOneDummyVerificationOnceTheTableHoldsArgon2idRows) {
    if (!RunInOwnFolder()) return;
    // Each pair is {all verifications, those against the dummy}. In the mixed table an unknown
    // name gives {1, 1} and a wrong hash of a record row {1, 0}: both cost one computation, so the
    // work done does not tell whether the name exists.
    struct Case {
        const char* table;
        bool withRecord;
        // Argon2id verifications (all, of them the dummy's) for: unknown name, wrong hash of a
        // legacy row, wrong hash of a record row.
        uint64_t unknown[2], wrongLegacy[2], wrongRecord[2];
    } cases[] = {
        {"legacy", false, {0, 0}, {0, 0}, {0, 0}},
        {"mixed", true, {1, 1}, {0, 0}, {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // Whether any Argon2id row exists is a property of the whole table, so each case needs a
        // database that no other test writes to.
        TOwnDatabase db(c.table);
        TServiceServers s("[Settings]\nwebClientVersion=1.2.3\n", 0, db.Name);
        // The rows go in after the servers object is built, so a look at the table made only
        // during its construction would miss the record row.
        db.Run("INSERT INTO users (user_name, user_password) VALUES ('legacy', '" + HASH + "')");
        if (c.withRecord)
            db.Run("INSERT INTO users (user_name, user_password) VALUES ('record', '" +
                   MakePasswordRecord(HASH) + "')");
        auto verificationsOf = [&](const std::string& name) {
            // The counters belong to the whole process, which the servers share. The difference is
            // this login's own work only because no other login runs meanwhile.
            const auto before = PasswordVerifications();
            const auto r = s.Login(name, HASH.substr(1) + "0");
            EXPECT_EQ(r.StatusCode, 401) << name;
            EXPECT_EQ(r.Body, REFUSAL_BODY) << name;
            const auto after = PasswordVerifications();
            return std::vector<uint64_t>{after.All - before.All, after.Dummy - before.Dummy};
        };
        // The two pointers turn the C array into a vector, so that a failure prints both numbers.
        EXPECT_EQ(verificationsOf("nobody"), std::vector<uint64_t>(c.unknown, c.unknown + 2));
        EXPECT_EQ(verificationsOf("legacy"), std::vector<uint64_t>(c.wrongLegacy, c.wrongLegacy + 2));
        if (c.withRecord) {
            EXPECT_EQ(verificationsOf("record"), std::vector<uint64_t>(c.wrongRecord, c.wrongRecord + 2));
        }
        EXPECT_EQ(s.Login("legacy", HASH).StatusCode, 200);
    }
}

TEST(AuthService, TheEleventhFailureForANameAnswers429WithoutTouchingTheDatabase) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const std::string name = TServiceServers::Prefix() + "hammered";
    const std::string other = TServiceServers::Prefix() + "bystander";
    const std::string lucky = TServiceServers::Prefix() + "forgetful";
    for (const auto& n : {name, other, lucky})
        s.AddUser(n, HASH);
    const std::string wrong = HASH.substr(1) + "0";
    // Ten failures are still answered with 401 and fill the name's window; the next attempt is the
    // first to be refused.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(s.Login(name, wrong).StatusCode, 401) << i;

    s.Log->Clear();
    const std::string throttledBody =
        "{\r\n    \"error\": {\r\n        \"code\": \"TooManyRequests\",\r\n"
        "        \"message\": \"Too many failed logins; try again later\"\r\n    }\r\n}";
    // Also the right hash, and the name in other letter case, wait for the window.
    for (const auto& [n, hash] : {std::pair{name, wrong}, {name, HASH}, {Upper(name), HASH}}) {
        SCOPED_TRACE(n + " / " + hash);
        const auto r = s.Login(n, hash);
        EXPECT_EQ(r.StatusCode, 429);
        EXPECT_EQ(r.Body, throttledBody);
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        const std::string retry = r.Header("Retry-After");
        // Accepts whole seconds from 1 to 99 without a leading zero, and the next check narrows
        // that to 60, the length of the window. A 0 would invite a retry that is refused again.
        EXPECT_TRUE(std::regex_match(retry, std::regex("[1-9][0-9]?"))) << retry;
        EXPECT_LE(std::stoi(retry), 60);
    }
    const auto lines = s.Log->Texts();
    // Creating the database module logs this line, so a count of 0 shows that the refusals came
    // before any database work.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "TAuthDatabase.DataModuleCreate"), 0);
    // Three refusals leave one line, and the attempt in upper case adds none of its own, so it was
    // counted under the same account.
    EXPECT_EQ(s.Log->AtLevel(2),
              std::vector<std::string>{"Login throttled: too many failed logins for user \"" + name + "\""});

    // Another name from the same address still logs in; a success forgets a name's failures.
    EXPECT_EQ(s.Login(other, HASH).StatusCode, 200);
    // Nine failures stay just below the limit. If the success between the rounds did not clear
    // them, the second round's first failure would be the tenth and its next attempt would get 429
    // in place of 401.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 9; ++i)
            ASSERT_EQ(s.Login(lucky, wrong).StatusCode, 401) << round << " " << i;
        ASSERT_EQ(s.Login(lucky, HASH).StatusCode, 200) << round;
    }
}

// The database matches a name without regard to accents or letter case: every spelling it takes for
// the account counts against the account, and none of them logs in once it is throttled.
TEST(AuthService, EverySpellingTheDatabaseMatchesCountsAgainstTheOneAccount) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const std::string base = TServiceServers::Prefix();
    s.AddUser(base + "alice", MakePasswordRecord(HASH));
    // There are ten spellings and each fails once, which exactly fills the limit of one account.
    // Were they counted apart, each would hold a single failure and the logins with the right hash
    // below would go through.
    const std::string variants[] = {"alice",      "\u00e5lice", "\u00e0lice", "\u00c0lice", "alic\u00e9",
                                    "AL\u0130CE", "\u0101lice", "\u00e4lice", "ALICE  ",    "Alice"};
    const std::string wrong = HASH.substr(1) + "0";
    for (const auto& v : variants)
        ASSERT_EQ(s.Login(base + v, wrong).StatusCode, 401) << v;
    for (const auto& v : variants) {
        SCOPED_TRACE(v);
        EXPECT_EQ(s.Login(base + v, HASH).StatusCode, 429);
    }
}

// Guesses sent all at once from many addresses: no more than the limit reach the password check,
// the others are told to wait.
TEST(AuthService, SimultaneousGuessesStayWithinTheLimit) {
    if (!RunInOwnFolder()) return;
    TServiceServers s("[Settings]\nwebClientVersion=1.2.3\n[Security]\nTrustedProxies=127.0.0.0/8\n");
    const std::string name = TServiceServers::Prefix() + "besieged";
    s.AddUser(name, MakePasswordRecord(HASH));
    const std::string wrong = HASH.substr(1) + "0";
    const auto before = PasswordVerifications();
    constexpr int GUESSES = 200;
    std::vector<int> statuses(GUESSES);
    std::vector<std::thread> threads;
    for (int i = 0; i < GUESSES; ++i)
        threads.emplace_back([&, i] {
            const std::string from = "198.51." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
            // Each thread writes only its own element of a vector that was sized beforehand, so no
            // lock is needed. The results are read after the joins.
            statuses[i] = s.Login(name, wrong, "1.2.3", {{"X-Forwarded-For", from}}).StatusCode;
        });
    for (auto& t : threads)
        t.join();
    const auto after = PasswordVerifications();
    EXPECT_LE(after.All - before.All, 10u);
    // Ties the answers to the work: each 401 stands for one Argon2id computation, and a guess
    // answered otherwise cost none.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), static_cast<long>(after.All - before.All));
    for (int status : statuses)
        EXPECT_TRUE(status == 401 || status == 429 || status == 503) << status;
    // The right hash has to wait as well, now that the burst has used up the failures the name is
    // allowed.
    EXPECT_EQ(s.Login(name, HASH).StatusCode, 429);
}

TEST(AuthService, FailuresFromOneAddressAreCountedOverAllNames) {
    if (!RunInOwnFolder()) return;
    TServiceServers s("[Settings]\nwebClientVersion=1.2.3\n[Security]\nLoginFailuresPerAddressPerMinute=3\n");
    const std::string name = TServiceServers::Prefix() + "neighbour";
    s.AddUser(name, HASH);
    // The three names differ and do not exist, so each holds one failure and only the count of
    // their common address reaches 3.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(s.Login(TServiceServers::Prefix() + "guess" + std::to_string(i), HASH).StatusCode, 401);
    s.Log->Clear();
    // The account exists and the hash is right, so nothing but the address can be the cause of
    // this refusal.
    const auto r = s.Login(name, HASH);
    EXPECT_EQ(r.StatusCode, 429);
    EXPECT_FALSE(r.Header("Retry-After").empty());
    EXPECT_EQ(s.Log->AtLevel(2),
              std::vector<std::string>{"Login throttled: too many failed logins from address 127.0.0.1"});
}

// Behind a trusted balancer the forwarded client address is counted; from any other peer the
// header is ignored and the peer's own address is counted, whatever the header says.
TEST(AuthService, TheAddressLimitCountsTheForwardedClientOnlyBehindATrustedProxy) {
    if (!RunInOwnFolder()) return;
    const std::string wrong = HASH.substr(1) + "0";
    // Each call gives a new name, which keeps the limit on names out of play and leaves the
    // address as the only thing that adds up.
    auto guess = [n = 0]() mutable { return TServiceServers::Prefix() + "xff" + std::to_string(n++); };
    auto from = [](const std::string& address) {
        return TServiceServers::THeaderList{{"X-Forwarded-For", address}};
    };
    const std::string SETTINGS = "[Settings]\nwebClientVersion=1.2.3\n[Security]\n";
    {
        TServiceServers s(SETTINGS + "LoginFailuresPerAddressPerMinute=3\nTrustedProxies=192.0.2.1\n");
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(
                s.Login(guess(), wrong, "1.2.3", from("198.51.100." + std::to_string(10 + i))).StatusCode,
                401)
                << i;
        s.Log->Clear();
        EXPECT_EQ(s.Login(guess(), wrong, "1.2.3", from("198.51.100.99")).StatusCode, 429);
        EXPECT_EQ(s.Log->AtLevel(2),
                  std::vector<std::string>{"Login throttled: too many failed logins from address 127.0.0.1"});
    }
    {
        TServiceServers s(SETTINGS +
                          "LoginFailuresPerAddressPerMinute=10\nTrustedProxies=192.0.2.1, 127.0.0.0/8\n");
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(s.Login(guess(), wrong, "1.2.3", from("198.51.100.1, 203.0.113.7")).StatusCode, 401)
                << i;
        s.Log->Clear();
        const auto throttled = s.Login(guess(), wrong, "1.2.3", from("203.0.113.7"));
        EXPECT_EQ(throttled.StatusCode, 429);
        EXPECT_FALSE(throttled.Header("Retry-After").empty());
        EXPECT_EQ(s.Log->AtLevel(2), std::vector<std::string>{
                                         "Login throttled: too many failed logins from address 203.0.113.7"});
        // An address next to the throttled one has a count of its own, so this guess still gets as
        // far as the password check.
        EXPECT_EQ(s.Login(guess(), wrong, "1.2.3", from("203.0.113.8")).StatusCode, 401);
        EXPECT_EQ(s.Login(guess(), wrong).StatusCode, 401); // the balancer's own address
    }
}

TEST(AuthService, LoginLogsInOrderAndEscapesTheUserName) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    // Written out raw, the line break would split the log entry in two and let a user name pose as
    // a line of its own.
    const std::string name = TServiceServers::Prefix() + "line\r\nbreak\x01";
    s.AddUser(name, HASH);
    s.Log->Clear();
    ASSERT_EQ(s.Login(name, HASH).StatusCode, 200);
    std::vector<std::string> serviceLines; // levels 2 to 5: everything but the request trace
    for (const auto& [level, text] : s.Log->Entries())
        if (level >= 2) serviceLines.push_back(std::to_string(level) + " " + text);
    // The whole list is compared, so the order counts: the database module exists before the login
    // line is written and is freed after it, all within the one request.
    EXPECT_EQ(serviceLines,
              (std::vector<std::string>{
                  "5 TAuthDatabase.DataModuleCreate",
                  "5 TAuthService.AfterConstruction - AuthDb created",
                  "3 AuthService.Login - User: \"" + TServiceServers::Prefix() + "line\\r\\nbreak\\x01\"",
                  "5 TAuthService.BeforeDestruction - AuthDb freed",
              }));
    // This goes through the entries of every level, the request trace included, which the list
    // above leaves out.
    for (const auto& text : s.Log->Texts())
        EXPECT_EQ(text.find(HASH), std::string::npos) << "the hash reached the log: " << text;
}

// With refresh tokens or sessions on, VerifyVersion says so, for a page that has no token yet and
// for the page's list of devices; with both off its answer names neither.
TEST(AuthService, VerifyVersionSaysWhenRefreshTokensOrSessionsAreOn) {
    if (!RunInOwnFolder()) return;
    struct Case {
        std::string settings;
        bool refreshTokens, sessions;
    } cases[] = {
        {"", false, false},
        {"[Security]\nRefreshTokens=on\n", true, false},
        {"[Security]\nSessions=on\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        TServiceServers s(c.settings);
        const auto answer = JsonBody(s.PostAuth("VerifyVersion", {{"clientVersion", "1.0"}}));
        EXPECT_EQ(answer.contains("refreshTokens"), c.refreshTokens);
        EXPECT_EQ(answer.contains("sessions"), c.sessions);
        // Read only where the member is expected, because at() throws when it is absent.
        if (c.refreshTokens) EXPECT_EQ(answer.at("refreshTokens"), "on");
        if (c.sessions) EXPECT_EQ(answer.at("sessions"), "on");
    }
}

TEST(AuthService, VersionsComeFromTheSettingsFileAtEveryCall) {
    if (!RunInOwnFolder()) return;
    TServiceServers s("");
    const std::string name = TServiceServers::Prefix() + "v";
    s.AddUser(name, HASH);

    // Not configured: the login still succeeds and records empty versions.
    const auto claims = Decode(TokenOf(s.Login(name, HASH, ""))).claims;
    EXPECT_EQ(claims.at("client_version").as_string(), "");
    EXPECT_EQ(claims.at("server_version").as_string(), "");
    auto r = s.PostAuth("VerifyVersion", {{"clientVersion", "1.0"}});
    // A missing setting is reported inside the body while the status stays 200, so a client has to
    // look at the "error" member.
    EXPECT_EQ(r.StatusCode, 200);
    EXPECT_EQ(JsonBody(r), (boost::json::object{{"webClientVersion", ""},
                                                {"error", "webClientVersion is not configured."}}));

    // Edited while the servers run: the next call sees it.
    WriteTestSettings(GetIniFileName(), "[Settings]\nwebClientVersion=2.0\n");
    // The client says 1.0 while the file says 2.0, and the login still succeeds: it records both
    // versions in the token and leaves the comparison to VerifyVersion.
    EXPECT_EQ(Decode(TokenOf(s.Login(name, HASH, "1.0"))).claims.at("server_version").as_string(), "2.0");
    // The versions are compared exactly. A trailing blank, a letter in front or a line break is
    // enough to make a mismatch.
    struct Case {
        std::string client;
        bool match;
    } cases[] = {{"2.0", true}, {"2.0 ", false}, {"V2.0", false}, {"", false}, {"2.0\n", false}};
    for (const auto& c : cases) {
        s.Log->Clear();
        r = s.PostAuth("VerifyVersion", {{"clientVersion", c.client}});
        EXPECT_EQ(r.StatusCode, 200);
        const auto body = JsonBody(r);
        const auto lines = s.Log->Texts(1);
        const auto mismatchLines = std::count_if(lines.begin(), lines.end(), [](const std::string& t) {
            return t.rfind("webApp version mismatch", 0) == 0;
        });
        if (c.match) {
            EXPECT_EQ(body, (boost::json::object{{"webClientVersion", "2.0"}})) << c.client;
            EXPECT_EQ(mismatchLines, 0) << c.client;
            continue;
        }
        EXPECT_EQ(body, (boost::json::object{
                            {"webClientVersion", "2.0"},
                            {"error", "webApp version mismatch\r\n  Client version: " + c.client +
                                          "\r\n  Server version: 2.0\r\nPlease clear cache and reload."}}))
            << c.client;
        EXPECT_EQ(mismatchLines, 1) << c.client;
        // The body above repeats the client's text unchanged, but the log has it escaped: "2.0"
        // with a line break after it stays on one log line.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "webApp version mismatch client ver: " + EscapeControlChars(c.client) +
                                 " required ver: 2.0"),
                  1)
            << c.client;
    }
}

TEST(AuthService, StoppedDatabaseAnswers500ForLoginButVerifyVersionStillWorks) {
    if (!RunInOwnFolder()) return;
    // Nothing listens on this port, so a connection attempt fails at once and the database server
    // the other tests use need not be stopped.
    TServiceServers s("[Settings]\nwebClientVersion=1.2.3\n", ClosedPort());
    const auto r = s.Login("anyone", HASH);
    EXPECT_EQ(r.StatusCode, 500);
    EXPECT_EQ(JsonBody(r),
              (boost::json::object{{"error",
                                    {{"code", "Exception"},
                                     {"message", "Login failed: Unable to connect to the database."}}}}));
    const auto entries = s.Log->Entries();
    // Matches by prefix, because the rest of such a line is the database client's own message,
    // which can differ between systems.
    auto has = [&](int level, const std::string& prefix) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const auto& e) { return e.first == level && e.second.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has(2, "--TAuthDatabase.DataModuleCreate -Error connecting to database: "));
    EXPECT_TRUE(has(1, "Login failed due to database error: "));

    s.Log->Clear();
    const auto v = s.PostAuth("VerifyVersion", {{"clientVersion", "1.2.3"}});
    EXPECT_EQ(v.StatusCode, 200);
    EXPECT_EQ(JsonBody(v), (boost::json::object{{"webClientVersion", "1.2.3"}}));
    const auto texts = s.Log->Texts(2);
    // The failure to connect is logged once for this call too, although its answer needs no
    // database and is complete.
    EXPECT_EQ(std::count_if(
                  texts.begin(), texts.end(),
                  [](const std::string& t) { return t.rfind("--TAuthDatabase.DataModuleCreate", 0) == 0; }),
              1);
}

TEST(AuthService, AMalformedRequestOpensNoDatabaseConnection) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    // The counter is the whole database server's, and other tests may connect meanwhile: a request
    // that opens no connection shows no change in at least one of some tries.
    auto opened = [&](auto request) {
        // Starts far above any real count so that the first try replaces it. With other tests
        // connecting, the changes might be 2, 1 and 0: the loop ends at the 0 and answers it. A
        // request that does connect shows at least 1 in each of the 20 tries.
        long long fewest = 1 << 30;
        for (int attempt = 0; attempt < 20 && fewest > 0; ++attempt) {
            const long long before = s.Connections();
            request();
            fewest = std::min(fewest, s.Connections() - before);
        }
        return fewest;
    };
    const std::string name = TServiceServers::Prefix() + "counted";
    s.AddUser(name, HASH);
    // Shows first that the measure notices a connection at all. Connections of other tests can
    // only raise the number, hence "at least 1".
    EXPECT_GE(opened([&] { EXPECT_EQ(s.Login(name, HASH).StatusCode, 200); }), 1);
    // An operation that never queries opens none either: it goes by what a recent attempt found.
    EXPECT_EQ(opened([&] {
                  EXPECT_EQ(s.PostAuth("VerifyVersion", {{"clientVersion", "1"}}).StatusCode, 200);
              }),
              0);
    EXPECT_EQ(opened([&] {
                  EXPECT_EQ(s.PostAuth("Login", {{"username", "x"}, {"password", "y"}}).StatusCode, 400);
              }),
              0);
    EXPECT_EQ(opened([&] { EXPECT_EQ(s.PostAuth("VerifyVersion", {}).StatusCode, 400); }), 0);
    // The token is a signed one, so the request passes the token step and is refused for its body.
    EXPECT_EQ(opened([&] { EXPECT_EQ(s.TestApi(TServiceServers::SignedToken(), "{}").StatusCode, 400); }), 0);
    const auto lines = s.Log->Texts();
    // The log has not been cleared since the servers started, so this covers the whole test: the
    // API's service object was not even created.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "TApiService.Create"), 0);
}

TEST(AuthService, ConcurrentLoginsEachHaveTheirOwnConnection) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const std::string name = TServiceServers::Prefix() + "twin";
    s.AddUser(name, HASH);
    // While the table is locked both lookups wait, each on its own session.
    TDbConnection locker;
    // LOCK TABLES belongs to the session that issued it, so the lock needs a connection of its own
    // that stays open until both lookups have been seen. The user has to be added before it, as
    // the lock would hold up that insert too.
    UseTestDatabase(locker);
    TDbQuery lock(&locker);
    lock.SetSQL("LOCK TABLES users WRITE");
    lock.ExecSQL();
    int status[2] = {0, 0};
    std::thread calls[2];
    for (int i = 0; i < 2; ++i)
        calls[i] = std::thread([&, i] { status[i] = s.Login(name, HASH).StatusCode; });
    int waiting = 0;
    // Polls for about five seconds at most, 500 tries of 10 ms, and stops as soon as both lookups
    // are seen waiting at the same moment.
    for (int tries = 0; tries < 500 && waiting < 2; ++tries) {
        waiting = OwnSessionsInLookup(s.Monitor);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The lock has to go before the joins, since the logins cannot finish while it is held. The
    // count is checked only after them, so a failed check leaves no thread running.
    lock.SetSQL("UNLOCK TABLES");
    lock.ExecSQL();
    for (auto& t : calls)
        t.join();
    EXPECT_EQ(waiting, 2);
    EXPECT_EQ(status[0], 200);
    EXPECT_EQ(status[1], 200);
    const auto lines = s.Log->Texts();
    // One module for each login: had they shared a connection, the second lookup could not have
    // been waiting beside the first.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "TAuthDatabase.DataModuleCreate"), 2);
}

} // namespace

// Where each of the real servers' answers is made: only Login, which queries and computes Argon2id,
// is handed to a worker; VerifyVersion, TestApi, the pages, OPTIONS, 404 and 405 are answered on the
// I/O thread that read the request.
TEST(AuthService, OnlyOperationsThatUseTheDatabaseAreHandedToAWorker) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    // Logout and Refresh are expected on a worker as well. The same path is not under another
    // method, which ends in 405, nor on the api server, which has no AuthService. The entry in
    // lower case shows that letter case does not change the choice.
    const struct Case {
        const char* server;
        const char* method;
        const char* path;
        bool worker;
    } cases[] = {
        {"auth", "POST", "AuthService/Login", true},          {"auth", "POST", "authservice/login", true},
        {"auth", "POST", "AuthService/Logout", true},         {"auth", "POST", "AuthService/Refresh", true},
        {"auth", "POST", "AuthService/VerifyVersion", false}, {"api", "POST", "ApiService/TestApi", false},
        {"auth", "GET", "AuthService/Login", false},          {"auth", "OPTIONS", "AuthService/Login", false},
        {"auth", "POST", "AuthService/Nothing", false},       {"api", "POST", "AuthService/Login", false},
        {"auth", "GET", "openapi/swagger.json", false},       {"api", "GET", "swaggerui", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + c.method + " " + c.path);
        // No request is sent: it is filled in by hand and only the decision is asked for, so the
        // operations themselves do not run.
        THttpRequest request;
        request.Method = c.method;
        request.RawPath = std::string("/korvl/brenmoor/") + c.server + "/" + c.path;
        // The three segments are korvl, brenmoor and the server's own name; what follows them is
        // the service and the operation.
        request.PrefixSegmentCount = 3;
        const TRestServer& server =
            std::string(c.server) == "auth" ? s.Auth->RestServer() : s.Api->RestServer();
        EXPECT_EQ(server.MayBlock(request), c.worker);
    }
}
