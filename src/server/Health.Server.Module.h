#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/Server.ProbeServer.h"

// One readiness check: its name, and what it finds wrong ("" when all is well). A check must answer
// within a few seconds and never put a password or a secret in its text.
struct THealthCheck {
    std::string Name;
    std::function<std::string()> Problem;
};

// The health probes, under the path segment "health" of the base URL, on the servers' port but
// outside the REST servers: no token, no request log, so a probe every second costs no log line.
//   GET health/live   200 {"status":"live"} while the process serves
//   GET health/ready  200 {"status":"ready"} when every check passes, else
//                     503 {"status":"not ready","failed":[{"check":name,"reason":text},...]}
//                     where the reason is the check's own text only for a client that may see it
//                     (see mayReadReasons), else the generic "check failed": a check's text can
//                     name the database's account, host and schema.
// HEAD is answered as GET without a body; other methods get 405, other paths 404.
class THealthServerModule {
public:
    static constexpr const char* SERVER_PATH_SEGMENT = "health";

    // Whether the client of a request may read the checks' own texts.
    using TReasonsFor = std::function<bool(const THttpRequest&)>;
    static constexpr const char* GENERIC_REASON = "check failed";

    // mayReadReasons: empty for clients whose connection comes from a loopback address only.
    explicit THealthServerModule(std::vector<THealthCheck> checks, TReasonsFor mayReadReasons = {});
    ~THealthServerModule(); // stops the dispatcher, waiting for probes in progress
    THealthServerModule(const THealthServerModule&) = delete;
    THealthServerModule& operator=(const THealthServerModule&) = delete;

    // Listens under baseUrl + "/" (when missing) + "health" at the settings' listen address (empty:
    // every interface); raises when the dispatcher cannot start. Logs "Health server module listening at
    // "<url>"" at level 1 once started.
    void StartHealthServer(const std::string& baseUrl, const TServerSettings& settings = {});

    THttpDispatcher& HttpDispatcher() { return FServer.HttpDispatcher(); }

private:
    std::shared_ptr<const std::vector<THealthCheck>> FChecks;
    TReasonsFor FMayReadReasons;
    TProbeServer FServer{SERVER_PATH_SEGMENT, "Health server module listening at "};
};

// True for 127.0.0.0/8, ::1 and their IPv4-mapped forms, as a connection writes its peer address.
bool IsLoopbackAddress(const std::string& address);
