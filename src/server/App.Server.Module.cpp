/*
 * Serves the web application's files through a static file server that sits on its own HTTP
 * dispatcher. The constructor builds both and installs the step chain, StartAppServer fills in
 * address, folder, TLS and limits and then starts listening, and the destructor stops the
 * dispatcher. LogAccessLine receives the chain's access lines and passes them to the logger.
 */
#include "server/App.Server.Module.h"

#include "common/Common.Logging.h"
#include "common/Common.StateFolder.h"
#include "platform/http/Http.AccessLogMiddleware.h"
#include "server/Server.BaseUrl.h"
#include "server/Server.Chains.h"

std::unique_ptr<TAppServerModule> gAppServerModule;

namespace {

// The access line is detail, the exception line with its incident code is an error.
constexpr int ACCESS_LINE_LOG_LEVEL = 5;
constexpr int EXCEPTION_LINE_LOG_LEVEL = 2;

// The access line closes its request: it carries the request's values for the JSON log form.
void LogAccessLine(TAccessLogLine line, const std::string& text, const TAccessLogFacts& facts) {
    if (line == TAccessLogLine::Exception) return Logger().Log(EXCEPTION_LINE_LOG_LEVEL, text);
    // Tested before the message is built, so a disabled level costs no allocation. Exception lines
    // have already returned above and do not depend on the access level.
    if (!Logger().WouldWrite(ACCESS_LINE_LOG_LEVEL)) return;
    Logger().Log(
        ACCESS_LINE_LOG_LEVEL,
        std::make_shared<TLogMessage>(text, CurrentLogRequest(),
                                      TLogRequestLine{std::string(facts.Method), std::string(facts.Path),
                                                      facts.Status, facts.ElapsedMs}));
}

} // namespace

// The static server keeps to the dispatcher passed to it, so FHttpDispatcher must stay declared
// before FStaticServer: members are initialised in declaration order.
TAppServerModule::TAppServerModule(TServerSettings settings, std::string webAppFolder)
    : FSettings(std::move(settings)), FWebAppFolder(std::move(webAppFolder)),
      FHttpDispatcher(std::make_unique<THttpDispatcher>()),
      FStaticServer(std::make_unique<TStaticServer>(*FHttpDispatcher)) {
    FStaticServer->Middleware() =
        AppServerChain(FSettings, std::make_shared<TAccessLogMiddleware>(LogAccessLine, [] {
                           return Logger().WouldWrite(ACCESS_LINE_LOG_LEVEL);
                       }));
}

TAppServerModule::~TAppServerModule() {
    // Needed before the members go: FStaticServer is destroyed ahead of the dispatcher, which must
    // not be serving by then.
    FHttpDispatcher->Stop();
}

void TAppServerModule::StartAppServer(const std::string& baseUrl) {
    const std::string url = ComposeServerBaseUrl(baseUrl, SERVER_PATH_SEGMENT);
    FStaticServer->SetBaseUrl(url);
    FStaticServer->SetRootDir(ResolveStatePath(FWebAppFolder));
    FStaticServer->SetCacheControl(FSettings.StaticCacheControl);
    FHttpDispatcher->SetListenAddress(FSettings.ListenAddress);
    FHttpDispatcher->SetTls(FSettings.Tls, FSettings.StrictTransportSecurity);
    FStaticServer->Register();
    FHttpDispatcher->SetLimits(FSettings.Limits);
    FHttpDispatcher->Start();
    Logger().Log(1, "App server module listening at \"" + url + "\", rootDir: " + FStaticServer->RootDir());
}
