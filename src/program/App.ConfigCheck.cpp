/*
 * Checks the server configuration and the ini settings and puts each problem into words that say
 * what to change. The checks share one convention: an empty string, or an empty list, means no
 * problem. StartupProblems gathers the findings on the settings into a list, while RunConfigCheck
 * writes a line for each check, good or bad, adds tries of the log folder, the database and its
 * tables, and answers with an exit code. The url is the hinge between the checks: the TLS and port
 * checks stay silent when it cannot be parsed, so that one mistake is told once.
 */
#include "program/App.ConfigCheck.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <unistd.h>

#include <ctime>
#include <exception>
#include <functional>

#include "common/Common.Config.h"
#include "common/Common.IniCheck.h"
#include "common/Common.IniEntries.h"
#include "common/Common.StateFolder.h"
#include "data/Data.Module.h"
#include "data/Data.SecondFactor.h"
#include "data/Data.Sessions.h"
#include "data/Data.TokenRevocations.h"
#include "platform/db/Db.Connection.h"
#include "platform/http/Http.BaseUrl.h"
#include "platform/http/Http.CorsMiddleware.h"
#include "platform/http/Http.TlsContext.h"
#include "platform/http/Http.TrustedProxies.h"
#include "platform/os/Os.Paths.h"
#include "program/App.SecondFactorKeys.h"
#include "program/App.TokenKeys.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The length is written out in this text, so a change of MIN_SECRET_BYTES needs a change here and
// in the other texts that say 32 bytes.
const char* const SECRET_FIX = "set a secret of at least 32 bytes";

// Binds a socket to the endpoint and lets it go again; the system's error, if any.
boost::system::error_code TryBind(const tcp::endpoint& endpoint, bool dualStack) {
    // The context is never run, since open and bind finish within the call. The acceptor closes
    // its socket when it goes out of scope, which frees the port again on every return.
    asio::io_context io;
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return ec;
    // Lets one IPv6 socket take IPv4 connections as well. It has to be set before bind.
    if (dualStack) acceptor.set_option(asio::ip::v6_only(false), ec);
    // As the listener does, so that a port left in TIME_WAIT by the last run counts as free.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // No listen follows, so no client can connect to the socket during the try.
    acceptor.bind(endpoint, ec);
    return ec;
}

} // namespace

// The parts must read as one sentence: problem starts with a verb and fix is an instruction, as in
// "url is empty in FILE: choose another".
std::string SettingProblem(const std::string& setting, const std::string& problem, const std::string& file,
                           const std::string& fix) {
    return setting + " " + problem + " in " + file + ": " + fix;
}

// Tells the length of the secret and never its value, because the text ends up in the check's
// output. The size counts bytes, so a character outside ASCII counts for more than one in UTF-8.
std::string SecretProblem(const TServerConfig& config, const std::string& configFile) {
    const size_t size = config.jwtTokenSecret().size();
    if (size == 0) return SettingProblem("jwtTokenSecret", "is empty", configFile, SECRET_FIX);
    if (size < MIN_SECRET_BYTES)
        return SettingProblem("jwtTokenSecret", "is " + std::to_string(size) + " bytes long", configFile,
                              SECRET_FIX);
    return "";
}

// Stops at the first short entry and names it by its index, counted from 0. An empty list is fine,
// but an empty entry has 0 bytes and is refused.
std::string PreviousSecretsProblem(const TServerConfig& config, const std::string& configFile) {
    const auto& previous = config.previousTokenSecrets();
    for (size_t i = 0; i < previous.size(); ++i)
        if (previous[i].size() < MIN_SECRET_BYTES)
            return SettingProblem("previousTokenSecrets[" + std::to_string(i) + "]",
                                  "is " + std::to_string(previous[i].size()) + " bytes long", configFile,
                                  "list earlier secrets of at least 32 bytes, or remove it");
    return "";
}

// Two stages: text that ParseBaseUrl throws on is no URL at all, and text that parses may still
// have a scheme the server does not serve. The other checks that parse the url leave its faults to
// this one.
std::string UrlProblem(const TServerConfig& config, const std::string& configFile) {
    const std::string quoted = "\"" + config.url() + "\"";
    THttpBaseUrl url;
    try {
        url = ParseBaseUrl(config.url());
    } catch (const std::exception&) {
        return SettingProblem("url", quoted + " is not a URL", configFile,
                              std::string("write it as http://host:port/path/, e.g. ") + DEFAULT_SERVER_URL);
    }
    if (url.Scheme != "http" && url.Scheme != "https")
        return SettingProblem("url", quoted + " is not an http or https URL", configFile,
                              "use http://host:port/path/ or https://host:port/path/");
    return "";
}

