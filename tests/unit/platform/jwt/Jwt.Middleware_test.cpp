/*
 * Runs TJwtMiddleware on single requests and checks what the client receives, whether the inner
 * steps ran and which user they saw. Send builds the request and response, calls the step and
 * stores the result in a TOutcome; ApiSettings supplies the secret and a refusal handler that
 * writes to the same TOutcome. That outcome is held by reference, so it must outlive the step.
 * Token lifetimes are relative to the system clock, because ProcessRequest is given no time.
 */
#include "platform/jwt/Jwt.Middleware.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "platform/os/Os.Text.h"
#include "support/BufferSink.h"

namespace {

// 32 characters, the 256 bits that HS256 asks for, so no case fails on the key's length.
const std::string SECRET(32, 's');
const std::string API_PATH = "/korvl/brenmoor/api/ApiService/TestApi";

int64_t Now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Another secret gives a token that is well formed and current but signed by a foreign key.
std::string Token(int64_t exp, const std::string& secret = SECRET) {
    return JwtSign(JwtHeader(), {{"user_id", 7}, {"exp", exp}}, secret);
}

// What one request through the step gave: the answer as sent, whether the inner steps ran, and
// what the refusal handler saw.
struct TOutcome {
    TBufferSink Sink;
    bool Passed = false;
    // Stays empty when the step set no user, which differs from a user with no claims.
    std::optional<boost::json::object> User;
    int HandlerCalls = 0;
    // The forbid flag as the handler received it, before any change. It says something only when
    // HandlerCalls is not 0.
    bool ForbidIn = false;
};

// The requests the test's refusal handler lets through, as the API server lets its public requests
// through (their rule is tested with the server's public paths): a preflight in any spelling, and
// two paths exactly.
bool Exempt(const THttpRequest& request) {
    // Only the method ignores case. Paths must match exactly, so ".../SwaggerUI" is not exempt.
    return SameText(request.Method, "OPTIONS") || request.Path == "/korvl/brenmoor/api/swaggerui" ||
           request.Path == "/korvl/brenmoor/api/openapi/swagger.json";
}

// Settings as the API server uses them, with a refusal handler that lifts the exemptions.
TJwtSettings ApiSettings(TOutcome& outcome) {
    TJwtSettings settings;
    settings.OnGetSecret = [](const TJwtMiddleware&, std::string& secret) { secret = SECRET; };
    settings.OnForbidRequest = [&outcome](const TJwtMiddleware&, THttpContext& context, bool& forbid) {
        ++outcome.HandlerCalls;
        // Recorded before the next line may clear it; otherwise an exempt request would look as if
        // the step had not meant to refuse it.
        outcome.ForbidIn = forbid;
        if (Exempt(context.Request)) forbid = false;
    };
    return settings;
}

// Sends one request through the step and fills the outcome. Without an authorization no header is
// added at all, which is not the same as an empty one. If the step throws, the lines after
// ProcessRequest do not run, so only what was recorded up to then can be checked.
void Send(TJwtMiddleware& step, TOutcome& outcome, const std::string& method, const std::string& path,
          std::optional<std::string> authorization, const THttpHandler& inner = {}) {
    THttpRequest request;
    request.Method = method;
    request.Path = path;
    if (authorization) request.Headers.Add("Authorization", *authorization);
    THttpResponse response(outcome.Sink, method == "HEAD");
    THttpContext context{request, response, {}};
    step.ProcessRequest(context, [&](THttpContext& c) {
        // Set before the inner handler runs, so it records that the step let the request through,
        // whatever the handler does next.
        outcome.Passed = true;
        if (inner) inner(c);
    });
    // The context is local to this function, so the user is copied out before it goes.
    outcome.User = context.User;
    response.Complete();
}

} // namespace

