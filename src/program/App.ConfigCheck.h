#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <memory>

class TServerConfig;
class TIniEntries;
class THttpTlsContext;

// The checks that tell an operator which setting keeps the servers from working and in which file it
// stands. The headless start runs the configuration and port checks before it starts a server; the
// command line's --check-config runs them all; the window can show the same texts.

// The shortest token secret, in bytes, that signs and verifies a token (HS256 wants 256 bits).
constexpr size_t MIN_SECRET_BYTES = 32;

// How long the database check waits for a connection.
constexpr std::chrono::seconds DATABASE_CHECK_TIMEOUT{2};

// "<setting> <problem> in <file>: <fix>", e.g. "jwtTokenSecret is empty in /opt/x.json: set a secret
// of at least 32 bytes".
std::string SettingProblem(const std::string& setting, const std::string& problem, const std::string& file,
                           const std::string& fix);

// The token secret's problem as SettingProblem writes it, or "" when it is long enough.
std::string SecretProblem(const TServerConfig& config, const std::string& configFile);
// The problem of the first of previousTokenSecrets shorter than MIN_SECRET_BYTES, or "".
std::string PreviousSecretsProblem(const TServerConfig& config, const std::string& configFile);
// The url's problem (not a URL, not http), or "".
std::string UrlProblem(const TServerConfig& config, const std::string& configFile);

// The files of [Http] TlsCertificate and TlsKey as the server opens them: a relative path is taken
// from the state folder.
std::string TlsCertificatePath(const TIniEntries& ini);
std::string TlsKeyPath(const TIniEntries& ini);
// Whether the url is https.
bool ServesTls(const TServerConfig& config);
// For an https url: why its certificate pair cannot serve (a setting empty, a file unreadable or
// not PEM, a key of another certificate, an expired certificate), as SettingProblem writes it
// naming the setting; "" when it can (the pair loaded then goes to loaded when given) or the url
// is http.
std::string TlsPairProblem(const TServerConfig& config, const TIniEntries& ini, const std::string& iniFile,
                           std::unique_ptr<THttpTlsContext>* loaded);
// "expires <date> (in N days), serial <hex>, SHA-256 <fingerprint>".
std::string TlsSummary(const THttpTlsContext& context);

// Why the url's port cannot be listened on at [Http] ListenAddress (empty: every interface), as
// SettingProblem writes it, or "" when a socket can be bound there. Nothing stays bound.
std::string ListenProblem(const TServerConfig& config, const std::string& configFile,
                          const std::string& listenAddress, const std::string& iniFile);

// The entry of [Security] TrustedProxies that is not an address or range, as SettingProblem writes
// it, or "".
std::string TrustedProxiesProblem(const std::string& trustedProxies, const std::string& iniFile);

// The problems of the settings that name a form or a list ([Settings] LogFormat, [Http]
// CorsAllowedOrigins, [Http] CorsMaxAge), as SettingProblem writes them; empty when all are fine.
std::vector<std::string> SettingsFormProblems(const TIniEntries& ini, const std::string& iniFile);

// The client library's message when no database connection with the settings succeeds within
// timeout, or "". The message never holds the password.
std::string DatabaseProblem(const TIniEntries& ini, std::chrono::seconds timeout = DATABASE_CHECK_TIMEOUT);

// The problems that stop a start before any server is started: secret, url, port, trusted
// proxies, in that order. Empty when there is none.
std::vector<std::string> StartupProblems(const TServerConfig& config, const std::string& configFile,
                                         const TIniEntries& ini, const std::string& iniFile);

// --check-config: reads the settings file and the configuration file as a start would, without
// writing any file, and checks the logs folder, the secret, the url, the web-app folder (found as
// the app server finds it), the port and the database.
// Writes one line per check to out ("ok: ..." or "failed: ...") and returns 0 when every check
// passed, else 1. The settings file's unknown, repeated and malformed lines (Common.IniCheck) are
// "warning: <file>:<line>: ..." lines, which fail nothing: a start reads the file the same way.
int RunConfigCheck(std::string& out);
