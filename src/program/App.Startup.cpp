#include "program/App.Startup.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>

#include "common/Common.IniCheck.h"
#include "common/Common.LiveSettings.h"
#include "common/Common.Logging.h"
#include "common/Common.StateFolder.h"
#include "data/Data.SecondFactor.h"
#include "data/Data.SessionUpkeep.h"
#include "data/Data.Sessions.h"
#include "data/Data.TokenRevocations.h"
#include "platform/db/Db.Connection.h"
#include "platform/http/Http.PortListener.h"
#include "platform/http/Http.Runtime.h"
#include "platform/http/Http.TlsCertificates.h"
#include "platform/http/Http.TrustedProxies.h"
#include "platform/os/Os.Descriptors.h"
#include "platform/os/Os.Resources.h"
#include "program/App.ConfigCheck.h"
#include "program/App.ProgramOptions.h"
#include "program/App.Readiness.h"
#include "program/App.SecondFactorKeys.h"
#include "program/App.Settings.h"
#include "program/App.TokenKeys.h"
#include "program/Log.Appenders.h"
#include "server/Api.Server.Module.h"
#include "server/App.Server.Module.h"
#include "server/Auth.Server.Module.h"
#include "server/Health.Server.Module.h"
#include "server/Metrics.Registry.h"
#include "server/Metrics.Server.Module.h"
#include "server/Redirect.Server.Module.h"
#include "server/Server.PublicPaths.h"
#include "server/Server.Settings.h"
#include "services/Api.ServiceImpl.h"
#include "services/Auth.PasswordHash.h"
#include "services/Auth.ServiceOperations.h"

void LogStartupBanner(const std::string& fileVersion) {
    const std::string stars(54, '*');
    auto& log = Logger();
    log.Log(1, "");
    log.Log(1, stars);
    log.Log(1, "                 brenmoor Server                      ");
    log.Log(1, "              Version: " + fileVersion + "               ");
    log.Log(1, std::string(54, ' '));
    log.Log(1, stars);
    log.Log(1, "");

    const auto& ini = *gIniEntries;
    log.Log(1, "--- Database ---");
    log.Log(1, "--Database->Server: " + ini.dbServer());
    log.Log(1, "--Database->Port: " + std::to_string(ini.dbPort()));
    log.Log(1, "--Database->Database: " + ini.dbDatabase());
    log.Log(1, "--Database->Username: " + ini.dbUsername());
    log.Log(1, "--Database->Password: ");
    log.Log(1, "");
    log.Log(1, "--- Settings ---");
    log.Log(1, "--Settings->ConsoleLogLevel: " + std::to_string(ini.consoleLogLevel()));
    log.Log(1, "--Settings->FileLogLevel: " + std::to_string(ini.fileLogLevel()));
    log.Log(1, "--Settings->LogFileNum: " + std::to_string(ini.logFileNum()));
    log.Log(1, "");
    // What the reads passed over: the start goes on with the values as read.
    for (const auto& problem : SettingsFileProblems(GetIniFileName()))
        log.Log(2, "Settings file: " + problem);
}

