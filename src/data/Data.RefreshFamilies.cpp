/*
 * Keeps a refresh token family's row and its tokens consistent by writing the family's row before
 * anything else. TakeRefreshFamily and RevokeRefreshFamily open no transaction themselves and rely
 * on the caller's, while EndRefreshFamilyOf finds the family by token hash and supplies one. The
 * row's revoked flag decides between a rotation and an end.
 */
#include "data/Data.RefreshFamilies.h"

#include <chrono>

#include "data/Data.TokenRevocations.h"
#include "data/uLibrary.h"
#include "platform/db/Db.Query.h"
#include "platform/db/Db.Retry.h"

namespace {

int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Empty text counts as 0, where std::stoll would throw.
int64_t Int64Of(const TDbField& field) {
    const std::string text = field.AsString();
    return text.empty() ? 0 : std::stoll(text);
}

} // namespace

TDbTransaction::TDbTransaction(TDbConnection& connection) : FConnection(connection) {
    DoExec(FConnection, "START TRANSACTION");
}

TDbTransaction::~TDbTransaction() {
    if (!FOpen) return;
    try {
        DoExec(FConnection, "ROLLBACK");
    } catch (...) {
        // A connection that broke has lost the transaction with it.
    }
}

void TDbTransaction::Commit() {
    // If COMMIT throws, FOpen stays true and the destructor still attempts a rollback.
    DoExec(FConnection, "COMMIT");
    FOpen = false;
}

bool TakeRefreshFamily(TDbConnection& connection, const std::string& family, long long userId,
                       int64_t expiresAt) {
    TDbQuery take(&connection);
    take.SetSQL("UPDATE refresh_families SET rotations = rotations + 1, expires_at = GREATEST(expires_at, "
                ":expires) WHERE family_id = :family AND revoked = 0");
    take.ParamByName("expires").Value = static_cast<long long>(expiresAt);
    take.ParamByName("family").Value = family;
    // The update always changes rotations, so a live family counts as one affected row even when
    // expires_at stays the same.
    if (take.ExecSQL() == 1) return true;
    TDbQuery row(&connection);
    row.SetSQL("SELECT revoked FROM refresh_families WHERE family_id = :family FOR UPDATE");
    row.ParamByName("family").Value = family;
    row.Open();
    // A row found here was passed over by the update, so the family counts as ended. Only when
    // there is none is a first one inserted, with one rotation.
    if (!row.Eof()) return false;
    DoExec(connection,
           "INSERT INTO refresh_families (family_id, user_id, rotations, expires_at) VALUES (:family, :user, "
           "1, :expires)",
           {family, userId, static_cast<long long>(expiresAt)});
    return true;
}

std::vector<TSignOut> RevokeRefreshFamily(TDbConnection& connection, const std::string& family,
                                          long long userId) {
    const int64_t now = NowSeconds();
    // A family without a row gets one already revoked, so a later TakeRefreshFamily is refused
    // instead of creating a live one.
    DoExec(
        connection,
        "INSERT INTO refresh_families (family_id, user_id, revoked, expires_at) VALUES (:family, :user, 1, "
        ":expires) ON DUPLICATE KEY UPDATE revoked = 1",
        {family, userId, static_cast<long long>(now + REFRESH_TOKEN_SECONDS)});
    // A locking read: it sees the latest committed rows, whatever this transaction read before.
    TDbQuery query(&connection);
    query.SetSQL("SELECT access_jti, user_id, access_iat, access_exp FROM refresh_tokens WHERE family_id = "
                 ":family FOR UPDATE");
    query.ParamByName("family").Value = family;
    query.Open();
    std::vector<TSignOut> revoked;
    for (; !query.Eof(); query.Next()) {
        TSignOut access{query.Fields()[0]->AsString(), std::stoll(query.Fields()[1]->AsString()),
                        Int64Of(*query.Fields()[2]), Int64Of(*query.Fields()[3]), ""};
        // A token expiring at this very second still counts as in force: with now at 1000, an
        // expiry of 1000 is kept and 999 is left out.
        if (access.ExpiresAt >= now) revoked.push_back(std::move(access));
    }
    DoExec(connection, "UPDATE refresh_tokens SET used = 1 WHERE family_id = :family", {family});
    for (const auto& access : revoked)
        StoreTokenRevocation(connection, access);
    return revoked;
}

std::vector<TSignOut> EndRefreshFamilyOf(TDbConnection& connection, const std::string& refreshHash) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT family_id, user_id FROM refresh_tokens WHERE token_hash = :hash");
    query.ParamByName("hash").Value = refreshHash;
    query.Open();
    if (query.Eof()) return {};
    const std::string family = query.Fields()[0]->AsString();
    const long long userId = std::stoll(query.Fields()[1]->AsString());
    query.Close();
    // A conflict with a rotation of the family on another node of a cluster rolls this back as a
    // deadlock: run again, it ends the family with the token that rotation made.
    std::vector<TSignOut> revoked;
    // Each attempt assigns the list anew, so the result holds what the committed attempt found and
    // nothing from one rolled back.
    RetryOnDeadlock([&] {
        TDbTransaction transaction(connection);
        revoked = RevokeRefreshFamily(connection, family, userId);
        transaction.Commit();
    });
    return revoked;
}
