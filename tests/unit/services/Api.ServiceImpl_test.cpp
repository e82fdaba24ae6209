#include "services/Api.ServiceImpl.h"

#include "support/ServiceServers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

namespace {

const std::string NOTE =
    "If this endpoint is reachable, JWT auth passed. Version enforcement on every API call is "
    "a separate step (middleware).";

// True when the texts hold the wanted lines in this order (other lines may come between).
bool InOrder(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
    // next is the index of the line still awaited and moves only on a match. For texts A, x, B and
    // wanted A, B it goes 1, 1, 2, and 2 equals the size, so the result is true; B before A would
    // stop at 1. An empty wanted list is always found.
    size_t next = 0;
    for (const auto& t : texts)
        if (next < wanted.size() && t == wanted[next]) ++next;
    return next == wanted.size();
}

TEST(ApiService, ServerTimeIsLocalDateAndTimeOrTheDateAloneAtMidnight) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    using namespace std::chrono;
    // This is the last Sunday of March, the day on which the Central European rule used further
    // down switches to summer time.
    const sys_days day = year{2026} / 3 / 29;
    struct Case {
        system_clock::time_point when;
        std::string text;
    } cases[] = {
        {day, "2026-03-29"},
        {day + milliseconds(1), "2026-03-29 00:00:00"},
        {day + hours(13) + minutes(5) + seconds(9), "2026-03-29 13:05:09"},
        {day - seconds(1), "2026-03-28 23:59:59"},
    };
    // Only an exact midnight drops the time: one millisecond later the text already has 00:00:00,
    // although the fraction itself is not shown.
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeToStr(c.when), c.text);
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1); // local time, not UTC
    ::tzset();
    // Noon UTC is after the switch, so two hours are added and the text says 14:00. An hour before
    // midnight UTC is still winter time, one hour ahead, which makes it local midnight of the 29th
    // and so the date alone.
    EXPECT_EQ(DateTimeToStr(day + hours(12)), "2026-03-29 14:00:00");
    EXPECT_EQ(DateTimeToStr(day - hours(1)), "2026-03-29");
}

TEST(ApiService, TestApiEchoesTheMessageWithTimeAndVersion) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const std::string token = TServiceServers::SignedToken();
    // The messages cover plain text, an empty one, and one with multi-byte characters, quotes, a
    // tab and a backslash, which must survive both the request's and the answer's JSON escaping.
    for (const std::string message : {"hello", "", "Grüße, 東京 \xF0\x9F\x98\x80 \"quoted\"\t\\"}) {
        // Without clearing, the lines of an earlier round could satisfy the order check below.
        s.Log->Clear();
        const auto r =
            s.TestApi(token, boost::json::serialize(boost::json::object{{"messageText", message}}));
        ASSERT_EQ(r.StatusCode, 200) << r.Body;
        const auto body = JsonBody(r);
        // The names are compared as a vector, so the order of the members counts too.
        EXPECT_EQ(MemberNames(body), (std::vector<std::string>{"messageEcho", "serverTime",
                                                               "requiredWebClientVersion", "note"}));
        EXPECT_EQ(body.at("messageEcho").as_string(), message);
        // The time part is optional in the pattern because a call at exactly midnight gives the
        // date alone.
        EXPECT_TRUE(std::regex_match(std::string(body.at("serverTime").as_string()),
                                     std::regex(R"(\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?)")))
            << body.at("serverTime");
        EXPECT_EQ(body.at("requiredWebClientVersion").as_string(), "1.2.3");
        EXPECT_EQ(body.at("note").as_string(), NOTE);
        EXPECT_TRUE(InOrder(s.Log->Texts(), {"TApiService.Create", "TApiDatabase.DataModuleCreate",
                                             "IApiService.TestApi called", "TApiService.Destroy"}));
    }
    // Characters outside ASCII are written as they are.
    const auto raw = s.TestApi(token, R"({"messageText":"Zoë"})");
    EXPECT_NE(raw.Body.find("\"messageEcho\": \"Zoë\""), std::string::npos) << raw.Body;

    // The version is read from the settings file at every call.
    WriteTestSettings(GetIniFileName(), "[Settings]\nwebClientVersion=9.9\n");
    EXPECT_EQ(JsonBody(s.TestApi(token, R"({"messageText":"x"})")).at("requiredWebClientVersion").as_string(),
              "9.9");
    // An empty settings file gives an empty version in the answer, not an error.
    WriteTestSettings(GetIniFileName(), "");
    EXPECT_EQ(JsonBody(s.TestApi(token, R"({"messageText":"x"})")).at("requiredWebClientVersion").as_string(),
              "");
}

