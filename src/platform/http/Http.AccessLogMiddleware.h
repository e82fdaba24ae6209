#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/http/Http.Middleware.h"

// Which line the access-log step hands to its sink.
enum class TAccessLogLine {
    Access,    // ":method :url :statuscode - :responsetime ms", one per request
    Exception, // "(kind: incident code) message - access line", one per failure
};

// What the access line says, one value each, for a log that keeps them apart.
struct TAccessLogFacts {
    std::string_view Method;
    std::string_view Path; // percent-decoded, without the query
    int Status = 0;
    double ElapsedMs = 0;
};

using TAccessLogSink = std::function<void(TAccessLogLine, const std::string&)>;
using TAccessLogFactsSink = std::function<void(TAccessLogLine, const std::string&, const TAccessLogFacts&)>;

// The access-log step: times the request, writes the access line once the inner steps are done and
// catches every failure of the inner steps. While the response headers have not gone out, a failure
// is answered 500 with the JSON error object whose message carries a fresh incident code, and the
// exception line names that code, so that a code a client reports can be found in the log. After the
// headers went out nothing more can be said to the client: the failure is logged and passed on, and
// the connection ends there.
class TAccessLogMiddleware : public THttpServerMiddleware {
public:
    static constexpr int ERROR_STATUS_CODE = 500;
    static constexpr std::string_view ERROR_CODE = "ServerError";
    static constexpr std::string_view ERROR_MESSAGE_PREFIX = "Internal server error: ";

    // The sink is called on the request's thread, from many threads at once. When given,
    // AccessLineWanted tells whether anything would keep the access line; when it says no, the
    // line is neither made nor handed on (the exception line always is).
    explicit TAccessLogMiddleware(TAccessLogSink sink, std::function<bool()> accessLineWanted = {});
    // A sink that is handed the access line's values too.
    explicit TAccessLogMiddleware(TAccessLogFactsSink sink, std::function<bool()> accessLineWanted = {});

    void ProcessRequest(THttpContext& context, const THttpNext& next) override;

private:
    TAccessLogFactsSink FSink;
    std::function<bool()> FAccessLineWanted;
};

// 16 random bytes in base64url without padding: 22 characters, drawn anew on every call.
std::string NewIncidentCode();

// ":method :url :statuscode - :responsetime ms" with the elapsed milliseconds to two decimals.
std::string FormatAccessLine(std::string_view method, std::string_view url, int statusCode, double elapsedMs);
