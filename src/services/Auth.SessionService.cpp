/*
 * Lets signed-in users list and end their own login sessions, and declares the operations for it
 * with their documents. Each method goes the same way: it refuses with 403 when sessions are off,
 * takes the user from BearerUser, calls a data function with that user's id and turns a database
 * error into a logged 500. The user id comes from the token and never from a parameter, which
 * confines callers to their own sessions. WithSessionOperations adds the declarations to the list
 * that RegisterAuthService builds.
 */
#include "services/Auth.SessionService.h"

#include <boost/json/array.hpp>

#include "common/Common.Logging.h"
#include "data/Data.Sessions.h"
#include "platform/db/Db.Connection.h"
#include "platform/os/Os.Text.h"
#include "server/Metrics.Registry.h"
#include "server/Server.Errors.h"
#include "server/Server.OperationContext.h"
#include "services/Auth.BearerOperation.h"
#include "services/Auth.ServiceImpl.h"

namespace {

// These texts serve both the exceptions and the error documents, so the two agree. They have to
// stay above OFF_403 and DATABASE_500, which are initialized from them: such constants are
// initialized in the order they stand in the source file.
const std::string SESSIONS_OFF = "Sessions are not enabled";
const std::string NOT_FOUND = "Session not found";
const std::string DATABASE_FAILURE = "Sessions: Unable to connect to the database.";

// Logs what the database reported but gives the caller only the general text. Because it never
// returns, a catch block that calls it does not run on into the code that builds the answer.
[[noreturn]] void DatabaseFailed(const std::exception& e) {
    Logger().Log(1, std::string("Sessions failed due to database error: ") + e.what());
    throw EHttpException(500, DATABASE_FAILURE);
}

} // namespace

std::shared_ptr<TJSONObject> TAuthService::Sessions() {
    // Checked before the token, so a server without sessions answers 403 whatever token was sent.
    if (!FSettings->Sessions) throw EHttpException(403, SESSIONS_OFF, "SessionsOff");
    const TBearerUser user = BearerUser();
    boost::json::array list;
    try {
        // Both limits are passed so that sessions past them are left out. With the defaults these
        // are 30 * 86400 = 2592000 seconds of age and 0, which means no idle limit.
        for (const auto& session : ListSessions(AuthDb->Connection, user.UserId, FSettings->SessionMaxSeconds,
                                                FSettings->SessionIdleSeconds))
            list.push_back(boost::json::object{{"id", session.Id},
                                               {"created", session.CreatedAt},
                                               {"lastUsed", session.LastUsedAt},
                                               {"clientAddress", session.ClientAddress},
                                               {"client", session.ClientDescription},
                                               {"current", session.Id == user.SessionId}});
    } catch (const EDatabaseError& e) {
        DatabaseFailed(e);
    }
    // Reached only when the whole list has been read; a failure midway has already left through
    // DatabaseFailed, so no partial list is sent.
    auto answer = NewAnswer(OperationContext());
    (*answer)["sessions"] = std::move(list);
    return answer;
}

void TAuthService::EndSession(const std::string& sessionId) {
    if (!FSettings->Sessions) throw EHttpException(403, SESSIONS_OFF, "SessionsOff");
    const TBearerUser user = BearerUser();
    bool ended = false;
    // The leading :: on the call selects the data function; without it the name would find this
    // method instead. The token lifetime goes along because access tokens already handed out could
    // otherwise outlast the session by up to that time.
    try {
        // Only the caller's own: another user's id is answered as an unknown one, so ids cannot be
        // probed.
        ended = ::EndSession(AuthDb->Connection, user.UserId, sessionId, FSettings->AccessTokenSeconds);
    } catch (const EDatabaseError& e) {
        DatabaseFailed(e);
    }
    // Ending the same session twice gives 404 the second time. Only a session that was really
    // ended reaches the metric and the log line below.
    if (!ended) throw EHttpException(404, NOT_FOUND, "SessionNotFound");
    Metrics().CountSessionEvent(TSessionEvent::EndedByUser);
    // The name is escaped so that a line break in it cannot start a log line of its own.
    Logger().Log(3, "AuthService.EndSession - User: \"" + EscapeControlChars(user.UserName) + "\"");
}

