/*
 * Answers plain http requests with a permanent redirect to the https origin. Start works out the
 * origin and its own listening url once, and the handler then only joins strings.
 */
#include "server/Redirect.Server.Module.h"

#include "common/Common.Logging.h"
#include "platform/http/Http.BaseUrl.h"

TRedirectServerModule::TRedirectServerModule() : FHttpDispatcher(std::make_unique<THttpDispatcher>()) {}

TRedirectServerModule::~TRedirectServerModule() {
    FHttpDispatcher->Stop();
}

void TRedirectServerModule::StartRedirectServer(const std::string& httpsBaseUrl,
                                                const TServerSettings& settings) {
    // Supplies the host for both urls. Port 443 is left out of the origin as the https default,
    // while 8443 is added as ":8443".
    const THttpBaseUrl https = ParseBaseUrl(httpsBaseUrl);
    // The https url's own host, never the client's Host: the answer sends nobody elsewhere.
    const std::string origin =
        "https://" + https.Host + (https.Port == 443 ? "" : ":" + std::to_string(https.Port));
    const std::string url = "http://" + https.Host + ":" + std::to_string(settings.HttpRedirectPort) + "/";
    FHttpDispatcher->SetBaseUrl(url);
    FHttpDispatcher->SetListenAddress(settings.ListenAddress);
    FHttpDispatcher->SetMayBlock(false);
    // The origin is captured by copy, because the handler runs after this method has returned.
    FHttpDispatcher->SetHandler([origin](THttpContext& context) {
        context.Response.SetStatusCode(308);
        context.Response.Headers().Set("Location",
                                       origin + context.Request.RawPath + context.Request.RawQuery);
        context.Response.SetContent("This server speaks https.\n", "text/plain; charset=utf-8");
    });
    FHttpDispatcher->Start();
    Logger().Log(1, "Redirect server listening at \"" + url + "\" for \"" + origin + "/\"");
}
