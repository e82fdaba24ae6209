#include "services/Api.ServiceImpl.h"

#include <cstdio>
#include <ctime>

#include "common/Common.Logging.h"
#include "server/Server.OperationContext.h"

namespace {

const char* const TEST_API_NOTE =
    "If this endpoint is reachable, JWT auth passed. Version enforcement on every "
    "API call is a separate step (middleware).";

} // namespace

TApiServiceSettings ApiServiceSettingsOf(const TIniEntries& settings,
                                         std::shared_ptr<const ILiveSettings> live) {
    return {DatabaseSettingsOf(settings), std::move(live)};
}

TApiService::TApiService(std::shared_ptr<const TApiServiceSettings> settings)
    : FSettings(std::move(settings)) {
    Logger().Log(1, "TApiService.Create");
    try {
        FApiDatabase = std::make_unique<TApiDatabase>(FSettings->Database);
    } catch (const std::exception& e) {
        Logger().Log(2, std::string("--Error creating TApiDatabase: ") + e.what());
        // The object is taken apart at once, as its destruction would.
        Logger().Log(1, "TApiService.Destroy");
        throw;
    }
}

TApiService::~TApiService() {
    Logger().Log(1, "TApiService.Destroy");
    FApiDatabase.reset();
}

std::shared_ptr<TJSONObject> TApiService::TestApi(const std::string& messageText) {
    Logger().Log(3, "IApiService.TestApi called");
    auto answer = std::make_shared<TJSONObject>();
    if (auto* context = OperationContext()) context->ManagedObjects.Add(answer);
    const std::string requiredVersion = GetWebClientVersion();
    (*answer)["messageEcho"] = messageText;
    (*answer)["serverTime"] = DateTimeToStr(std::chrono::system_clock::now());
    (*answer)["requiredWebClientVersion"] = requiredVersion;
    (*answer)["note"] = TEST_API_NOTE;
    return answer;
}

std::string TApiService::GetWebClientVersion() {
    return FSettings->Live ? FSettings->Live->WebClientVersion() : "";
}

namespace {

// TestApi never queries: its database module only reports what is known of the database.
TServiceOperationDecl<IApiService> TestApiOperation() {
    auto test = ServiceOperation("TestApi", &IApiService::TestApi, {"messageText"});
    test.MayBlock = false;
    test.Doc.Summary = "Check that the token is accepted; echoes a text";
    test.Doc.Description =
        "Answers the text sent, the server's time and the web client version it expects: a call that "
        "shows whether a token (from the authentication server's Login) is accepted.";
    test.Doc.Parameters = {{"messageText", "Any text; the answer echoes it.", "hello"}};
    test.Doc.ResultFields = {
        {"messageEcho", "The messageText sent."},
        {"serverTime", "The server's local time, \"yyyy-mm-dd hh:nn:ss\"."},
        {"requiredWebClientVersion",
         "The web client version the server expects; empty when none is configured."},
        {"note", "A fixed remark about this operation."},
    };
    test.Doc.ResultExample = boost::json::object{{"messageEcho", "hello"},
                                                 {"serverTime", "2026-03-05 14:07:09"},
                                                 {"requiredWebClientVersion", "1.2.3"},
                                                 {"note", TEST_API_NOTE}};
    return test;
}

} // namespace

void RegisterApiService(TApiServiceSettings settings) {
    auto shared = std::make_shared<const TApiServiceSettings>(std::move(settings));
    RegisterServiceContract<IApiService, TApiService>(
        "IApiService", API_MODEL, {TestApiOperation()},
        [shared] { return std::make_shared<TApiService>(shared); });
}

std::string DateTimeToStr(std::chrono::system_clock::time_point when) {
    const auto sinceEpoch = when.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    const bool midnight =
        local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0 && sinceEpoch == seconds;
    char text[64];
    if (midnight)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}