namespace {

// The certificate pair of an https url, from the start of the servers to their end.
std::shared_ptr<THttpTlsCertificates> TlsCertificates;
// The plain http port that redirects to an https url ([Http] HttpRedirectPort), when set.
std::unique_ptr<TRedirectServerModule> RedirectServerModule;

// The server modules' settings: those of the settings snapshot in force, which is read before the
// modules are created at a start, and the settings file's live values.
// The access log of this start ([Settings] AccessLog), or none; from the start of the servers to
// their end.
std::shared_ptr<TFileLogAppender> AccessLogAppender;

// Opens this start's access log before the servers that write to it; the problem as SettingProblem
// writes it, or "" (none asked for, or opened).
std::string OpenAccessLog() {
    AccessLogAppender.reset();
    try {
        AccessLogAppender = MakeAccessLogAppender(*gIniEntries);
        return "";
    } catch (const std::exception& e) {
        return SettingProblem("[Settings] AccessLog", "cannot be opened (" + std::string(e.what()) + ")",
                              GetIniFileName(), "name a file this account may create and write");
    }
}

TServerSettings CurrentServerSettings() {
    TServerSettings settings = ServerSettingsOf(gIniEntries.get(), SettingsFileLiveSettings());
    settings.Tls = TlsCertificates;
    settings.AccessLog = AccessLogAppender;
    return settings;
}

// What a renewal of the pair reports, on SIGHUP or a change of the files.
void LogTlsReload(const std::string& problem, const THttpTlsContext& inForce, const char* why) {
    if (problem.empty())
        Logger().Log(1, std::string("TLS certificate reloaded ") + why + ": " + TlsSummary(inForce));
    else
        Logger().Log(2, std::string("TLS certificate kept ") + why + ": " + problem + "; the pair in force " +
                            TlsSummary(inForce));
}

// Loads the pair of an https url, and follows its files on disk. Raises Exception naming the setting.
void LoadTlsCertificates() {
    TlsCertificates.reset();
    if (!ServesTls(*gServerConfig)) return;
    if (auto problem = TlsPairProblem(*gServerConfig, *gIniEntries, GetIniFileName(), nullptr);
        !problem.empty())
        throw Exception(problem);
    TlsCertificates =
        std::make_shared<THttpTlsCertificates>(TlsCertificatePath(*gIniEntries), TlsKeyPath(*gIniEntries));
    Logger().Log(1, "TLS certificate " + TlsCertificates->CertificateFile() + ": " +
                        TlsSummary(*TlsCertificates->Current()));
    Logger().Log(1, TlsFilePathText());
    std::string problem;
    if (!TlsCertificates->Watch(
            [](const std::string& problem, const THttpTlsContext& inForce) {
                LogTlsReload(problem, inForce, "after its files changed");
            },
            problem))
        Logger().Log(2, "TLS certificate files are not watched (SIGHUP still reloads them): " + problem);
}

// The tokens taken back before their exp, kept in memory for the API server's token step; from
// the start of the servers to their end.
std::shared_ptr<TTokenRevocations> gTokenRevocations;

// With [Security] Sessions on: the purge of user_sessions and the figures of its metrics.
std::shared_ptr<TSessionUpkeep> SessionUpkeep;

// The service contracts with the settings of this start, before any server takes them: the
// snapshot read at this start, the configuration's token keys (which SIGHUP replaces in place) and
// the settings file's live values.
void RegisterServices() {
    TAuthServiceSettings auth =
        AuthServiceSettingsOf(*gIniEntries, gServerConfig->TokenKeysCell(), SettingsFileLiveSettings());
    auth.TotpKeys = SealKeysOf(*gServerConfig);
    RegisterAuthService(std::move(auth));
    RegisterApiService(ApiServiceSettingsOf(*gIniEntries, SettingsFileLiveSettings()));
}

// The password hashes' memory budget and queue wait of this start.
void ConfigurePasswordHashes() {
    ConfigurePasswordHashing(static_cast<uint64_t>(gIniEntries->passwordHashMemoryMiB()) << 20,
                             std::chrono::milliseconds(gIniEntries->passwordHashQueueMs()));
}

// What the threads and the hashes were sized from: the CPUs the process may use, and the budget.
void LogUsableResources() {
    const TUsableCpus& cpus = UsableCpus();
    const THashSlotFigures hashes = PasswordHashFigures();
    Logger().Log(1, "Usable CPUs: " + std::to_string(cpus.Count) + " (from " + cpus.Source +
                        "); HTTP I/O threads: " + std::to_string(THttpRuntime::Instance().IoThreadCount()) +
                        "; password hashes at once: " + std::to_string(hashes.Slots) + " (" +
                        std::to_string(hashes.Slots * (PASSWORD_HASH_MEMORY_KIB / 1024)) +
                        " MiB), waiting at most " + std::to_string(PasswordHashQueueWait().count()) + " ms");
}

void StartServerModules() {
    // The HTTP platform's threads start with the first server, sized by the settings file.
    THttpRuntime::Configure(static_cast<size_t>(gIniEntries->httpIoThreads()));
    ConfigurePasswordHashes();
    RegisterServices();
    LoadTlsCertificates();
    const TServerSettings settings = CurrentServerSettings();
    TKeySetDocumentSettings keySet;
    keySet.Keys = gServerConfig->TokenKeysCell();
    keySet.Issuer = gIniEntries->tokenIssuer();
    keySet.MaxAgeSeconds = TokenKeyPolicyOf(*gIniEntries).PublishAheadSeconds;
    gAuthServerModule = std::make_unique<TAuthServerModule>(settings, std::move(keySet));
    gAuthServerModule->StartAuthServer(gServerConfig->url(), "Auth");
    // The list is read before the API server takes its first call, so a new instance never lets
    // through a token taken back earlier (a database that does not answer delays the start by its
    // timeouts, and health/ready reports the list as not read).
    // The list last known is kept in the state folder, so a start while the database cannot be
    // reached refuses what was refused before.
    gTokenRevocations = std::make_shared<TTokenRevocations>(DatabaseSettingsOf(*gIniEntries),
                                                            TTokenRevocations::POLL_INTERVAL, StateFolder());
    gTokenRevocations->SetRequired(gIniEntries->revocationsRequired());
    gTokenRevocations->Start();
    if (gIniEntries->sessions()) {
        SessionUpkeep = std::make_shared<TSessionUpkeep>(
            DatabaseSettingsOf(*gIniEntries), static_cast<int64_t>(gIniEntries->sessionMaxDays()) * 86400,
            [](const TSessionPurge& purged) {
                if (purged.Expired) Metrics().CountSessionEvent(TSessionEvent::Expired, purged.Expired);
            });
        SessionUpkeep->Start();
    }
    TApiTokenKeys keys = ApiTokenKeysOf(*gServerConfig);
    keys.Issuer = gIniEntries->tokenIssuer();
    keys.Audience = gIniEntries->tokenAudience();
    gApiServerModule = std::make_unique<TApiServerModule>(settings, std::move(keys));
    gApiServerModule->SetRevocationCheck(
        [revocations = gTokenRevocations](const boost::json::object& claims) {
            return revocations->Revoked(claims);
        });
    if (gIniEntries->revocationsRequired())
        gApiServerModule->SetAvailabilityCheck(
            [revocations = gTokenRevocations] { return revocations->Ready(); });
    gApiServerModule->StartApiServer(gServerConfig->url(), "Api");
    gAppServerModule = std::make_unique<TAppServerModule>(settings, gServerConfig->webAppFolder());
    gAppServerModule->StartAppServer(gServerConfig->url());
    if (TlsCertificates && settings.HttpRedirectPort) {
        RedirectServerModule = std::make_unique<TRedirectServerModule>();
        RedirectServerModule->StartRedirectServer(gServerConfig->url(), settings);
    }
    Logger().Log(1, "");
    gTokenRevocations->StartLogging();
}

// Every descriptor the service was given is used: the connection cap follows from them. Raised
// before the servers start; the cap is logged once they listen, after the start-up lines.
void UseDescriptorLimit() {
    RaiseDescriptorLimit();
}

void LogConnectionCap() {
    Logger().Log(1, "HTTP connection cap: " + std::to_string(ConnectionCap(CurrentServerSettings().Limits)) +
                        " (file descriptor limit " + std::to_string(DescriptorLimit().Soft) + ")");
}

const char* const FAILED_TO_START = "Failed to start server modules: ";

// The health endpoint of the headless service and the metrics endpoint of both modes; they live
// from the start-up to the shutdown, and go first then, because their checks look at the other
// modules and the settings.
std::unique_ptr<THealthServerModule> gHealthServerModule;
std::unique_ptr<TMetricsServerModule> gMetricsServerModule;
// The checks of health/ready on a thread of their own, for bds_ready; with the metrics module.
std::unique_ptr<TReadinessMonitor> Readiness;

std::string ServersProblem() {
    std::string missing;
    auto note = [&](bool listening, const char* name) {
        if (!listening) missing += std::string(missing.empty() ? "" : ", ") + name;
    };
    note(gAuthServerModule && gAuthServerModule->HttpDispatcher().Active(), "auth");
    note(gApiServerModule && gApiServerModule->HttpDispatcher().Active(), "api");
    note(gAppServerModule && gAppServerModule->HttpDispatcher().Active(), "app");
    return missing.empty() ? "" : "not listening: " + missing;
}

// The password hashes' slots, queue and refusals.
void SetPasswordHashSources(TMetrics& metrics) {
    const auto figure = [](auto member) {
        return [member] { return static_cast<double>(PasswordHashFigures().*member); };
    };
    metrics.SetGaugeSource("bds_password_hash_slots",
                           "Password hashes that may run at once (the memory budget)",
                           figure(&THashSlotFigures::Slots));
    metrics.SetGaugeSource("bds_password_hashes_running", "Password hashes running now",
                           figure(&THashSlotFigures::Running));
    metrics.SetGaugeSource("bds_password_hash_queue_length", "Logins waiting for a password hash slot now",
                           figure(&THashSlotFigures::Waiting));
    metrics.SetCounterSource("bds_password_hash_queue_waits_total",
                             "Logins that waited for a password hash slot",
                             figure(&THashSlotFigures::Waited));
    metrics.SetCounterSource("bds_password_hash_queue_wait_seconds_total",
                             "Seconds logins waited for a password hash slot, summed",
                             figure(&THashSlotFigures::WaitSeconds));
    metrics.SetCounterSource("bds_password_hash_refused_total",
                             "Logins answered 503: the password hash queue was full or the wait ran out",
                             figure(&THashSlotFigures::Refused));
    metrics.SetGaugeSource("bds_password_hash_resident_blocks",
                           "Password hash slots whose memory is held now (the rest handed back while idle)",
                           figure(&THashSlotFigures::ResidentBlocks));
}
// What health/ready checks, and bds_ready reports.
std::vector<THealthCheck> ReadinessChecks() {
    // Whether the last database check of these checks answered: the second-factor tables are asked
    // only then, so that a database that does not answer costs the check's wait once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return {
        {"servers", ServersProblem},
        {"database",
         [answered] {
             std::string problem = gIniEntries ? DatabaseProblem(*gIniEntries) : "no settings";
             *answered = problem.empty();
             return problem;
         }},
        {"revocations", [] { return gTokenRevocations ? gTokenRevocations->Problem() : ""; }},
        {"second-factor",
         [answered] {
             return gIniEntries && *answered ? SecondFactorTables().Problem(DatabaseSettingsOf(*gIniEntries))
                                             : "";
         }},
        // Only while sessions are on: a database without them serves every other setting.
        {"sessions",
         [answered] {
             return gIniEntries && gIniEntries->sessions() && *answered
                        ? SessionTables().Problem(DatabaseSettingsOf(*gIniEntries))
                        : "";
         }},
    };
}