// The check, the summary and the messages take the path from here, so they name the file that is
// really opened.
std::string TlsCertificatePath(const TIniEntries& ini) {
    return ResolveStatePath(ini.httpTlsCertificate());
}

std::string TlsKeyPath(const TIniEntries& ini) {
    return ResolveStatePath(ini.httpTlsKey());
}

// A url that cannot be parsed counts as not TLS instead of throwing, so callers may ask before the
// url has been checked.
bool ServesTls(const TServerConfig& config) {
    try {
        return ParseBaseUrl(config.url()).Scheme == "https";
    } catch (const std::exception&) {
        return false;
    }
}

// Passes at once for a url that is not https. loadedContext may be null when only the verdict
// matters; otherwise it receives the context on success alone and is left untouched in every other
// case, so a caller can test the pointer to see whether the pair loaded.
std::string TlsPairProblem(const TServerConfig& config, const TIniEntries& ini, const std::string& iniFile,
                           std::unique_ptr<THttpTlsContext>* loadedContext) {
    if (!ServesTls(config)) return "";
    const char* const fix =
        "name the PEM files of the certificate (leaf first, then its chain) and of its key, "
        "or write a first pair with \"brenmoorDataServer tls self-signed\"";
    // Both tests look at the setting as written, before its path is resolved, so that an unset
    // value is told as empty and not as a file that fails to load.
    if (ini.httpTlsCertificate().empty())
        return SettingProblem("[Http] TlsCertificate", "is empty for the https url", iniFile, fix);
    if (ini.httpTlsKey().empty())
        return SettingProblem("[Http] TlsKey", "is empty for the https url", iniFile, fix);
    const std::string certificate = TlsCertificatePath(ini), key = TlsKeyPath(ini);
    try {
        // Building the context is the test itself. Only ETlsPairError is turned into a problem
        // text; any other exception goes on to the caller.
        auto loaded = std::make_unique<THttpTlsContext>(certificate, key);
        if (loadedContext) *loadedContext = std::move(loaded);
    } catch (const ETlsPairError& e) {
        // The error says which of the two files it is about, and that picks the setting, the path
        // and the advice together.
        const bool isKey = e.File() == ETlsPairError::TFile::Key;
        return SettingProblem(isKey ? "[Http] TlsKey" : "[Http] TlsCertificate",
                              "\"" + (isKey ? key : certificate) + "\" " + e.what(), iniFile,
                              isKey ? "name the key of the certificate, readable by this account"
                                    : "name a current PEM certificate readable by this account");
    }
    return "";
}

