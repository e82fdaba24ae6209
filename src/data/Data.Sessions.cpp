/*
 * Keeps the record of each login session in user_sessions, from OpenSession at login through
 * UseFamilySession at use to its end and purge. Ending a session marks its row, revokes its
 * refresh token family and stores a revocation entry that covers its access tokens. The database
 * work commits first and NoteRevokedToken then tells this process, so memory never holds an end
 * that was rolled back. Age and idle limits are judged from created_at and last_used_at when a
 * session is looked at, so a row can be past them while ended_at is still NULL.
 */
#include "data/Data.Sessions.h"

#include <chrono>

#include "data/Data.RefreshFamilies.h"
#include "data/Data.TokenRevocations.h"
#include "data/uLibrary.h"
#include "platform/db/Db.Query.h"
#include "platform/db/Db.Retry.h"

namespace {

int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Ends the session in the transaction open on the connection, as EndSession does; answers the
// entry to note in this process once it commits, nullopt when the user has no such open session.
std::optional<TSignOut> EndInTransaction(TDbConnection& connection, long long userId,
                                         const std::string& sessionId, int64_t accessSeconds) {
    const int64_t now = NowSeconds();
    TDbQuery query(&connection);
    // FOR UPDATE holds the row until the transaction ends, so a second request to end the same
    // session waits, then finds it ended and gets nullopt. Asking for the user as well keeps one
    // user from ending another's session.
    query.SetSQL("SELECT family_id FROM user_sessions WHERE session_id = :id AND user_id = :user AND "
                 "ended_at IS NULL FOR UPDATE");
    query.ParamByName("id").Value = sessionId;
    query.ParamByName("user").Value = userId;
    query.Open();
    if (query.Eof()) return std::nullopt;
    const std::string family = query.Fields()[0]->IsNull() ? "" : query.Fields()[0]->AsString();
    query.Close();
    DoExec(connection, "UPDATE user_sessions SET ended_at = :now WHERE session_id = :id",
           {static_cast<long long>(now), sessionId});
    // The session's entry covers the access tokens of its family too.
    if (!family.empty()) RevokeRefreshFamily(connection, family, userId);
    TSignOut entry{SessionRevocationKey(sessionId), userId, now, now + accessSeconds, ""};
    StoreTokenRevocation(connection, entry);
    return entry;
}

} // namespace

// The prefix keeps session ids apart from the other keys in the same revocation store.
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

// Answers how many open sessions were ended to make room, which is 0 while the user is within the
// limit. The insert, the revocation entries and the deletes are separate steps, so a failure later
// on leaves the new session in place.
int OpenSession(TDbConnection& connection, const TNewSession& session, int perUserLimit,
                int64_t accessSeconds) {
    const long long now = NowSeconds();
    DoExec(connection,
           "INSERT INTO user_sessions (session_id, user_id, created_at, last_used_at, client_address, "
           "client_description, family_id) VALUES (:id, :user, :now, :used, :address, :description, "
           ":family)",
           {session.Id, session.UserId, now, now, session.ClientAddress.substr(0, 64),
            SessionClientDescription(session.ClientDescription),
            session.Family.empty() ? TDbValue() : TDbValue(session.Family)});
    // One look at the user's index entries; the oldest are read only past the limit.
    TDbQuery query(&connection);
    // Counts ended rows as well as open ones, and the row just inserted.
    DoQuery(query, "SELECT COUNT(*) FROM user_sessions WHERE user_id = :user", {session.UserId});
    // Past the limit a tenth of it goes at once, so that a flood of logins pays for the ends once
    // every tenth Login rather than at each.
    const long long rows = std::stoll(query.Fields()[0]->AsString());
    query.Close();
    if (rows <= perUserLimit) return 0;
    // With a limit of 100 and 101 rows this is 1 + 10 = 11, leaving 90, so the next ten logins
    // delete nothing. A limit below 10 adds no tenth, and just the excess goes.
    const long long over = rows - perUserLimit + perUserLimit / 10;
    // "ended_at IS NULL" is 0 for ended rows and 1 for open ones, so ended rows go first and open
    // sessions are touched only when those do not suffice. The new session is left out, or equal
    // times could make a login end itself.
    DoQuery(query,
            "SELECT session_id, ended_at IS NULL, family_id FROM user_sessions WHERE user_id = :user AND "
            "session_id <> :id ORDER BY ended_at IS NULL, created_at, session_id LIMIT " +
                std::to_string(over),
            {session.UserId, session.Id});
    std::vector<std::string> ids, families;
    std::vector<TSignOut> entries;
    for (; !query.Eof(); query.Next()) {
        ids.push_back(query.Fields()[0]->AsString());
        // A session already ended needs no new entry or family revocation; its row is just
        // deleted.
        if (query.Fields()[1]->AsString() != "1") continue;
        entries.push_back({SessionRevocationKey(ids.back()), session.UserId, now, now + accessSeconds, ""});
        if (!query.Fields()[2]->IsNull()) families.push_back(query.Fields()[2]->AsString());
    }
    query.Close();
    // The entries of the open ones first, in one statement: a row that stayed (a failure below) is
    // then refused already, and the next Login past the limit takes it again. Another Login of the
    // user at once may take the same rows; the entries and the deletes then change nothing twice.
    RetryOnDeadlock([&] { StoreTokenRevocations(connection, entries); });
    std::vector<TSignOut> family;
    RetryOnDeadlock([&] {
        // A deadlock runs this block again from the start, so what the failed attempt gathered
        // must go or it would be noted twice.
        family.clear();
        TDbTransaction transaction(connection);
        // Builds ":id0, :id1, :id2" for three rows, with the ids bound as values rather than
        // written into the SQL.
        std::string list;
        std::vector<TDbValue> values;
        for (size_t i = 0; i < ids.size(); ++i) {
            list.append(i ? ", :id" : ":id").append(std::to_string(i));
            values.emplace_back(ids[i]);
        }
        DoExec(connection, "DELETE FROM user_sessions WHERE session_id IN (" + list + ")", values);
        for (const auto& id : families)
            for (auto& access : RevokeRefreshFamily(connection, id, session.UserId))
                family.push_back(std::move(access));
        transaction.Commit();
    });
    // Reached only after the commit: the session entries first, then those of the access tokens
    // that the families gave back.
    for (const auto* list : {&entries, &family})
        for (const auto& entry : *list)
            NoteRevokedToken(entry);
    return static_cast<int>(entries.size());
}