void SetTokenKeyMetricSources(TMetrics& metrics);

void SetMetricsSources(const std::string& fileVersion) {
    auto& metrics = Metrics();
    metrics.SetBuildInfo(fileVersion, BuildTimeText("%Y-%m-%dT%H:%M:%SZ"));
    metrics.SetCounterSource("bds_db_connect_failures_total", "Database connection attempts that failed",
                             [] { return static_cast<double>(DbConnectFailures()); });
    metrics.SetCounterSource("bds_log_lines_dropped_total", "Log lines an appender could not write",
                             [] { return static_cast<double>(Logger().DroppedLines()); });
    metrics.SetGaugeSource("bds_http_open_connections", "HTTP connections open now",
                           [] { return static_cast<double>(THttpRegistry::Instance().OpenConnections()); });
    metrics.SetGaugeSource("bds_http_connection_cap",
                           "HTTP connections the process holds at most, from its file descriptor limit",
                           [] { return static_cast<double>(ConnectionCap(CurrentServerSettings().Limits)); });
    metrics.SetCounterSource("bds_tls_certificate_reload_failures_total",
                             "Renewals of the TLS certificate pair that failed and kept the pair in force",
                             [] {
                                 auto tls = TlsCertificates;
                                 return tls ? static_cast<double>(tls->ReloadFailures()) : 0.0;
                             });
    metrics.SetGaugeSource(
        "bds_tls_certificate_expiry_seconds",
        "When the TLS certificate in force expires, in seconds since the epoch (0: no TLS)", [] {
            auto tls = TlsCertificates;
            return tls ? static_cast<double>(tls->Current()->NotAfter()) : 0.0;
        });
    metrics.SetGaugeSource("bds_token_revocations", "Revoked tokens and user floors this instance knows", [] {
        return gTokenRevocations ? static_cast<double>(gTokenRevocations->Count()) : 0.0;
    });
    metrics.SetGaugeSource("bds_token_signouts_pending", "Sign-outs the database has not taken yet", [] {
        return gTokenRevocations ? static_cast<double>(gTokenRevocations->PendingCount()) : 0.0;
    });
    metrics.SetGaugeSource(
        "bds_sessions_open",
        "Sessions open in the database (not ended, within SessionMaxDays), read every 5 s",
        [] { return SessionUpkeep ? static_cast<double>(SessionUpkeep->OpenSessions()) : 0.0; });
    metrics.SetCounterSource(
        "bds_sessions_ended_by_admin_total",
        "Sessions the admin's commands ended, in the database (the same on every instance)",
        [] { return SessionUpkeep ? static_cast<double>(SessionUpkeep->AdminEnded()) : 0.0; });
    metrics.SetGaugeSource("bds_http_worker_threads", "Worker threads of the HTTP servers, busy or idle",
                           [] { return static_cast<double>(THttpRuntime::Instance().WorkerCount()); });
    SetPasswordHashSources(metrics);
    // Readiness for an alert that needs no probe of its own: the monitor's last look, so that a
    // scrape never waits for the database.
    metrics.SetGaugeSource("bds_ready", "1 while every check of health/ready passed at the last look, else 0",
                           [] { return Readiness && Readiness->Ready() ? 1.0 : 0.0; });
    SetTokenKeyMetricSources(metrics);
}

