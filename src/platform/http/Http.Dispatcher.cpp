/*
 * Collects one server's settings and, on Start, turns them into a route that it registers for a
 * port with the process-wide registry. The setters only store values in Impl; Start copies them
 * into a THttpRoute, so values set later do not reach the route already being served. Stop takes
 * the route out of the registry, waits for its requests and drops the steps and the handler, which
 * must be set again before another Start. A lock keeps Start and Stop from overlapping.
 */
#include "platform/http/Http.Dispatcher.h"

#include <mutex>

#include "platform/http/Http.BaseUrl.h"
#include "platform/http/Http.Limits.h"
#include "platform/http/Http.PortListener.h"
#include "platform/http/Http.RequestTarget.h"
#include "platform/os/Os.Exception.h"

namespace {

// Over TLS: every answer of the chain tells the browser to keep to https ([Http]
// StrictTransportSecurity), set as its head goes out so that no step's answer misses it.
class THstsMiddleware : public IHttpServerMiddleware {
public:
    explicit THstsMiddleware(std::string value) : FValue(std::move(value)) {}
    void ProcessRequest(THttpContext& context, const THttpNext& next) override {
        // The hook captures this, so the step must live until the response head has gone out.
        context.Response.AddHeaderHook(
            [this](THttpResponse& response) { response.Headers().Set("Strict-Transport-Security", FValue); });
        next(context);
    }

private:
    const std::string FValue;
};

} // namespace

struct THttpDispatcher::Impl {
    std::mutex Lock;
    std::string BaseUrl;
    std::vector<std::shared_ptr<IHttpServerMiddleware>> Steps;
    THttpHandler Handler;
    bool MayBlock = true;
    std::function<bool(const THttpRequest&)> MayBlockFor;
    THttpLimits Limits;
    std::string StoppedContentType;
    std::string StoppedBody;
    std::string ListenAddress;
    std::shared_ptr<THttpTlsCertificates> Tls;
    std::string StrictTransportSecurity;
    // Set only while started: Start and Stop test it to make a repeated call do nothing, and
    // Active reports it.
    std::shared_ptr<THttpRoute> Route;
    std::shared_ptr<THttpPortListener> Listener;
};

THttpDispatcher::THttpDispatcher() : FImpl(std::make_unique<Impl>()) {}

THttpDispatcher::~THttpDispatcher() {
    Stop();
}

void THttpDispatcher::SetBaseUrl(const std::string& url) {
    FImpl->BaseUrl = url;
}

const std::string& THttpDispatcher::BaseUrl() const {
    return FImpl->BaseUrl;
}

void THttpDispatcher::SetMiddlewares(std::vector<std::shared_ptr<IHttpServerMiddleware>> steps) {
    FImpl->Steps = std::move(steps);
}

void THttpDispatcher::SetHandler(THttpHandler handler) {
    FImpl->Handler = std::move(handler);
}

void THttpDispatcher::SetMayBlock(bool mayBlock) {
    FImpl->MayBlock = mayBlock;
}

void THttpDispatcher::SetMayBlockFor(std::function<bool(const THttpRequest&)> mayBlock) {
    FImpl->MayBlockFor = std::move(mayBlock);
}

void THttpDispatcher::SetLimits(const THttpLimits& limits) {
    FImpl->Limits = limits;
}

void THttpDispatcher::SetStoppedAnswer(std::string contentType, std::string body) {
    FImpl->StoppedContentType = std::move(contentType);
    FImpl->StoppedBody = std::move(body);
}

void THttpDispatcher::SetListenAddress(const std::string& address) {
    FImpl->ListenAddress = address;
}

void THttpDispatcher::SetTls(std::shared_ptr<THttpTlsCertificates> tls, std::string strictTransportSecurity) {
    FImpl->Tls = std::move(tls);
    FImpl->StrictTransportSecurity = std::move(strictTransportSecurity);
}

void THttpDispatcher::Start() {
    std::lock_guard guard(FImpl->Lock);
    if (FImpl->Route) return;
    THttpBaseUrl url = ParseBaseUrl(FImpl->BaseUrl);
    // Both checks come before anything is registered, so a refused URL leaves no route behind and
    // Start can be called again with other settings.
    if (url.Scheme != "http" && url.Scheme != "https")
        throw Exception("Could not start the server at \"" + FImpl->BaseUrl +
                        "\": the scheme is neither http nor https.");
    if (url.Scheme == "https" && !FImpl->Tls)
        throw Exception("Could not start the server at \"" + FImpl->BaseUrl +
                        "\": an https URL needs a certificate pair ([Http] TlsCertificate and TlsKey).");
    auto route = std::make_shared<THttpRoute>();
    route->Prefix = FormatPrefix(url, url.Port);
    route->Segments = RouteSegments(url.Path);
    // A copy, so the step inserted below stays out of FImpl->Steps and a Start repeated after a
    // failed registration does not add it twice.
    route->Steps = FImpl->Steps;
    // Goes first in the chain, so its hook is in place before another step can answer without
    // calling next.
    if (url.Scheme == "https" && !FImpl->StrictTransportSecurity.empty())
        route->Steps.insert(route->Steps.begin(),
                            std::make_shared<THstsMiddleware>(FImpl->StrictTransportSecurity));
    route->Handler = FImpl->Handler;
    route->StoppedContentType = FImpl->StoppedContentType;
    route->StoppedBody = FImpl->StoppedBody;
    route->MayBlock = FImpl->MayBlock;
    route->MayBlockFor = FImpl->MayBlockFor;
    // If this throws, FImpl->Route is still empty and the dispatcher counts as not started.
    FImpl->Listener = THttpRegistry::Instance().Register(url.Port, FImpl->Limits, route, FImpl->ListenAddress,
                                                         url.Scheme == "https" ? FImpl->Tls : nullptr);
    // For a base URL with port 0 the prefix made above lacks the real port; the listener knows the
    // one actually chosen.
    route->Prefix = FormatPrefix(url, FImpl->Listener->Port());
    FImpl->Route = std::move(route);
}

void THttpDispatcher::Stop() {
    std::lock_guard guard(FImpl->Lock);
    if (!FImpl->Route) return;
    // No new request reaches this prefix from here on; those in progress may finish.
    THttpRegistry::Instance().Unregister(FImpl->Listener, FImpl->Route);
    // Comes after Unregister, since new requests could otherwise keep the route from falling idle.
    // StopTimeout bounds the wait.
    FImpl->Route->WaitIdle(FImpl->Limits.StopTimeout);
    FImpl->Route.reset();
    FImpl->Listener.reset();
    FImpl->Steps.clear();
    FImpl->Handler = nullptr;
}

bool THttpDispatcher::Active() const {
    return FImpl->Route != nullptr;
}

std::string THttpDispatcher::Prefix() const {
    // Before Start and after Stop the prefix is made from the base URL with its configured port,
    // even if that is 0.
    if (FImpl->Route) return FImpl->Route->Prefix;
    const THttpBaseUrl url = ParseBaseUrl(FImpl->BaseUrl);
    return FormatPrefix(url, url.Port);
}

uint16_t THttpDispatcher::Port() const {
    return FImpl->Listener ? FImpl->Listener->Port() : 0;
}