// Gives the end of validity in UTC, so the line reads the same whatever the host's time zone.
std::string TlsSummary(const THttpTlsContext& context) {
    char when[32];
    const std::time_t at = static_cast<std::time_t>(context.NotAfter());
    std::tm utc{};
    ::gmtime_r(&at, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    // Whole days, cut towards zero: 36 hours left is 129600 / 86400, told as 1, and a certificate
    // that ended two days ago gives -2.
    const int64_t days = (context.NotAfter() - static_cast<int64_t>(std::time(nullptr))) / 86400;
    return "expires " + std::string(when) + " (in " + std::to_string(days) + " days), serial " +
           context.Serial() + ", SHA-256 " + context.Fingerprint();
}

// Really binds the port, so it must run before this process listens there itself, or it would find
// its own port in use. The answer holds for that moment only; another program may take the port
// afterwards.
std::string ListenProblem(const TServerConfig& config, const std::string& configFile,
                          const std::string& listenAddress, const std::string& iniFile) {
    THttpBaseUrl url;
    try {
        url = ParseBaseUrl(config.url());
    } catch (const std::exception&) {
        return ""; // UrlProblem says it
    }
    const std::string port = std::to_string(url.Port);
    boost::system::error_code ec;
    if (listenAddress.empty()) {
        ec = TryBind(tcp::endpoint(tcp::v6(), url.Port), true);
        // Only a host without usable IPv6 gets the second try over IPv4. Any other error, such as
        // a port in use, is kept, since a second try could hide it.
        if (ec == asio::error::address_family_not_supported ||
            ec == boost::system::errc::address_not_available)
            ec = TryBind(tcp::endpoint(tcp::v4(), url.Port), false);
    } else {
        // Parses a literal address and looks no name up, so "localhost" is refused here.
        const auto address = asio::ip::make_address(listenAddress, ec);
        if (ec)
            return SettingProblem("[Http] ListenAddress", "\"" + listenAddress + "\" is not an IP address",
                                  iniFile, "write an address such as 127.0.0.1 or ::1, or leave it empty");
        ec = TryBind(tcp::endpoint(address, url.Port), false);
        // The port is not to blame for this error, so it is told against ListenAddress and not
        // against the url as the errors below are.
        if (ec == boost::system::errc::address_not_available)
            return SettingProblem("[Http] ListenAddress",
                                  "\"" + listenAddress + "\" is not an address of this host", iniFile,
                                  "name one of this host's addresses, or leave it empty");
    }
    if (!ec) return "";
    if (ec == boost::system::errc::address_in_use)
        return SettingProblem("url", "names port " + port + ", which is in use (" + ec.message() + ")",
                              configFile, "choose a free port or stop the program that holds it");
    // What is left is mostly a matter of rights, such as a low port that this account may not
    // bind; the system's message tells which.
    return SettingProblem("url",
                          "names port " + port + ", which cannot be listened on (" + ec.message() + ")",
                          configFile, "choose another port, or let this account listen on it");
}

// Parses into a temporary list, so the check touches no list in use. Parse hands back the text it
// could not accept, which the message quotes.
std::string TrustedProxiesProblem(const std::string& trustedProxies, const std::string& iniFile) {
    const std::string bad = THttpTrustedProxies().Parse(trustedProxies);
    if (bad.empty()) return "";
    return SettingProblem(
        "[Security] TrustedProxies", "\"" + bad + "\" is not an IP address or range", iniFile,
        "list the balancers' addresses such as 10.0.0.5 or 10.0.0.0/24, separated by commas");
}

// Collects every problem instead of stopping at the first, so one run shows all the settings to
// correct.
std::vector<std::string> SettingsFormProblems(const TIniEntries& ini, const std::string& iniFile) {
    std::vector<std::string> problems;
    if (!SameText(ini.logFormat(), "text") && !ini.logFormatJson())
        problems.push_back(SettingProblem("[Settings] LogFormat",
                                          "\"" + ini.logFormat() + "\" is not a log form", iniFile,
                                          "write text (the default) or json"));
    // Needed only as a place for the parser to write to; the policy is dropped on return.
    TCorsPolicy cors;
    if (const std::string bad = ParseCorsOrigins(ini.httpCorsAllowedOrigins(), cors); !bad.empty())
        problems.push_back(
            SettingProblem("[Http] CorsAllowedOrigins", "\"" + bad + "\" is not an origin", iniFile,
                           "write * or origins such as https://app.example, separated by commas"));
    if (ini.httpCorsMaxAge() < 0)
        problems.push_back(SettingProblem("[Http] CorsMaxAge",
                                          std::to_string(ini.httpCorsMaxAge()) + " is negative", iniFile,
                                          "write the seconds, or 0 to send no max age"));
    return problems;
}

// Returns the bare message of the failed connection, without setting or file; RunConfigCheck puts
// the server and the ini file in front. A failure is the answer here and does not leave as an
// exception if it derives from std::exception.
std::string DatabaseProblem(const TIniEntries& ini, std::chrono::seconds timeout) {
    TDbConnection connection;
    ApplyDatabaseSettings(connection, DatabaseSettingsOf(ini));
    // Each step of setting up the connection may take this long at most.
    const auto seconds = static_cast<unsigned>(timeout.count());
    // The limits must be in place before Connect, which is the call that may hang. Each holds for
    // its own step, so the whole try can last longer than timeout.
    connection.SetConnectTimeout(seconds);
    connection.SetReadTimeout(seconds);
    connection.SetWriteTimeout(seconds);
    try {
        connection.Connect();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Runs every check even when an early one fails, and keeps the order of the list below. The
// database is not tried here, so an unreachable one does not show up in the result.
std::vector<std::string> StartupProblems(const TServerConfig& config, const std::string& configFile,
                                         const TIniEntries& ini, const std::string& iniFile) {
    std::vector<std::string> problems;
    // Elements of a braced list are const, so problem is a copy by value; that copy is what the
    // move below may empty.
    for (auto problem : {SecretProblem(config, configFile), PreviousSecretsProblem(config, configFile),
                         TotpKeysProblem(config, configFile), UrlProblem(config, configFile),
                         TlsPairProblem(config, ini, iniFile, nullptr),
                         ListenProblem(config, configFile, ini.httpListenAddress(), iniFile),
                         TrustedProxiesProblem(ini.securityTrustedProxies(), iniFile)})
        if (!problem.empty()) problems.push_back(std::move(problem));
    for (auto& problem : SettingsFormProblems(ini, iniFile))
        problems.push_back(std::move(problem));
    return problems;
}

namespace {

// Needs a configuration that was read or made from defaults. report takes a problem and the text
// to show when that problem is empty; warn adds a line without failing the check. Both arguments
// of report are built before the call, so the text for the good case must not throw when the check
// has failed.
void CheckConfigValues(const TServerConfig& config, const std::string& configFile, const TIniEntries& ini,
                       const std::string& iniFile,
                       const std::function<void(const std::string&, const std::string&)>& report,
                       const std::function<void(const std::string&)>& warn) {
    report(SecretProblem(config, configFile),
           "jwtTokenSecret is " + std::to_string(config.jwtTokenSecret().size()) + " bytes long");
    // Earlier secrets are optional, so nothing is said when none are listed.
    if (!config.previousTokenSecrets().empty())
        report(PreviousSecretsProblem(config, configFile),
               "previousTokenSecrets: " + std::to_string(config.previousTokenSecrets().size()) +
                   " verifying only, each at least 32 bytes");
    report(TotpKeysProblem(config, configFile),
           config.totpEncryptionKey().empty()
               ? "totpEncryptionKey is not set: no user can sign in with a second factor"
               : "totpEncryptionKey is a 32-byte key");
    const std::string urlProblem = UrlProblem(config, configFile);
    report(urlProblem, "url " + config.url());
    // The url must have passed its check, because the parsing for the host name below has no
    // handler.
    if (urlProblem.empty() && ServesTls(config)) {
        // Stays null when the pair does not load, which skips the host name test and the lines
        // that need a certificate.
        std::unique_ptr<THttpTlsContext> pair;
        const std::string problem = TlsPairProblem(config, ini, iniFile, &pair);
        report(problem, pair ? "TLS certificate " + TlsCertificatePath(ini) + ": " + TlsSummary(*pair) : "");
        const std::string host = ParseBaseUrl(config.url()).Host;
        // Only a warning: the server can still serve with this certificate, and clients that do
        // not check the name are not affected.
        if (pair && !pair->NamesHost(host))
            warn("the TLS certificate " + TlsCertificatePath(ini) + " does not name the url's host \"" +
                 host + "\": clients that check the name refuse it");
        if (pair) report("", TlsFilePathText());
    }
    // Found where the app server looks: under the state folder when there is one, else from the
    // working folder; the whole path is named when it differs from what the file says.
    const std::string& web = config.webAppFolder();
    const std::string folder = ResolveStatePath(web);
    const std::string named = "\"" + web + "\"" + (folder == web ? "" : " (" + folder + ")");
    report(DirectoryExists(folder) ? ""
                                   : SettingProblem("webAppFolder", named + " is not a folder", configFile,
                                                    "name the folder of the web client"),
           "webAppFolder " + named);
    if (!ini.securityTrustedProxies().empty())
        report(TrustedProxiesProblem(ini.securityTrustedProxies(), iniFile),
               "[Security] TrustedProxies " + ini.securityTrustedProxies());
    const TTokenKeyPolicy keys = TokenKeyPolicyOf(ini);
    // HS256 signs with a shared secret and needs no key files, so the folder of signing keys is
    // looked at for other algorithms only.
    if (keys.Algorithm != JWT_ALG_HS256)
        report(TokenKeysProblem(keys, iniFile),
               "[Security] TokenAlgorithm " + keys.Algorithm + ": signing keys in " + keys.Folder);
    // These settings are mentioned only when wrong. Each problem here is non-empty, so the empty
    // text for the good case is never shown.
    for (const auto& problem : SettingsFormProblems(ini, iniFile))
        report(problem, "");
    if (!urlProblem.empty()) return; // no port to try
    const std::string& address = ini.httpListenAddress();
    report(ListenProblem(config, configFile, address, iniFile),
           "port " + std::to_string(ParseBaseUrl(config.url()).Port) + " can be listened on" +
               (address.empty() ? "" : " at " + address));
}

} // namespace

// Appends its lines to out and returns 1 if any check failed, else 0; warnings do not count. A
// failed step does not end the run: later steps go on with whatever is still usable, so one run
// tells as much as it can.
int RunConfigCheck(std::string& out) {
    bool failed = false;
    auto report = [&](const std::string& problem, const std::string& okText) {
        // Once set, failed stays set, whatever later checks say.
        failed = failed || !problem.empty();
        out += problem.empty() ? "ok: " + okText + "\n" : "failed: " + problem + "\n";
    };

    if (HasStateFolder()) report("", "state folder " + StateFolder());
    const std::string iniFile = GetIniFileName();
    const TIniEntries ini; // reads, never writes
    report("", "settings " + iniFile + (FileExists(iniFile) ? " read" : " not found, defaults used"));
    // Lines the reads pass over: told, without failing the check, since a start goes on with them.
    for (const auto& problem : SettingsFileProblems(iniFile))
        out += "warning: " + problem + "\n";
    // A start creates logs/ in the state folder and a file in it: either must be writable here.
    const std::string logs = StateFolder() + "logs";
    // Making a file in a folder takes both write and search permission, hence the two flags. The
    // state folder stands in while logs is not there yet, as logs would have to be created in it.
    const bool logsWritable =
        ::access((DirectoryExists(logs) ? logs : StateFolder()).c_str(), W_OK | X_OK) == 0;
    report(logsWritable ? "" : "logs " + logs + " cannot be written by this account: give it the folder",
           "logs " + logs + " can be written");

    const std::string configFile = GetConfigFileName();
    std::unique_ptr<TServerConfig> config;
    // A missing file fails the check, but the defaults are still examined, so the problems they
    // would bring are told in the same run.
    if (!FileExists(configFile)) {
        report("configuration " + configFile +
                   " does not exist: a start writes the defaults there, "
                   "then set its jwtTokenSecret",
               "");
        config = std::make_unique<TServerConfig>();
    } else {
        try {
            config = ReadServerConfig(configFile);
            report("", "configuration " + configFile + " read");
        } catch (const std::exception& e) {
            // The checks of its values need the file; the database check does not.
            report("configuration " + configFile + " cannot be used: " + e.what(), "");
        }
    }
    auto warn = [&](const std::string& text) { out += "warning: " + text + "\n"; };
    if (config) CheckConfigValues(*config, configFile, ini, iniFile, report, warn);

    // Serves the messages only and fills in the defaults for an empty server and port 0; the
    // connection takes its own settings from the ini entries.
    const std::string where = (ini.dbServer().empty() ? "localhost" : ini.dbServer()) + ":" +
                              std::to_string(ini.dbPort() == 0 ? TDbConnection::DEFAULT_PORT : ini.dbPort());
    const std::string dbProblem = DatabaseProblem(ini);
    report(dbProblem.empty() ? ""
                             : "[Database] in " + iniFile + ": no connection to " + where + ": " + dbProblem,
           "database " + ini.dbDatabase() + " answers at " + where);
    // Without a connection each table check would only tell the same failure again.
    if (dbProblem.empty()) {
        TDbConnection connection;
        ApplyDatabaseSettings(connection, DatabaseSettingsOf(ini));
        // Short limits keep the check from hanging on a database that stops answering after the
        // first connection.
        connection.SetConnectTimeout(2);
        connection.SetReadTimeout(2);
        const std::string tables = TokenTablesProblem(connection);
        report(tables.empty() ? "" : "database " + ini.dbDatabase() + ": " + tables,
               "database " + ini.dbDatabase() + " has the token tables");
        const std::string secondFactor = SecondFactorTablesProblem(connection);
        report(secondFactor.empty() ? "" : "database " + ini.dbDatabase() + ": " + secondFactor,
               "database " + ini.dbDatabase() + " has the second-factor tables");
        // The session tables matter only when sessions are turned on, so their absence is no
        // failure otherwise.
        if (ini.sessions()) {
            const std::string sessions = SessionTablesProblem(connection);
            report(sessions.empty() ? "" : "database " + ini.dbDatabase() + ": " + sessions,
                   "database " + ini.dbDatabase() + " has the session tables");
        }
    }
    return failed ? 1 : 0;
}