// The token keys' figures: signatures per algorithm, the verified-token cache, the key set.
void SetTokenKeyMetricSources(TMetrics& metrics) {
    metrics.SetLabeledCounterSource(
        "bds_token_signatures_total", "Token signatures made (Login, Refresh) and checked, by algorithm", [] {
            std::vector<TMetrics::TSample> samples;
            for (std::string_view alg : {JWT_ALG_HS256, JWT_ALG_EDDSA, JWT_ALG_ES256}) {
                const TJwtSignatureCounts counts = JwtSignatureCounts(alg);
                samples.push_back(
                    {{{"alg", std::string(alg)}, {"op", "made"}}, static_cast<double>(counts.Made)});
                samples.push_back(
                    {{{"alg", std::string(alg)}, {"op", "checked"}}, static_cast<double>(counts.Checked)});
            }
            return samples;
        });
    // The key set in force now, as the cell holds it (a reload starts a new cache).
    auto keys = [] { return gServerConfig ? &gServerConfig->TokenKeys() : nullptr; };
    metrics.SetLabeledCounterSource(
        "bds_token_cache_lookups_total",
        "Tokens looked up in the cache of verified tokens of the key set in force", [keys] {
            const TJwtKeySet* set = keys();
            return std::vector<TMetrics::TSample>{
                {{{"result", "hit"}}, set ? static_cast<double>(set->CacheHits()) : 0},
                {{{"result", "miss"}}, set ? static_cast<double>(set->CacheMisses()) : 0}};
        });
    metrics.SetGaugeSource("bds_token_keys", "Keys that verify tokens now (published, or the shared secrets)",
                           [keys] {
                               const TJwtKeySet* set = keys();
                               return set ? static_cast<double>(set->Count()) : 0;
                           });
    metrics.SetGaugeSource(
        "bds_token_key_retirement_seconds",
        "Seconds until the current key stops verifying, once a next key is in the set (0: none)", [keys] {
            const TJwtKeySet* set = keys();
            const int64_t now = JwtNow();
            const int64_t at = set ? set->CurrentRetiresAt(now) : 0;
            return at > now ? static_cast<double>(at - now) : 0.0;
        });
}