// Deletes in two passes, sessions that were ended and sessions that merely ran out, each with its
// own allowance of maxBatches. What is left over waits for the next call.
TSessionPurge PurgeSessions(TDbConnection& connection, int64_t maxSeconds, int maxBatches) {
    const long long before = NowSeconds() - SESSION_RETENTION_SECONDS;
    const std::string limit = " LIMIT " + std::to_string(SESSION_PURGE_BATCH);
    // Each a range of an index of its own, a batch a statement so that no statement holds many locks.
    auto purge = [&](const std::string& sql, long long value) {
        int deleted = 0;
        for (int batch = 0; batch < maxBatches; ++batch) {
            TDbQuery query(&connection);
            query.SetSQL(sql + limit);
            query.ParamByName("before").Value = value;
            const auto rows = static_cast<int>(query.ExecSQL());
            deleted += rows;
            // A batch that is not full means that no matching rows were left, which saves a last
            // empty statement.
            if (rows < SESSION_PURGE_BATCH) break;
        }
        return deleted;
    };
    TSessionPurge purged;
    purged.Ended = purge("DELETE FROM user_sessions WHERE ended_at < :before", before);
    // A session nobody ended counts as over maxSeconds after it began, and is then kept for the
    // same retention. With now at 1000, a retention of 30 and maxSeconds of 100, ended rows go
    // when ended before 970 and open ones when begun before 870.
    purged.Expired = purge("DELETE FROM user_sessions WHERE created_at < :before AND ended_at IS NULL",
                           before - maxSeconds);
    return purged;
}

// Leaves out sessions past the age limit whose rows are still unmarked. The idle limit is not
// applied, so this can exceed what ListSessions would show.
long long CountOpenSessions(TDbConnection& connection, int64_t maxSeconds) {
    TDbQuery query(&connection);
    DoQuery(query, "SELECT COUNT(*) FROM user_sessions WHERE ended_at IS NULL AND created_at >= :since",
            {static_cast<long long>(NowSeconds() - maxSeconds)});
    return std::stoll(query.Fields()[0]->AsString());
}

// The row is created by the first NoteAdminEndedSessions that has something to add, so its absence
// means 0.
long long AdminEndedSessions(TDbConnection& connection) {
    TDbQuery query(&connection);
    DoQuery(query, "SELECT mark FROM session_marks WHERE name = 'ended_by_admin'");
    return query.Eof() ? 0 : std::stoll(query.Fields()[0]->AsString());
}

