/*
 * Implements the API service's one operation, its per-call object and its registration.
 * RegisterApiService wraps the settings in one shared read-only object and hands over a factory
 * that builds a TApiService around them. Construction creates the call's database module, TestApi
 * fills the answer, and destruction lets the module go. The database settings are fixed at
 * registration, while the web client version is asked of the live reader at each TestApi.
 */
#include "services/Api.ServiceImpl.h"

#include <cstdio>
#include <ctime>

#include "common/Common.Logging.h"
#include "server/Server.OperationContext.h"

namespace {

// The service's own log lines, made once rather than at every call.
const std::string CREATE_LINE = "TApiService.Create";
const std::string DESTROY_LINE = "TApiService.Destroy";
const std::string TEST_API_LINE = "IApiService.TestApi called";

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
    Logger().Log(1, CREATE_LINE);
    try {
        FApiDatabase = std::make_unique<TApiDatabase>(FSettings->Database);
    } catch (const std::exception& e) {
        Logger().Log(2, std::string("--Error creating TApiDatabase: ") + e.what());
        // The object is taken apart at once, as its destruction would.
        Logger().Log(1, DESTROY_LINE);
        // C++ runs no destructor for an object whose constructor throws, so the destroy line had
        // to be logged by hand to pair with the create line.
        throw;
    }
}

TApiService::~TApiService() {
    Logger().Log(1, DESTROY_LINE);
    FApiDatabase.reset();
}

std::shared_ptr<TJSONObject> TApiService::TestApi(const std::string& messageText) {
    Logger().Log(3, TEST_API_LINE);
    auto answer = std::make_shared<TJSONObject>();
    // With an operation context the answer is also registered there; without one it is simply
    // returned to the caller.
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
    // The factory and the objects it makes share this one const copy, so a later registration
    // leaves the settings of existing objects untouched.
    auto shared = std::make_shared<const TApiServiceSettings>(std::move(settings));
    RegisterServiceContract<IApiService, TApiService>(
        "IApiService", API_MODEL, {TestApiOperation()},
        [shared] { return std::make_shared<TApiService>(shared); });
}

std::string DateTimeToStr(std::chrono::system_clock::time_point when) {
    const auto sinceEpoch = when.time_since_epoch();
    // floor rounds down for moments before 1970 too: half a second before the epoch gives -1,
    // where a duration_cast would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    // The local date and time of the second the thread asked for last: every call asks for now, so
    // the time zone's rules are looked up once a second rather than per call.
    thread_local long long cachedSecond = 0;
    // A flag of its own, since 0 is itself a valid second and could not mark an empty cache.
    thread_local bool cached = false;
    thread_local std::tm local{};
    thread_local char text[64];
    thread_local size_t dateLength = 0, length = 0;
    if (!cached || cachedSecond != seconds.count()) {
        const std::time_t t = static_cast<std::time_t>(seconds.count());
        localtime_r(&t, &local);
        // For 2026-03-05 14:07:09 the date takes 10 characters; the time is then written from
        // offset 10, over the terminator, and length becomes 19. Both lengths are kept so that the
        // date alone can be cut from the same text.
        const int date = std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900,
                                       local.tm_mon + 1, local.tm_mday);
        dateLength = date > 0 ? static_cast<size_t>(date) : 0;
        const int time = std::snprintf(text + dateLength, sizeof text - dateLength, " %02d:%02d:%02d",
                                       local.tm_hour, local.tm_min, local.tm_sec);
        length = dateLength + (time > 0 ? static_cast<size_t>(time) : 0);
        cachedSecond = seconds.count();
        cached = true;
    }
    // Tested on every call, outside the cache, because the fraction of a second counts:
    // 00:00:00.000 gives the date alone, 00:00:00.250 the full text, though both share one cached
    // second.
    const bool midnight =
        local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0 && sinceEpoch == seconds;
    return std::string(text, midnight ? dateLength : length);
}