// The checks' own texts go to clients on this host and to the listed proxies (a balancer that
// probes); behind a proxy the client is the address it forwarded.
bool ReadsHealthReasons(const THttpRequest& request) {
    if (!gIniEntries) return IsLoopbackAddress(request.RemoteIp);
    const auto& proxies = gIniEntries->trustedProxies();
    const std::string client = proxies.ClientAddress(request.RemoteIp, ForwardedFor(request.Headers));
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(client, ec);
    return IsLoopbackAddress(client) || (!ec && proxies.Contains(address));
}

// The metrics endpoint, in the window as in the headless service, unless switched off.
void StartMetricsModule(const std::string& fileVersion) {
    const TServerSettings settings = CurrentServerSettings();
    if (!settings.MetricsEnabled) return;
    SetMetricsSources(fileVersion);
    Readiness = std::make_unique<TReadinessMonitor>(ReadinessChecks());
    gMetricsServerModule = std::make_unique<TMetricsServerModule>();
    gMetricsServerModule->StartMetricsServer(gServerConfig->url(), settings);
}

void StartProbeModules(const std::string& fileVersion) {
    gHealthServerModule = std::make_unique<THealthServerModule>(ReadinessChecks(), ReadsHealthReasons);
    gHealthServerModule->StartHealthServer(gServerConfig->url(), CurrentServerSettings());
    StartMetricsModule(fileVersion);
}