std::shared_ptr<TJSONObject> TAuthService::LogoutAll(const std::string& keepCurrent) {
    if (!FSettings->Sessions) throw EHttpException(403, SESSIONS_OFF, "SessionsOff");
    // Only these two exact words pass. "True" or "1" gets 400 instead of being taken for "false",
    // which would end the caller's current session too. LogoutAllOperation's document repeats the
    // message, so change both.
    if (keepCurrent != "true" && keepCurrent != "false")
        throw EHttpException(400, "keepCurrent must be \"true\" or \"false\"", "InvalidParameter");
    const TBearerUser user = BearerUser();
    int ended = 0;
    try {
        // With "true" the token's own session id is passed as the one to spare. Of three open
        // sessions, one of them current, "true" ends 2 and "false" ends 3.
        ended = EndUserSessions(AuthDb->Connection, user.UserId, keepCurrent == "true" ? user.SessionId : "",
                                FSettings->AccessTokenSeconds);
    } catch (const EDatabaseError& e) {
        DatabaseFailed(e);
    }
    // Counts sessions, not calls. When nothing was ended no event is counted, yet the call still
    // succeeds and answers 0.
    if (ended) Metrics().CountSessionEvent(TSessionEvent::EndedByUser, ended);
    Logger().Log(3, "AuthService.LogoutAll - User: \"" + EscapeControlChars(user.UserName) +
                        "\": " + std::to_string(ended) + " sessions ended");
    auto answer = NewAnswer(OperationContext());
    (*answer)["ended"] = ended;
    return answer;
}

namespace {

// The status and the name "SessionsOff" repeat what the methods above throw; keep them the same.
const TErrorDoc OFF_403 = {403, "[Security] Sessions is off.", "SessionsOff", SESSIONS_OFF};
const TErrorDoc DATABASE_500 = {500, "The database is unreachable.", "Exception", DATABASE_FAILURE};

TServiceOperationDecl<IAuthService> SessionsOperation() {
    // The listing is a GET, while the two operations that end sessions are POST.
    auto op = BearerOperation(
        "Sessions", &IAuthService::Sessions, {}, "GET",
        "The signed-in user's sessions, the current one marked",
        "Every sign-in of the user that has not ended and is within [Security] SessionMaxDays and "
        "SessionIdleMinutes ([Security] Sessions on), the one used last first: its id, when it began and was "
        "last used (seconds since 1970), the client "
        "address and the client's User-Agent.");
    op.Doc.ResultFields = {
        {"sessions", "The sessions: id, created, lastUsed, clientAddress, client, current."}};
    // In the example lastUsed is 3600 seconds after created: a session last used an hour after its
    // sign-in.
    op.Doc.ResultExample = boost::json::object{
        {"sessions", boost::json::array{boost::json::object{{"id", "0b6c5f2e-4a1d-4c3b-9e8f-7a6b5c4d3e2f"},
                                                            {"created", 1767430000},
                                                            {"lastUsed", 1767433600},
                                                            {"clientAddress", "192.0.2.10"},
                                                            {"client", "Mozilla/5.0 (X11; Linux x86_64)"},
                                                            {"current", true}}}}};
    op.Doc.Errors = {BEARER_401, OFF_403, DATABASE_500};
    return op;
}

TServiceOperationDecl<IAuthService> EndSessionOperation() {
    auto op =
        BearerOperation("EndSession", &IAuthService::EndSession, {"sessionId"}, "POST",
                        "End one of the signed-in user's sessions",
                        "Ends the session: its refresh cookie stops working and every instance refuses its "
                        "access tokens within a second. Answers an empty body.");
    op.Doc.Parameters = {{"sessionId", "The id of one of the caller's sessions, as Sessions lists it.",
                          "0b6c5f2e-4a1d-4c3b-9e8f-7a6b5c4d3e2f"}};
    op.Doc.Errors = {BEARER_401,
                     OFF_403,
                     {404, "No session of the caller has that id (also another user's, or one ended).",
                      "SessionNotFound", NOT_FOUND},
                     DATABASE_500};
    return op;
}

TServiceOperationDecl<IAuthService> LogoutAllOperation() {
    auto op = BearerOperation(
        "LogoutAll", &IAuthService::LogoutAll, {"keepCurrent"}, "POST",
        "End every session of the signed-in user, or all but the current one",
        "Ends each of the caller's sessions as EndSession does; with keepCurrent \"true\" the "
        "session of the token sent stays. Answers how many ended.");
    op.Doc.Parameters = {
        {"keepCurrent", "\"true\": keep the current session; \"false\": end it too.", "true"}};
    op.Doc.ResultFields = {{"ended", "How many sessions ended."}};
    op.Doc.ResultExample = boost::json::object{{"ended", 2}};
    op.Doc.Errors = {{400, "keepCurrent is neither \"true\" nor \"false\".", "InvalidParameter",
                      "keepCurrent must be \"true\" or \"false\""},
                     BEARER_401,
                     OFF_403,
                     DATABASE_500};
    return op;
}

} // namespace

// Takes the list by value, so a temporary is moved in rather than copied, and the extended list is
// moved out again on return.
std::vector<TServiceOperationDecl<IAuthService>>
WithSessionOperations(std::vector<TServiceOperationDecl<IAuthService>> operations) {
    operations.push_back(SessionsOperation());
    operations.push_back(EndSessionOperation());
    operations.push_back(LogoutAllOperation());
    return operations;
}
