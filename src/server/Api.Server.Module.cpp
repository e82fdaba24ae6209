/*
 * Builds the request steps that guard the API server and the checks they call. CreateInnerSteps
 * turns the keys, the revocation check and the availability check into an optional 503 step
 * followed by the token step, and both let public requests through. The checks are copied into the
 * steps when these are created, so one set later does not reach them. The key cell is shared
 * instead, so its replaced content takes effect while the server runs.
 */
#include "server/Api.Server.Module.h"

#include "common/Common.Config.h"
#include "common/Common.Logging.h"
#include "platform/http/Http.Failure.h"
#include "platform/os/Os.Text.h"
#include "server/Metrics.Registry.h"
#include "server/Server.PublicPaths.h"

#include <boost/json/serialize.hpp>

std::unique_ptr<TApiServerModule> gApiServerModule;

namespace {

const std::string OUTDATED_CLIENT = "Client version is out of date";

// A token issued to another client version than the current [Settings] webClientVersion (read
// anew for every call, as the services read it) is refused. Without a configured version there is
// nothing to compare with.
std::optional<std::string> CheckClientVersion(const ILiveSettings* live, const boost::json::object& claims) {
    const std::string current = live ? live->WebClientVersion() : std::string();
    if (current.empty()) return std::nullopt;
    const auto* claim = claims.if_contains("client_version");
    // A missing claim, or one that is not a string, counts as another version and is refused. The
    // comparison is exact: with "2.1" configured, a token carrying "2.1.0" is refused.
    if (claim && claim->is_string() && claim->get_string() == current) return std::nullopt;
    return OUTDATED_CLIENT;
}

const std::string REVOKED_TOKEN = "Token has been revoked";

// Gives a claim as text for a log line: "" when it is absent, and JSON for a value that is not a
// string, so a numeric jti 42 reads as 42.
std::string ClaimText(const boost::json::object& claims, std::string_view name) {
    const auto* value = claims.if_contains(name);
    if (!value) return "";
    return value->is_string() ? EscapeControlChars(std::string(value->get_string()))
                              : boost::json::serialize(*value);
}

const std::string REVOCATIONS_NOT_READ = "Token revocations not read yet; try again later";

// Answers 503 while the availability check says no, except the public paths (the documents and the
// Swagger UI page) and preflights.
class TAvailabilityStep : public IHttpServerMiddleware {
public:
    explicit TAvailabilityStep(std::function<bool()> available) : FAvailable(std::move(available)) {}
    void ProcessRequest(THttpContext& context, const THttpNext& next) override {
        // The check is asked anew for each request, so calls pass as soon as it answers true,
        // without a restart. On the refusing path next is not called, which ends the chain here.
        if (FAvailable() || RequestIsPublic(context.Request)) return next(context);
        THttpFailure failure;
        failure.Message = REVOCATIONS_NOT_READ;
        failure.Status = 503;
        failure.Code = "ServiceUnavailable";
        failure.Headers = {{"Retry-After", "1"}};
        WriteFailureAnswer(context.Response, FailureAnswer(failure, THttpFailureForm::ServiceJson,
                                                           context.Request.Method == "HEAD"));
    }

private:
    // Must not be empty, as it is called untested; CreateInnerSteps adds this step only when a
    // check is set.
    std::function<bool()> FAvailable;
};

} // namespace

std::optional<std::string> RevokedTokenRefusal(const std::function<bool(const boost::json::object&)>& check,
                                               const boost::json::object& claims) {
    // An empty check is tested first, since calling an empty std::function raises
    // std::bad_function_call.
    if (!check || !check(claims)) return std::nullopt;
    Metrics().CountTokenEvent(TTokenEvent::RevokedRefusal);
    Logger().Log(1, "[JWT] Revoked token refused: jti " + ClaimText(claims, "jti") + ", user \"" +
                        ClaimText(claims, "user_name") + "\"");
    return REVOKED_TOKEN;
}

// Fills only the secret and the cell. Issuer and Audience stay empty, so a caller that wants them
// examined sets them before handing the keys to the module.
TApiTokenKeys ApiTokenKeysOf(const TServerConfig& config) {
    return {config.jwtTokenSecret(), config.TokenKeysCell()};
}

TApiServerModule::TApiServerModule(TServerSettings settings, TApiTokenKeys keys)
    : TRestServerModule(SERVER_PATH_SEGMENT, "Api server module listening at ", TMetricsServer::Api,
                        std::move(settings)),
      FKeys(std::move(keys)) {
    RestServer().SwaggerOptions.AuthMode = TSwaggerAuthMode::Jwt;
}

TApiServerModule::~TApiServerModule() {
    // Stops here, while the members of this class still exist; the base destructor runs only after
    // they are gone.
    Stop();
}

void TApiServerModule::StartApiServer(const std::string& baseUrl, const std::string& modelName) {
    Start(baseUrl, modelName);
}

std::vector<std::shared_ptr<IHttpServerMiddleware>> TApiServerModule::CreateInnerSteps() {
    TJwtSettings settings; // refuses anonymous requests, enforces expiry with no clock skew
    // The one callback here that captures the module itself; the others hold copies or shared
    // pointers, or are static.
    settings.OnGetSecret = [this](const TJwtMiddleware& sender, std::string& secret) {
        RestServerJWTGetSecret(sender, secret);
    };
    settings.OnForbidRequest = &TApiServerModule::RestServerJWTForbidRequest;
    if (!FKeys.Issuer.empty()) settings.Validation.ExpectedIssuers = {FKeys.Issuer};
    if (!FKeys.Audience.empty()) settings.Validation.ExpectedAudiences = {FKeys.Audience};
    // The keys in force, as SIGHUP replaces them while the server runs.
    if (FKeys.Keys)
        settings.Verify = [keys = FKeys.Keys](std::string_view token, int64_t now,
                                              const TJwtValidation& validation) {
            return keys->Read().Verify(token, now, validation);
        };
    const bool checkVersion = Settings().EnforceClientVersion;
    if (FRevocationCheck || checkVersion)
        settings.OnCheckClaims = [revoked = FRevocationCheck, checkVersion, live = Settings().Live](
                                     const boost::json::object& claims) -> std::optional<std::string> {
            // Revocation goes first: a token both revoked and outdated is answered as revoked, and
            // so is counted and logged.
            if (auto refusal = RevokedTokenRefusal(revoked, claims)) return refusal;
            return checkVersion ? CheckClientVersion(live.get(), claims) : std::nullopt;
        };
    std::vector<std::shared_ptr<IHttpServerMiddleware>> steps;
    if (FAvailable) steps.push_back(std::make_shared<TAvailabilityStep>(FAvailable));
    steps.push_back(std::make_shared<TJwtMiddleware>(std::move(settings))); // RestServerJWT
    return steps;
}

void TApiServerModule::RestServerJWTGetSecret(const TJwtMiddleware&, std::string& secret) {
    secret = FKeys.Secret;
}

void TApiServerModule::RestServerJWTForbidRequest(const TJwtMiddleware&, THttpContext& context,
                                                  bool& forbid) {
    // Only ever lifts a refusal, never imposes one. Lifting it before the log test keeps public
    // requests without a token out of the log.
    if (RequestIsPublic(context.Request)) forbid = false;
    if (forbid) Logger().Log(1, "[JWT] ForbidRequest fired (token missing/invalid/expired?)");
}
