/*
 * Keeps the database side of two-step login: a user's sealed TOTP secrets, recovery code digests
 * and the challenges that link a password login to its code. An enrolment goes from
 * StorePendingTotp to EnableTotp, which moves the user to the confirmed secret and sets the flag
 * in user_states. A login goes from StoreChallenge through ReadChallenge to ClaimTotpStep or
 * UseRecoveryCode, and then ConsumeChallenge, with CountChallengeFailure for wrong codes. The
 * claims rest on the affected-row count of one conditional statement, so two requests racing for
 * the same code or challenge cannot both win.
 */
#include "data/Data.SecondFactor.h"

#include <chrono>

#include "data/Data.Module.h"
#include "data/Data.RefreshFamilies.h"
#include "data/uLibrary.h"
#include "platform/db/Db.Query.h"

namespace {

// Unix seconds from this process's clock, not the database's; the expiry conditions below compare
// stored times with it.
int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Runs one statement and answers how many rows it affected, which the claiming functions compare
// with 1.
unsigned long long Exec(TDbConnection& connection, const std::string& sql,
                        const std::vector<TDbValue>& values = {}) {
    TDbQuery query(&connection);
    query.SetSQL(sql);
    // Values go in by position, so they must follow the order of the parameters in the SQL.
    // Surplus values are ignored, and a parameter without a value is left unset.
    for (size_t i = 0; i < values.size() && i < query.Params().size(); ++i)
        query.Params()[i].Value = values[i];
    return query.ExecSQL();
}

std::string Text(const TDbQuery& query, std::string_view name) {
    return query.FieldByName(name).AsString();
}

} // namespace

// No row gives nullopt, while a row whose Secret is "" and Pending is not means an enrolment was
// begun but never confirmed. COALESCE turns NULL into "" so that callers have one form of absence
// to test.
std::optional<TTotpRow> ReadTotpRow(TDbConnection& connection, long long userId) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT COALESCE(secret, '') AS secret, COALESCE(pending_secret, '') AS pending, last_step "
                 "FROM user_totp WHERE user_id = :id");
    query.ParamByName("id").Value = userId;
    query.Open();
    if (query.Eof()) return std::nullopt;
    return TTotpRow{Text(query, "secret"), Text(query, "pending"), std::stoll(Text(query, "last_step"))};
}

// An existing row keeps its secret, last_step and created_at, so a user who enrols again can still
// log in with the old secret until EnableTotp replaces it.
void StorePendingTotp(TDbConnection& connection, long long userId, const std::string& sealed) {
    Exec(connection,
         "INSERT INTO user_totp (user_id, pending_secret, created_at) VALUES (:id, :sealed, :now) "
         "ON DUPLICATE KEY UPDATE pending_secret = VALUES(pending_secret)",
         {userId, sealed, static_cast<long long>(NowSeconds())});
}

void EnableTotp(TDbConnection& connection, long long userId, const std::string& sealed, int64_t step,
                const std::vector<std::string>& recoveryDigests) {
    TDbTransaction transaction(connection);
    // GREATEST keeps the accepted step from moving back on a new enrolment: with 100 stored and 98
    // given it stays 100, so codes up to step 100 remain refused. Clearing pending_secret ends the
    // enrolment in the same statement.
    Exec(connection,
         "INSERT INTO user_totp (user_id, secret, last_step, created_at) VALUES (:id, :sealed, :step, "
         ":now) "
         "ON DUPLICATE KEY UPDATE secret = VALUES(secret), pending_secret = NULL, "
         "last_step = GREATEST(last_step, VALUES(last_step)), created_at = VALUES(created_at)",
         {userId, sealed, static_cast<long long>(step), static_cast<long long>(NowSeconds())});
    // The old codes go before the new ones come in, so that codes from an earlier enrolment stop
    // working. Without the shared transaction, a failure between the two would leave the user with
    // no codes.
    Exec(connection, "DELETE FROM user_recovery_codes WHERE user_id = :id", {userId});
    for (const auto& digest : recoveryDigests)
        Exec(connection, "INSERT INTO user_recovery_codes (user_id, code_hash) VALUES (:id, :digest)",
             {userId, digest});
    Exec(connection,
         "INSERT INTO user_states (user_id, second_factor) VALUES (:id, 1) "
         "ON DUPLICATE KEY UPDATE second_factor = 1",
         {userId});
    transaction.Commit();
}

// Clears the flag together with what it stands for, so Login cannot see a second factor that has
// no secret behind it. The user_states row itself stays, and a user without one has no flag to
// clear.
void DisableTotp(TDbConnection& connection, long long userId) {
    TDbTransaction transaction(connection);
    Exec(connection, "UPDATE user_states SET second_factor = 0 WHERE user_id = :id", {userId});
    Exec(connection, "DELETE FROM user_recovery_codes WHERE user_id = :id", {userId});
    Exec(connection, "DELETE FROM user_totp WHERE user_id = :id", {userId});
    // Challenges still waiting for a code go too, as there is no secret left to check a code
    // against.
    Exec(connection, "DELETE FROM login_challenges WHERE user_id = :id", {userId});
    transaction.Commit();
}

// The step appears twice in the SQL but is passed once, in the place of its first appearance. With
// last_step 99, step 100 updates one row and gives true; the same code again finds 100 < 100
// false, updates none and gives false. A user without a row gets false as well.
bool ClaimTotpStep(TDbConnection& connection, long long userId, int64_t step) {
    return Exec(connection,
                "UPDATE user_totp SET last_step = :step WHERE user_id = :id AND last_step < :step",
                {static_cast<long long>(step), userId}) == 1;
}