TEST(JwtMiddleware, AdmitsOrRefusesEachRequest) {
    const std::string valid = Token(Now() + 3600);
    const std::string expired = Token(Now() - 5);
    // The key has the right length and the expiry is good, which leaves the signature as the only
    // reason to refuse.
    const std::string foreign = Token(Now() + 3600, std::string(32, 'x'));
    struct Case {
        std::string method;
        std::string path;
        std::optional<std::string> authorization;
        int status;       // 0: passed on to the inner steps
        std::string body; // the start of the refusal's body
        int handlerCalls;
        bool forbidIn;
    };
    // A missing header, another scheme, or "Bearer" without a space counts as no token: the
    // handler is asked with forbid true and may lift the refusal. Once a token is present and
    // fails, the answer is 401 without asking the handler, so an exemption cannot rescue it.
    // "Bearer " with nothing after it already counts as a token, an empty one. Only one space is
    // taken as the separator; a second becomes part of the token's header, and a trailing one part
    // of its signature. A valid token also reaches the handler, with forbid false.
    const Case cases[] = {
        {"POST", API_PATH, std::nullopt, 401, "Unauthorized", 1, true},
        {"POST", API_PATH, "Basic dXNlcjpwYXNz", 401, "Unauthorized", 1, true},
        {"POST", API_PATH, "Bearer", 401, "Unauthorized", 1, true},
        {"POST", API_PATH, "Bearer " + valid, 0, "", 1, false},
        {"POST", API_PATH, "bearer " + valid, 0, "", 1, false},
        {"POST", API_PATH, "BEARER " + valid, 0, "", 1, false},
        {"POST", API_PATH, "Bearer  " + valid, 401, "JWS header is not a base64url-encoded JSON object", 0,
         false},
        {"POST", API_PATH, "Bearer " + valid + " ", 401, "JWS signature is invalid: ", 0, false},
        {"POST", API_PATH, "Bearer abc", 401, "Malformed Compact Serialization", 0, false},
        {"POST", API_PATH, "Bearer ", 401, "Malformed Compact Serialization", 0, false},
        {"POST", API_PATH, "Bearer " + foreign, 401, "JWS signature is invalid: ", 0, false},
        {"POST", API_PATH, "Bearer " + expired, 401, "JWT (claims: ", 0, false},
        {"HEAD", API_PATH, std::nullopt, 401, "", 1, true},
        {"HEAD", API_PATH, "Bearer abc", 401, "", 0, false},
        // Exempt paths pass without a token, but a failed token is refused there too.
        {"GET", "/korvl/brenmoor/api/swaggerui", std::nullopt, 0, "", 1, true},
        {"GET", "/korvl/brenmoor/api/openapi/swagger.json", std::nullopt, 0, "", 1, true},
        {"GET", "/korvl/brenmoor/api/swaggerui", "Bearer " + expired, 401, "JWT (claims: ", 0, false},
        {"GET", "/korvl/brenmoor/api/SwaggerUI", std::nullopt, 401, "Unauthorized", 1, true},
        {"GET", "/korvl/brenmoor/api/openapi/Swagger.json", std::nullopt, 401, "Unauthorized", 1, true},
        // Only an exact "OPTIONS" passes untouched; another spelling goes to the handler.
        {"OPTIONS", API_PATH, "Bearer abc", 0, "", 0, false},
        {"options", API_PATH, std::nullopt, 0, "", 1, true},
    };
    for (const Case& c : cases) {
        // A new outcome and step for each case keep handler calls from adding up. The outcome
        // comes first because the step's settings refer to it.
        TOutcome outcome;
        TJwtMiddleware step(ApiSettings(outcome));
        Send(step, outcome, c.method, c.path, c.authorization);
        std::string label = c.method + " " + c.path + " " + c.authorization.value_or("(none)");
        EXPECT_EQ(outcome.HandlerCalls, c.handlerCalls) << label;
        if (c.handlerCalls) {
            EXPECT_EQ(outcome.ForbidIn, c.forbidIn) << label;
        }
        if (c.status == 0) {
            EXPECT_TRUE(outcome.Passed) << label;
            EXPECT_EQ(outcome.Sink.StatusCode, 200) << label;
            EXPECT_EQ(outcome.Sink.Header("www-authenticate"), "") << label;
            // The checks below are for refusals only.
            continue;
        }
        EXPECT_FALSE(outcome.Passed) << label;
        EXPECT_FALSE(outcome.User) << label;
        EXPECT_EQ(outcome.Sink.StatusCode, c.status) << label;
        EXPECT_EQ(outcome.Sink.Header("www-authenticate"), "Bearer") << label;
        EXPECT_EQ(outcome.Sink.Header("Content-Type"), "text/plain") << label;
        // Only the start is compared, since the rest may hold the claims, times or signature of a
        // token made during this run.
        EXPECT_TRUE(outcome.Sink.Body.starts_with(c.body)) << label << ": " << outcome.Sink.Body;
        // An empty expected start matches any body, so for HEAD the body is checked separately to
        // be empty.
        if (c.method == "HEAD") {
            EXPECT_EQ(outcome.Sink.Body, "") << label;
        }
    }
}

TEST(JwtMiddleware, VerifiedClaimsBecomeTheUser) {
    TOutcome outcome;
    TJwtMiddleware step(ApiSettings(outcome));
    // Kept in a variable because the whole claims object is compared below; a second call to Now()
    // could fall in the next second.
    int64_t exp = Now() + 60;
    Send(step, outcome, "POST", API_PATH, "Bearer " + Token(exp));
    // ASSERT ends the test here if there is no user, before the next line dereferences it.
    ASSERT_TRUE(outcome.User);
    EXPECT_EQ(*outcome.User, (boost::json::object{{"user_id", 7}, {"exp", exp}}));
    EXPECT_EQ(outcome.Sink.Body, "");
}