TEST(ApiService, StoppedDatabaseIsLoggedAndTestApiStillAnswers) {
    if (!RunInOwnFolder()) return;
    TServiceServers s("", ClosedPort());
    const auto r = s.TestApi(TServiceServers::SignedToken(), R"({"messageText":"still here"})");
    EXPECT_EQ(r.StatusCode, 200);
    EXPECT_EQ(JsonBody(r).at("messageEcho").as_string(), "still here");
    const auto errors = s.Log->Entries();
    // Each entry is a level and a text. rfind with position 0 tests for a prefix only, as the rest
    // of the line is the database's own message. Exactly one such line at level 2 is expected for
    // the one call.
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const auto& e) {
                                return e.first == 2 &&
                                       e.second.rfind(
                                           "--TApiDatabase.DataModuleCreate -Error connecting to database: ",
                                           0) == 0;
                            }),
              1);
}

TEST(ApiService, ConcurrentCallsEachLogTheirOwnLifecycle) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const std::string token = TServiceServers::SignedToken();
    int status[2] = {0, 0};
    std::thread calls[2];
    // i is captured by value because the loop goes on changing it while the thread runs. Each
    // thread writes its own element of status, which is read only after both joins, so no lock is
    // needed.
    for (int i = 0; i < 2; ++i)
        calls[i] = std::thread([&, i] { status[i] = s.TestApi(token, R"({"messageText":"m"})").StatusCode; });
    for (auto& t : calls)
        t.join();
    EXPECT_EQ(status[0], 200);
    EXPECT_EQ(status[1], 200);
    const auto lines = s.Log->Texts();
    // Only the counts are checked: the lines of the two calls may interleave in any order.
    for (const std::string line : {"TApiService.Create", "TApiDatabase.DataModuleCreate",
                                   "IApiService.TestApi called", "TApiService.Destroy"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2) << line;
}

// With [Settings] EnforceClientVersion on, the API server refuses a token issued to another client
// version than the current webClientVersion, in the token step's own refusal form; off (the
// default), the claim is never looked at.
TEST(ApiService, EnforceClientVersionRefusesTokensOfOtherClientVersions) {
    if (!RunInOwnFolder()) return;
    // Without a value the claim is left out entirely, which is a different case from an empty
    // version. The token is otherwise valid for an hour, so a 401 can only come from the version
    // check.
    auto tokenFor = [](std::optional<std::string> clientVersion) {
        const auto now = TServiceServers::UnixNow();
        boost::json::object claims{{"jti", "x"}, {"iat", now}, {"exp", now + 3600}, {"user_id", 1}};
        if (clientVersion) claims["client_version"] = *clientVersion;
        return JwtSign(JwtHeader(), claims, TServiceServers::SECRET);
    };
    // "on", "1" and "true" all switch the check on. The comparison is exact, so a trailing blank
    // is enough for a refusal, and a token without the claim is refused as well.
    struct Case {
        std::string settings;
        std::optional<std::string> clientVersion;
        int status;
    } cases[] = {
        {"webClientVersion=1.2.3", "1.0.0", 200},
        {"webClientVersion=1.2.3\nEnforceClientVersion=off", "1.0.0", 200},
        {"webClientVersion=1.2.3\nEnforceClientVersion=on", "1.2.3", 200},
        {"webClientVersion=1.2.3\nEnforceClientVersion=on", "1.2.2", 401},
        {"webClientVersion=1.2.3\nEnforceClientVersion=1", std::nullopt, 401},
        {"webClientVersion=1.2.3\nEnforceClientVersion=true", "1.2.3 ", 401},
        // No version configured: nothing to compare with.
        {"EnforceClientVersion=on", "1.0.0", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings + " / " + c.clientVersion.value_or("(no claim)"));
        TServiceServers s("[Settings]\n" + c.settings + "\n");
        const auto r = s.TestApi(tokenFor(c.clientVersion), R"({"messageText":"hi"})");
        EXPECT_EQ(r.StatusCode, c.status) << r.Body;
        if (c.status == 401) {
            EXPECT_EQ(r.Body, "Client version is out of date");
            EXPECT_EQ(r.Header("www-authenticate"), "Bearer");
            EXPECT_EQ(r.Header("Content-Type"), "text/plain");
            EXPECT_FALSE(r.Headers.Has("service-version")); // the service never saw it
        }
    }
    // The current version is read from the settings file at every call: a token of the version
    // before is refused once the file names a newer one.
    TServiceServers s("[Settings]\nwebClientVersion=1.2.3\nEnforceClientVersion=on\n");
    // Server and token stay the same for both calls; only the file changes between them, from
    // 1.2.3 to 1.2.4.
    const std::string token = tokenFor("1.2.3");
    EXPECT_EQ(s.TestApi(token, R"({"messageText":"hi"})").StatusCode, 200);
    WriteTestSettings(GetIniFileName(), "[Settings]\nwebClientVersion=1.2.4\nEnforceClientVersion=on\n");
    EXPECT_EQ(s.TestApi(token, R"({"messageText":"hi"})").StatusCode, 401);
}

} // namespace