// Adds to the running total inside the database, so that instances counting at once lose nothing.
// A database error becomes false instead of an exception, since the sessions have already been
// ended and only the statistic is missing.
bool NoteAdminEndedSessions(TDbConnection& connection, int count) {
    if (count <= 0) return true;
    try {
        DoExec(connection,
               "INSERT INTO session_marks (name, mark) VALUES ('ended_by_admin', :count) ON DUPLICATE KEY "
               "UPDATE mark = mark + VALUES(mark)",
               {static_cast<long long>(count)});
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

// Finds the session behind a refresh token family, judges it and, if it is still good, records the
// use. A family without a session gives nullopt, which is different from a session that has ended.
std::optional<TFamilySession> UseFamilySession(TDbConnection& connection, const std::string& family,
                                               int64_t maxSeconds, int64_t idleSeconds) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT session_id, ended_at, created_at, last_used_at FROM user_sessions WHERE family_id = "
                 ":family");
    query.ParamByName("family").Value = family;
    query.Open();
    if (query.Eof()) return std::nullopt;
    const int64_t now = NowSeconds();
    // The limit itself is still allowed: a session begun at 1000 with maxSeconds of 500 is good at
    // 1500 and too old at 1501. The idle test works the same way, and an idleSeconds of 0 turns it
    // off.
    const bool tooOld = std::stoll(query.Fields()[2]->AsString()) + maxSeconds < now;
    const bool idle = idleSeconds > 0 && std::stoll(query.Fields()[3]->AsString()) + idleSeconds < now;
    TFamilySession session{query.Fields()[0]->AsString(), !query.Fields()[1]->IsNull()};
    query.Close();
    // Expired tells a session that has just run out from one ended earlier. The row is not marked
    // here; EndExpiredSession does that.
    if (!session.Ended && (tooOld || idle)) session.Ended = session.Expired = true;
    // Moves the idle deadline forward. A session that is over keeps its last use, so trying it
    // again cannot bring it back.
    if (!session.Ended)
        DoExec(connection, "UPDATE user_sessions SET last_used_at = :now WHERE session_id = :id",
               {static_cast<long long>(now), session.Id});
    return session;
}

// Marks the row and nothing more: no family is revoked and no entry stored, unlike EndSession.
// When several requests find the same session expired, the condition on ended_at gives true to the
// one that marked it.
bool EndExpiredSession(TDbConnection& connection, const std::string& sessionId) {
    TDbQuery end(&connection);
    end.SetSQL("UPDATE user_sessions SET ended_at = :now WHERE session_id = :id AND ended_at IS NULL");
    end.ParamByName("now").Value = static_cast<long long>(NowSeconds());
    end.ParamByName("id").Value = sessionId;
    return end.ExecSQL() > 0;
}

bool EndSession(TDbConnection& connection, long long userId, const std::string& sessionId,
                int64_t accessSeconds) {
    std::optional<TSignOut> entry;
    {
        TDbTransaction transaction(connection);
        entry = EndInTransaction(connection, userId, sessionId, accessSeconds);
        // Leaves without a commit; nothing was written, as the lookup found no open session of
        // this user.
        if (!entry) return false;
        transaction.Commit();
    }
    // Placed after the inner block so that the transaction is committed and closed before this
    // process acts on the entry.
    NoteRevokedToken(*entry);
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

// Uses the same bounds as UseFamilySession, so a listed session is one that would still be
// accepted: created_at >= now - maxSeconds is the exact opposite of created_at + maxSeconds < now.
// Without an idle limit the bound is 0, which leaves no session out.
std::vector<TSessionRow> ListSessions(TDbConnection& connection, long long userId, int64_t maxSeconds,
                                      int64_t idleSeconds) {
    const int64_t now = NowSeconds();
    return OpenSessions(connection, userId, now - maxSeconds, idleSeconds > 0 ? now - idleSeconds : 0);
}

// Ends the sessions one by one, each in its own transaction, so an exception midway leaves the
// earlier ones ended. A keep that matches no session ends them all.
int EndUserSessions(TDbConnection& connection, long long userId, const std::string& keep,
                    int64_t accessSeconds) {
    int ended = 0;
    // Both bounds are 0 so that sessions past their limits but not yet marked are ended too, along
    // with their refresh families.
    for (const auto& session : OpenSessions(connection, userId, 0, 0))
        if (session.Id != keep) ended += EndSession(connection, userId, session.Id, accessSeconds);
    return ended;
}

std::string SessionTablesProblem(TDbConnection& connection) {
    return TablesProblem(
        connection,
        "SELECT (SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = 'user_sessions') + "
        "(SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = 'refresh_tokens' AND COLUMN_NAME IN ('used_at', 'successor'))",
        3,
        "session tables of sql/tokens.sql (user_sessions, refresh_tokens.used_at, "
        "refresh_tokens.successor) are missing: apply sql/tokens.sql to the database");
}

TTablesCheck& SessionTables() {
    // One check for the whole process, made at the first call.
    static TTablesCheck tables(SessionTablesProblem);
    return tables;
}
