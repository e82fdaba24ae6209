#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http/Http.Middleware.h"

// Which origins a browser may call the server from, and how long it may keep a preflight's answer.
struct TCorsPolicy {
    // Every origin: "Access-Control-Allow-Origin: *" on every answer, whatever the request says.
    bool AnyOrigin = true;
    // Otherwise these origins ("https://app.example", "http://localhost:8080"), in lower case and
    // without a default port: an answer to one of them names it, any other origin gets no CORS
    // headers, and every answer says "Vary: Origin". An empty list allows no other origin.
    std::vector<std::string> Origins;
    // Seconds a browser may keep a preflight's answer (Access-Control-Max-Age); 0 sends none.
    int MaxAgeSeconds = 0;
    // Response headers a page of an allowed origin may read beyond the standard ones
    // (Access-Control-Expose-Headers); none by default.
    std::vector<std::string> ExposedHeaders;
};

// Parses "*" or a comma-separated list of origins (scheme http or https, a host, an optional port,
// nothing after it) into policy's origins; blanks around entries are ignored, an empty list allows
// none. Answers "", or the first entry that is no origin and leaves the policy as it was.
std::string ParseCorsOrigins(std::string_view list, TCorsPolicy& policy);

// The CORS step. A preflight (OPTIONS) is answered here with 200 and never passed on: for an
// allowed origin it echoes the requested method and headers and gives the max age. Every other
// request goes on with the allow-origin header when its origin is allowed. The default policy
// allows every origin and sends no max age.
class TCorsMiddleware : public THttpServerMiddleware {
public:
    TCorsMiddleware() = default;
    explicit TCorsMiddleware(TCorsPolicy policy) : FPolicy(std::move(policy)) {}

    void ProcessRequest(THttpContext& context, const THttpNext& next) override;

private:
    TCorsPolicy FPolicy;
};
