#include "data/Data.Sessions.h"

#include <chrono>

#include "data/Data.RefreshFamilies.h"
#include "data/Data.TokenRevocations.h"
#include "data/uLibrary.h"
#include "platform/db/Db.Query.h"

namespace {

int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

std::string SessionRevocationKey(const std::string& sessionId) {
    return "s:" + sessionId;
}

std::string SessionClientDescription(const std::string& userAgent) {
    std::string description;
    for (const char c : userAgent) {
        if (description.size() >= SESSION_DESCRIPTION_CHARS) break;
        // Printable ASCII only: the column holds text, and the list shows it as it is.
        if (c >= 0x20 && c < 0x7f) description += c;
    }
    return description;
}

void OpenSession(TDbConnection& connection, const TNewSession& session, int64_t maxSeconds) {
    const long long now = NowSeconds();
    DoExec(connection,
           "INSERT INTO user_sessions (session_id, user_id, created_at, last_used_at, client_address, "
           "client_description, family_id) VALUES (:id, :user, :now, :used, :address, :description, "
           ":family)",
           {session.Id, session.UserId, now, now, session.ClientAddress.substr(0, 64),
            SessionClientDescription(session.ClientDescription),
            session.Family.empty() ? TDbValue() : TDbValue(session.Family)});
    // Two range deletes, each on an index of its own.
    const long long before = now - SESSION_RETENTION_SECONDS;
    DoExec(connection,
           "DELETE FROM user_sessions WHERE ended_at < :before LIMIT " + std::to_string(SESSION_PURGE_BATCH),
           {before});
    DoExec(connection,
           "DELETE FROM user_sessions WHERE created_at < :before LIMIT " +
               std::to_string(SESSION_PURGE_BATCH),
           {static_cast<long long>(before - maxSeconds)});
}

std::optional<TFamilySession> UseFamilySession(TDbConnection& connection, const std::string& family,
                                               int64_t maxSeconds, int64_t idleSeconds) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT session_id, ended_at, created_at, last_used_at FROM user_sessions WHERE family_id = "
                 ":family");
    query.ParamByName("family").Value = family;
    query.Open();
    if (query.Eof()) return std::nullopt;
    const int64_t now = NowSeconds();
    const bool tooOld = std::stoll(query.Fields()[2]->AsString()) + maxSeconds < now;
    const bool idle = idleSeconds > 0 && std::stoll(query.Fields()[3]->AsString()) + idleSeconds < now;
    TFamilySession session{query.Fields()[0]->AsString(), !query.Fields()[1]->IsNull() || tooOld || idle};
    query.Close();
    if (!session.Ended)
        DoExec(connection, "UPDATE user_sessions SET last_used_at = :now WHERE session_id = :id",
               {static_cast<long long>(NowSeconds()), session.Id});
    return session;
}

bool EndSession(TDbConnection& connection, long long userId, const std::string& sessionId,
                int64_t accessSeconds) {
    const int64_t now = NowSeconds();
    TSignOut entry{SessionRevocationKey(sessionId), userId, now, now + accessSeconds, ""};
    {
        TDbTransaction transaction(connection);
        TDbQuery query(&connection);
        query.SetSQL("SELECT family_id FROM user_sessions WHERE session_id = :id AND user_id = :user AND "
                     "ended_at IS NULL FOR UPDATE");
        query.ParamByName("id").Value = sessionId;
        query.ParamByName("user").Value = userId;
        query.Open();
        if (query.Eof()) return false;
        const std::string family = query.Fields()[0]->IsNull() ? "" : query.Fields()[0]->AsString();
        query.Close();
        DoExec(connection, "UPDATE user_sessions SET ended_at = :now WHERE session_id = :id",
               {static_cast<long long>(now), sessionId});
        // The session's entry covers the access tokens of its family too.
        if (!family.empty()) RevokeRefreshFamily(connection, family, userId);
        StoreTokenRevocation(connection, entry);
        transaction.Commit();
    }
    NoteRevokedToken(entry);
    return true;
}

namespace {

// The user's sessions not ended, begun at or after oldest and last used at or after idleSince.
std::vector<TSessionRow> OpenSessions(TDbConnection& connection, long long userId, int64_t oldest,
                                      int64_t idleSince) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT session_id, created_at, last_used_at, client_address, client_description FROM "
                 "user_sessions WHERE user_id = :user AND ended_at IS NULL AND created_at >= :oldest AND "
                 "last_used_at >= :idleSince ORDER BY last_used_at DESC, created_at DESC");
    query.ParamByName("user").Value = userId;
    query.ParamByName("oldest").Value = static_cast<long long>(oldest);
    query.ParamByName("idleSince").Value = static_cast<long long>(idleSince);
    query.Open();
    std::vector<TSessionRow> sessions;
    for (; !query.Eof(); query.Next())
        sessions.push_back({query.Fields()[0]->AsString(), std::stoll(query.Fields()[1]->AsString()),
                            std::stoll(query.Fields()[2]->AsString()), query.Fields()[3]->AsString(),
                            query.Fields()[4]->AsString()});
    return sessions;
}

} // namespace

std::vector<TSessionRow> ListSessions(TDbConnection& connection, long long userId, int64_t maxSeconds,
                                      int64_t idleSeconds) {
    const int64_t now = NowSeconds();
    return OpenSessions(connection, userId, now - maxSeconds, idleSeconds > 0 ? now - idleSeconds : 0);
}

int EndUserSessions(TDbConnection& connection, long long userId, const std::string& keep,
                    int64_t accessSeconds) {
    int ended = 0;
    for (const auto& session : OpenSessions(connection, userId, 0, 0))
        if (session.Id != keep) ended += EndSession(connection, userId, session.Id, accessSeconds);
    return ended;
}

std::string SessionTablesProblem(TDbConnection& connection) {
    try {
        TDbQuery query(&connection);
        query.SetSQL("SELECT (SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                     "AND TABLE_NAME = 'user_sessions') + "
                     "(SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                     "AND TABLE_NAME = 'refresh_tokens' AND COLUMN_NAME IN ('used_at', 'successor'))");
        query.Open();
        if (!query.Eof() && query.Fields()[0]->AsString() == "3") return "";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "session tables of sql/tokens.sql (user_sessions, refresh_tokens.used_at, "
           "refresh_tokens.successor) "
           "are missing: apply sql/tokens.sql to the database";
}

TTablesCheck& SessionTables() {
    static TTablesCheck tables(SessionTablesProblem);
    return tables;
}
