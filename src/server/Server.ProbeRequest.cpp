/*
 * Filters probe requests by method and extracts the path below the endpoint's base, or writes the
 * refusal into the response itself. An empty optional means the answer is already set.
 */
#include "server/Server.ProbeRequest.h"

#include "platform/http/Http.Wire.h"

std::optional<std::string> ProbePath(THttpContext& Context, size_t ABaseSegments) {
    const std::string& method = Context.Request.Method;
    if (method != "GET" && method != "HEAD") {
        Context.Response.SetStatusCode(405);
        Context.Response.Headers().Set("Allow", "GET, HEAD");
        Context.Response.SetContent("", "text/plain");
        return std::nullopt;
    }
    const auto segments = RouteSegments(Context.Request.RawPath);
    std::string rest;
    // With ABaseSegments 2, the segments a, b, c, d give "c/d"; two segments or fewer give "".
    for (size_t i = ABaseSegments; i < segments.size(); ++i)
        rest += (rest.empty() ? "" : "/") + segments[i];
    return rest;
}

void AnswerProbeNotFound(THttpContext& Context) {
    Context.Response.SetStatusCode(404);
    Context.Response.SetContent("", "text/plain");
}
