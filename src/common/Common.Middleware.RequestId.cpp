#include "common/Common.Middleware.RequestId.h"

#include <memory>

#include "common/Common.Logging.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"

namespace {

constexpr size_t MAX_REQUEST_ID = 128;

// Sets the header unless the answer's head has gone out already; an inner step may have dropped
// the response's headers (Reset) to answer a failure.
void MarkAnswer(THttpResponse& response, const std::string& id) {
    if (!response.HeadersSent()) response.Headers().Set(TRequestIdMiddleware::HEADER, id);
}

} // namespace

TRequestIdMiddleware::TRequestIdMiddleware(std::string server,
                                           std::function<bool(const std::string& peer)> trustsPeer,
                                           std::function<std::string(const THttpRequest&)> clientOf)
    : FServer(std::move(server)), FTrustsPeer(std::move(trustsPeer)), FClientOf(std::move(clientOf)) {}

void TRequestIdMiddleware::ProcessRequest(THttpContext& context, const THttpNext& next) {
    const bool trusted = FTrustsPeer && FTrustsPeer(context.Request.RemoteIp);
    const std::string& peer = context.Request.RemoteIp;
    auto request = std::make_shared<TLogRequest>(TLogRequest{
        RequestIdOf(context.Request, trusted), FServer, FClientOf ? FClientOf(context.Request) : peer, peer});
    const std::string& id = request->RequestId;
    MarkAnswer(context.Response, id);
    // Hooks run innermost first: this one, registered first, runs last, after every inner step
    // that could have touched the headers. It holds the request's entry, which keeps the id.
    context.Response.AddHeaderHook(
        [request](THttpResponse& response) { response.Headers().Set(HEADER, request->RequestId); });
    const TLogRequestScope scope(request);
    try {
        next(context);
    } catch (...) {
        MarkAnswer(context.Response, id);
        throw;
    }
    MarkAnswer(context.Response, id);
}

bool IsAcceptableRequestId(std::string_view id) {
    if (id.empty() || id.size() > MAX_REQUEST_ID) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("-._:+/=@").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

std::string RequestIdOf(const THttpRequest& request, bool peerTrusted) {
    if (peerTrusted) {
        const std::string name(TRequestIdMiddleware::HEADER);
        int count = 0;
        std::string kept;
        for (const auto& [field, value] : request.Headers.Fields())
            if (field.size() == name.size() && SameText(field, name)) {
                ++count;
                kept = value;
            }
        if (count == 1 && IsAcceptableRequestId(kept)) return kept;
    }
    return NewUuidV4();
}