namespace {

// With a pool the services answer and log exactly as with a connection per call.
TEST(ApiService, APoolChangesNeitherAnswersNorLogLines) {
    if (!RunInOwnFolder()) return;
    const std::string hash(64, 'a');
    std::vector<std::string> seen[2];
    for (int pooled = 0; pooled < 2; ++pooled) {
        SCOPED_TRACE(pooled);
        TServiceServers s(std::string(pooled ? "PoolSize=2\n" : "") + "[Settings]\nwebClientVersion=1.2.3\n");
        const std::string name = TServiceServers::Prefix() + "pooled";
        s.AddUser(name, hash);
        s.Log->Clear();
        auto& out = seen[pooled];
        for (int call = 0; call < 3; ++call) {
            const auto login = s.Login(name, hash);
            ASSERT_EQ(login.StatusCode, 200) << login.Body;
            const auto refused = s.Login(name, std::string(64, 'b'));
            out.push_back(std::to_string(refused.StatusCode) + " " + refused.Body);
            const auto api =
                s.TestApi(std::string(JsonBody(login).at("value").as_string()), R"({"messageText":"m"})");
            out.push_back(std::to_string(api.StatusCode) + " " +
                          std::string(JsonBody(api).at("messageEcho").as_string()));
        }
        // The lines of the services and their database modules (request-logging lines carry ports).
        for (const auto& text : s.Log->Texts())
            if (text.rfind("--Req", 0) != 0 && text.rfind("--Resp", 0) != 0) out.push_back(text);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(std::find(seen[1].begin(), seen[1].end(), "TAuthDatabase.DataModuleCreate"), seen[1].end());
}

} // namespace

namespace {

// The four documents of the two servers as served, each with its security switched on and off, in
// files of a folder of their own.
std::vector<std::string> SaveDocuments(TServiceServers& s, const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const std::string server : {"auth", "api"})
        for (const std::string document : {"swagger.json", "openapi.json"})
            for (const std::string query : {"", "?authmode=none"}) {
                auto& module = server == "auth" ? static_cast<TRestServerModule&>(*s.Auth) : *s.Api;
                const auto r =
                    THttpClient::Fetch(module.HttpDispatcher().Port(), "GET",
                                       "/korvl/brenmoor/" + server + "/openapi/" + document + query);
                EXPECT_EQ(r.StatusCode, 200) << server << " " << document;
                const auto file = folder / (server + (query.empty() ? "" : "-none") + "-" + document);
                std::ofstream(file, std::ios::binary) << r.Body;
                files.push_back(file.string());
            }
    return files;
}

} // namespace

// The real services' documents, Swagger 2.0 and OpenAPI 3.0 alike, pass the independent validator
// and the linter's recommended rules with no error (tests/openapi/validate.js); Logout, the
// second factor's enrolment and the sessions' operations, the auth server's operations that take a
// token, require the bearer scheme in both.
TEST(ApiDocuments, BothServersDocumentsValidateAndLintWithoutErrors) {
    if (!RunInOwnFolder()) return;
    TServiceServers s;
    const auto folder =
        std::filesystem::temp_directory_path() / ("bds-documents-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string command = "node '" + std::string(BDS_SOURCE_DIR) +
                          "/tests/openapi/validate.js' --needs-token AuthService.Logout";
    for (const char* operation :
         {"TotpBegin", "TotpConfirm", "TotpDisable", "TotpStatus", "Sessions", "EndSession", "LogoutAll"})
        command += std::string(" --needs-token AuthService.") + operation;
    for (const auto& file : SaveDocuments(s, folder))
        command += " '" + file + "'";
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    if (status == 0) std::filesystem::remove_all(folder);
}