// The key folder's watch while an asymmetric TokenAlgorithm is in force.
std::unique_ptr<TTokenKeyFolderWatch> TokenKeyWatch;

// Reads the key folder anew into the cell every token holder reads; a folder that cannot be used
// keeps the keys in force.
void ReloadTokenKeyFolder(const TTokenKeyPolicy& policy,
                          const std::function<void(std::shared_ptr<const TJwtKeySet>)>& publish,
                          const std::string& why) {
    try {
        auto keys = LoadTokenKeySet(policy);
        const size_t count = keys->Count();
        publish(std::move(keys));
        Logger().Log(1, "Token keys reloaded on " + why + ": " + std::to_string(count) +
                            " keys published (1 signing)");
    } catch (const std::exception& e) {
        Logger().Log(2, "Token keys kept on " + why + ": " + e.what());
    }
}

// An asymmetric TokenAlgorithm: the key folder's keys in force and watched; none: the secrets of
// the configuration, as loaded. Raises EStartupFailure naming the setting.
void UseTokenKeys() {
    TokenKeyWatch.reset();
    const TTokenKeyPolicy policy = TokenKeyPolicyOf(*gIniEntries);
    if (!TokenAlgorithmProblem(policy).empty())
        throw EStartupFailure(TokenKeysProblem(policy, GetIniFileName()));
    if (!policy.Asymmetric()) return;
    try {
        gServerConfig->ReplaceTokenKeys(LoadTokenKeySet(policy));
    } catch (const std::exception&) {
        throw EStartupFailure(TokenKeysProblem(policy, GetIniFileName()));
    }
    TokenKeyWatch = std::make_unique<TTokenKeyFolderWatch>(
        policy.Folder, [policy, publish = gServerConfig->TokenKeysPublisher()] {
            ReloadTokenKeyFolder(policy, publish, "a change of the key folder");
        });
}

// A start that failed although the checks found nothing: the url is what could not be served.
std::string ServeProblem(const std::string& configFile, const std::string& reason) {
    return SettingProblem("url", "\"" + gServerConfig->url() + "\" cannot be served", configFile, reason);
}

} // namespace

void LoadStartupConfig() {
    const std::string configFile = GetConfigFileName();
    try {
        LoadServerConfig();
    } catch (const std::exception& e) {
        // Not logged: the window shows it, the headless start prints it; either names the file.
        const std::string message = e.what();
        throw EStartupFailure(message.find(configFile) != std::string::npos
                                  ? message
                                  : "configuration " + configFile + " cannot be used: " + message);
    }
    UseTokenKeys();
}

std::vector<std::string> StartServers(const std::string& fileVersion) {
    LogStartupBanner(fileVersion);
    UseDescriptorLimit();
    const std::string configFile = GetConfigFileName();
    // A secret that is set but too short lets the API server start and then refuses every token.
    if (!gServerConfig->jwtTokenSecret().empty())
        if (auto problem = SecretProblem(*gServerConfig, configFile); !problem.empty())
            Logger().Log(2, problem);
    // Checked before the start, as the headless start does, while no server of ours holds the port.
    std::vector<std::string> problems =
        StartupProblems(*gServerConfig, configFile, *gIniEntries, GetIniFileName());
    // The servers start without the access log then.
    if (auto problem = OpenAccessLog(); !problem.empty()) {
        Logger().Log(2, problem);
        problems.push_back(std::move(problem));
    }
    try {
        StartServerModules();
        StartMetricsModule(fileVersion);
        LogUsableResources();
        LogConnectionCap();
        return {};
    } catch (const std::exception& e) {
        // The modules created so far stay and go on serving if they started; nothing is retried. The
        // log keeps the failure's own message.
        Logger().Log(2, FAILED_TO_START + std::string(e.what()));
        if (problems.empty()) problems.push_back(ServeProblem(configFile, e.what()));
        return problems;
    }
}