TEST(JwtMiddleware, AddsTheChallengeToAnInnerUnauthorizedAnswer) {
    // An inner 401 without a challenge gets "Bearer"; one that has set its own keeps it, so
    // "Basic" must not be replaced or joined.
    for (bool ownChallenge : {false, true}) {
        TOutcome outcome;
        TJwtMiddleware step(ApiSettings(outcome));
        Send(step, outcome, "POST", API_PATH, "Bearer " + Token(Now() + 60), [&](THttpContext& c) {
            c.Response.SetStatusCode(401);
            if (ownChallenge) c.Response.Headers().Set("WWW-Authenticate", "Basic");
        });
        EXPECT_EQ(outcome.Sink.StatusCode, 401);
        EXPECT_EQ(outcome.Sink.Header("www-authenticate"), ownChallenge ? "Basic" : "Bearer");
    }
}

TEST(JwtMiddleware, ReadsTheSecretOnceAtCreation) {
    // The handler runs while the step is constructed, so three requests later the count is still
    // 1. A secret changed afterwards would need a new step.
    int calls = 0;
    TJwtSettings settings;
    settings.OnGetSecret = [&](const TJwtMiddleware&, std::string& secret) {
        ++calls;
        secret = SECRET;
    };
    TJwtMiddleware step(settings);
    TOutcome outcome;
    for (int i = 0; i < 3; ++i)
        Send(step, outcome, "POST", API_PATH, "Bearer " + Token(Now() + 60));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(outcome.Passed);

    // A missing handler and one that leaves the secret empty must both fail with the same message
    // at creation, not at the first request.
    for (const bool withHandler : {false, true}) {
        TJwtSettings empty;
        if (withHandler)
            empty.OnGetSecret = [](const TJwtMiddleware&, std::string& secret) { secret.clear(); };
        try {
            TJwtMiddleware failing(empty);
            ADD_FAILURE() << "created without a secret";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      "TJwtMiddleware: Secret not specified. Use OnGetSecretEx event to properly "
                      "provide the JWT secret.");
        }
    }
}

TEST(JwtMiddleware, OtherSettings) {
    // A per-request secret needs none at creation.
    TJwtSettings perRequest;
    // This variant also receives the request's context, so it can run only once there is a
    // request; that is why creation succeeds without a secret.
    perRequest.OnGetSecretEx = [](const TJwtMiddleware&, THttpContext&, std::string& secret) {
        secret = SECRET;
    };
    TJwtMiddleware exStep(perRequest);
    TOutcome withEx;
    Send(exStep, withEx, "POST", API_PATH, "Bearer " + Token(Now() + 60));
    EXPECT_TRUE(withEx.Passed);

    // A failure other than a refused token escapes the step, for the chain's 500 answer.
    TJwtSettings broken = perRequest;
    broken.OnGetSecretEx = [](const TJwtMiddleware&, THttpContext&, std::string&) {
        throw EInOutError("secret store unreadable");
    };
    TJwtMiddleware brokenStep(broken);
    TOutcome failed;
    // The exception is not an EJwtInvalid, so the step must not turn it into a 401, nor let the
    // request through.
    EXPECT_THROW(Send(brokenStep, failed, "POST", API_PATH, "Bearer " + Token(Now() + 60)), EInOutError);
    EXPECT_FALSE(failed.Passed);

    // Anonymous access allowed, and failed tokens ignored: both pass without a user.
    TOutcome open;
    // IgnoreInvalidJwt makes a failed token count as none, and with anonymous access allowed
    // nothing is left to forbid. So "Bearer abc" now reaches the handler, with forbid false, where
    // the strict settings refuse it without asking.
    TJwtSettings lenient = ApiSettings(open);
    lenient.ForbidAnonymousAccess = false;
    lenient.IgnoreInvalidJwt = true;
    TJwtMiddleware lenientStep(lenient);
    for (const char* authorization : {"Basic x", "Bearer abc"}) {
        // Assigned in place because the handler holds a reference to this very object; a new
        // variable would miss its records.
        open = TOutcome();
        Send(lenientStep, open, "POST", API_PATH, std::string(authorization));
        EXPECT_TRUE(open.Passed) << authorization;
        EXPECT_FALSE(open.User) << authorization;
        EXPECT_EQ(open.HandlerCalls, 1) << authorization;
        EXPECT_FALSE(open.ForbidIn) << authorization;
    }
}