// The test for used_at and its setting are one statement, so of two requests with the same code
// the second finds it marked and gets false.
bool UseRecoveryCode(TDbConnection& connection, long long userId, const std::string& digest) {
    return Exec(connection,
                "UPDATE user_recovery_codes SET used_at = :now WHERE user_id = :id AND code_hash = :digest "
                "AND used_at IS NULL",
                {static_cast<long long>(NowSeconds()), userId, digest}) == 1;
}

int RecoveryCodesLeft(TDbConnection& connection, long long userId) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT COUNT(*) FROM user_recovery_codes WHERE user_id = :id AND used_at IS NULL");
    query.ParamByName("id").Value = userId;
    query.Open();
    // COUNT answers one row even when nothing matches, so there is no need to test Eof first.
    return std::stoi(query.Fields()[0]->AsString());
}

void StoreChallenge(TDbConnection& connection, const std::string& digest, long long userId,
                    const std::string& clientVersion, int64_t expiresAt) {
    Exec(connection,
         "INSERT INTO login_challenges (challenge_hash, user_id, client_version, expires_at) "
         "VALUES (:digest, :id, :version, :expires)",
         {digest, userId, clientVersion, static_cast<long long>(expiresAt)});
    // The limit keeps the cleaning from slowing a login when many challenges have expired; later
    // calls take the rest. Deletion needs expires_at < now and reading needs expires_at >= now, so
    // a challenge still counts during its last second.
    Exec(connection, "DELETE FROM login_challenges WHERE expires_at < :now LIMIT 100",
         {static_cast<long long>(NowSeconds())});
}

std::optional<TChallenge> ReadChallenge(TDbConnection& connection, const std::string& digest) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT user_id, client_version FROM login_challenges WHERE challenge_hash = :digest AND "
                 "expires_at >= :now AND failures < :most");
    // Set by position, in the order digest, now, most of the SQL above.
    query.Params()[0].Value = digest;
    query.Params()[1].Value = static_cast<long long>(NowSeconds());
    query.Params()[2].Value = static_cast<long long>(CHALLENGE_FAILURES);
    query.Open();
    if (query.Eof()) return std::nullopt;
    return TChallenge{std::stoll(Text(query, "user_id")), Text(query, "client_version")};
}

// Adding and deleting are separate statements, but ReadChallenge and ConsumeChallenge test the
// count themselves, so a challenge at the limit is refused even before its row goes. With a limit
// of 5, the failure that takes 4 to 5 deletes it. An unknown digest changes nothing.
void CountChallengeFailure(TDbConnection& connection, const std::string& digest) {
    Exec(connection, "UPDATE login_challenges SET failures = failures + 1 WHERE challenge_hash = :digest",
         {digest});
    Exec(connection, "DELETE FROM login_challenges WHERE challenge_hash = :digest AND failures >= :most",
         {digest, static_cast<long long>(CHALLENGE_FAILURES)});
}

// Repeats the conditions of ReadChallenge, because the challenge may have expired, failed too
// often or been used since it was read. The delete is the claim: the request that removed the row
// gets true.
bool ConsumeChallenge(TDbConnection& connection, const std::string& digest) {
    return Exec(connection,
                "DELETE FROM login_challenges WHERE challenge_hash = :digest AND expires_at >= :now AND "
                "failures < :most",
                {digest, static_cast<long long>(NowSeconds()), static_cast<long long>(CHALLENGE_FAILURES)}) ==
           1;
}

std::vector<TSealedRow> ReadSealedRows(TDbConnection& connection) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT user_id, COALESCE(secret, '') AS secret, COALESCE(pending_secret, '') AS pending "
                 "FROM user_totp ORDER BY user_id");
    query.Open();
    std::vector<TSealedRow> rows;
    for (; !query.Eof(); query.Next())
        rows.push_back({std::stoll(Text(query, "user_id")), Text(query, "secret"), Text(query, "pending")});
    return rows;
}

bool ReplaceSealedRow(TDbConnection& connection, const TSealedRow& was, const TSealedRow& now) {
    // Turns "" back into NULL, undoing the COALESCE of ReadSealedRows, so that a rewritten row
    // keeps its absent values absent.
    auto nullable = [](const std::string& value) { return value.empty() ? TDbValue() : TDbValue(value); };
    // The row is found by was.UserId and compared with both old values. If the user enrolled or
    // confirmed between the read and this update, no row matches, the newer secret stays and the
    // answer is false.
    return Exec(connection,
                "UPDATE user_totp SET secret = :secret, pending_secret = :pending WHERE user_id = :id AND "
                "COALESCE(secret, '') = :wasSecret AND COALESCE(pending_secret, '') = :wasPending",
                {nullable(now.Secret), nullable(now.Pending), was.UserId, was.Secret, was.Pending}) == 1;
}

std::string SecondFactorTablesProblem(TDbConnection& connection) {
    return TablesProblem(
        connection,
        "SELECT (SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME IN ('user_totp', 'user_recovery_codes', 'login_challenges')) + "
        "(SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = 'user_states' AND COLUMN_NAME = 'second_factor')",
        4,
        "second-factor tables of sql/tokens.sql (user_totp, user_recovery_codes, "
        "login_challenges, user_states.second_factor) are missing: apply sql/tokens.sql "
        "to the database");
}

TTablesCheck& SecondFactorTables() {
    // Made at the first call and shared by the whole process; C++ makes that first call
    // thread-safe.
    static TTablesCheck tables(SecondFactorTablesProblem);
    return tables;
}