std::vector<std::string> RunStartup(const std::string& fileVersion) {
    LoadIniEntries();
    LoadStartupConfig();
    return StartServers(fileVersion);
}

void RunHeadlessStartup(const std::string& fileVersion) {
    LoadIniEntries();
    LoadStartupConfig();
    const std::string configFile = GetConfigFileName();
    LogStartupBanner(fileVersion);
    UseDescriptorLimit();
    std::vector<std::string> problems =
        StartupProblems(*gServerConfig, configFile, *gIniEntries, GetIniFileName());
    if (problems.empty())
        if (auto problem = OpenAccessLog(); !problem.empty()) problems.push_back(std::move(problem));
    if (problems.empty()) {
        try {
            StartServerModules();
            StartProbeModules(fileVersion);
            LogUsableResources();
            LogConnectionCap();
        } catch (const std::exception& e) {
            FreeServerModules();
            problems.push_back(ServeProblem(configFile, e.what()));
        }
    }
    if (problems.empty()) return;
    std::string message;
    for (const auto& problem : problems) {
        Logger().Log(2, FAILED_TO_START + problem);
        message += (message.empty() ? "" : "\n") + problem;
    }
    throw EStartupFailure(message);
}

void ReopenLogFiles() {
    for (const auto& appender : Logger().Appenders())
        if (auto file = std::dynamic_pointer_cast<TFileLogAppender>(appender)) {
            file->Reopen();
            Logger().Log(1, "Log file reopened on SIGHUP: " + file->GetLogFilePath());
        }
    if (AccessLogAppender) {
        AccessLogAppender->Reopen();
        Logger().Log(1, "Access log reopened on SIGHUP: " + AccessLogAppender->GetLogFilePath());
    }
}

void ReloadTokenSecrets() {
    if (gIniEntries && gServerConfig) {
        const TTokenKeyPolicy policy = TokenKeyPolicyOf(*gIniEntries);
        if (policy.Asymmetric() && TokenAlgorithmProblem(policy).empty()) {
            ReloadTokenKeyFolder(policy, gServerConfig->TokenKeysPublisher(), "SIGHUP");
            return;
        }
    }
    const std::string configFile = GetConfigFileName();
    std::unique_ptr<TServerConfig> config;
    std::string problem;
    try {
        config = ReadServerConfig(configFile, true);
        problem = SecretProblem(*config, configFile);
        if (problem.empty()) problem = PreviousSecretsProblem(*config, configFile);
    } catch (const std::exception& e) {
        problem = "configuration " + configFile + " cannot be used: " + e.what();
    }
    if (!problem.empty()) {
        Logger().Log(2, "Token keys kept on SIGHUP: " + problem);
        return;
    }
    gServerConfig->ReplaceTokenKeys(config->jwtTokenSecret(), config->previousTokenSecrets());
    Logger().Log(1, "Token keys reloaded on SIGHUP: " + std::to_string(gServerConfig->TokenKeys().Count()) +
                        " keys active (1 signing)");
}

void StopServers() {
    const auto started = std::chrono::steady_clock::now();
    const bool running = gAuthServerModule || gApiServerModule || gAppServerModule || gHealthServerModule;
    FreeServerModules();
    if (!running) return;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    Logger().Log(1, "Servers stopped in " + std::to_string(took.count()) + " ms");
}

void FreeServerModules() {
    TokenKeyWatch.reset();
    gMetricsServerModule.reset();
    Readiness.reset(); // before what its checks look at
    gHealthServerModule.reset();
    gAuthServerModule.reset();
    gApiServerModule.reset();
    gAppServerModule.reset();
    gTokenRevocations.reset();
    SessionUpkeep.reset();
    RedirectServerModule.reset();
    TlsCertificates.reset();
    AccessLogAppender.reset(); // writes what is queued, then closes
}

void ReloadTlsCertificates() {
    auto tls = TlsCertificates;
    if (!tls) return;
    const std::string problem = tls->Reload();
    LogTlsReload(problem, *tls->Current(), "on SIGHUP");
}

std::string SwaggerUiUrl(const std::string& baseUrl) {
    std::string url = baseUrl;
    if (!url.empty() && url.back() != '/') url += '/';
    return url + std::string(PublicPath(TPublicResource::SwaggerUiPage));
}
