#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/jwt/Jwt.KeySet.h"
#include "platform/jwt/Jwt.Middleware.h"
#include "platform/os/Os.Snapshot.h"
#include "server/Server.RestModule.h"

// The API server: the contracts of its model under the path segment "api", behind the logging,
// CORS, compression and token steps. Only requests with a valid bearer token reach an operation;
// preflights, the Swagger UI page and the OpenAPI document pass without one. Its document declares
// the "jwt" apiKey security definition.

class TServerConfig;

// The token step's keys, from the server configuration: its jwtTokenSecret (a start without one is
// refused) and the cell of the keys in force (the current and the previous secrets), which SIGHUP
// replaces while the server runs. Without a cell the secret alone verifies.
struct TApiTokenKeys {
    std::string Secret;
    std::shared_ptr<const TSnapshotCell<TJwtKeySet>> Keys;
    // [Security] TokenIssuer and TokenAudience: when set, a token without that "iss" (or without
    // that audience in "aud") is refused; empty: not examined.
    std::string Issuer;
    std::string Audience;
};

// The keys of a server configuration, the cell shared with it.
TApiTokenKeys ApiTokenKeysOf(const TServerConfig& config);

// The refusal of a token that check names as taken back: counted, logged at level 1 with its jti
// and user, answered as the message of a 401 ("Token has been revoked"); nullopt when check lets
// it through or is empty. The API server's token step and the auth server's bearer operations.
std::optional<std::string> RevokedTokenRefusal(const std::function<bool(const boost::json::object&)>& check,
                                               const boost::json::object& claims);

class TApiServerModule : public TRestServerModule {
public:
    static constexpr const char* SERVER_PATH_SEGMENT = "api";

    TApiServerModule(TServerSettings settings, TApiTokenKeys keys);
    ~TApiServerModule() override;

    // Serves the contracts of the model modelName under baseUrl + "/" (when missing) + "api". The
    // token step reads its secret now; an empty secret, like a listener that cannot start, raises
    // with nothing logged. Logs "Api server module listening at "<base URL>"" after the start.
    void StartApiServer(const std::string& baseUrl, const std::string& modelName);

    // Names the tokens taken back before their exp (see TTokenRevocations); the token step refuses
    // them as RevokedTokenRefusal says. Set before the start; none: no
    // token is taken back.
    void SetRevocationCheck(std::function<bool(const boost::json::object& claims)> check) {
        FRevocationCheck = std::move(check);
    }

    // While the check answers false (the token revocations never read from the database, with
    // [Security] RevocationsRequired), the server answers every call but the public paths 503
    // "Token revocations not read yet; try again later" with Retry-After: 1, before the token step.
    // Set before the start; none: always available.
    void SetAvailabilityCheck(std::function<bool()> check) { FAvailable = std::move(check); }

    // The token step's secret: the keys' Secret, asked for once at start to refuse a start without
    // one. Tokens are verified with the keys' cell (the current and the previous secrets, replaced
    // on SIGHUP).
    void RestServerJWTGetSecret(const TJwtMiddleware& sender, std::string& secret);
    // Lifts the refusal for the public requests (RequestIsPublic of Server.PublicPaths); logs a
    // refusal that stands. It uses nothing of the module, so a request that is still running when
    // a stop has waited its longest never reaches into a module that has gone.
    static void RestServerJWTForbidRequest(const TJwtMiddleware& sender, THttpContext& context, bool& forbid);

protected:
    std::vector<std::shared_ptr<IHttpServerMiddleware>> CreateInnerSteps() override;

private:
    TApiTokenKeys FKeys;
    std::function<bool(const boost::json::object&)> FRevocationCheck;
    std::function<bool()> FAvailable;
};

// The running API server module; set and freed by the start-up and shutdown sequence.
extern std::unique_ptr<TApiServerModule> gApiServerModule;
