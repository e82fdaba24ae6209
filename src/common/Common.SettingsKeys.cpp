/*
 * Holds one constant table of settings and answers from it: the whole list, one entry by section
 * and name, or an example file generated from the rows. Because the lookup and the generated text
 * read the same rows, a row added here reaches both with no other change in this unit. No settings
 * file is read or checked here; kinds and ranges are only carried for the callers. The table is
 * filled during static initialization and never changes afterwards, so calls need no lock, but a
 * static initializer of another unit must not rely on it.
 */
#include "common/Common.SettingsKeys.h"

#include "common/Common.IniEntries.h"
#include "platform/os/Os.Text.h"

namespace {

using K = TSettingsKey::TKind;

// Each row is filled by position: section, key, kind, least, greatest, default, help. Default and
// help are both plain strings, so swapping them still compiles. Text and Switch rows give INT_MIN
// and INT_MAX because they have no range; an Integer row with INT_MIN leaves the low end open, as
// LoginFailuresPerMinute does, where 0 or less means no limit. Rows of one section stay together,
// since ExampleSettingsText starts a heading whenever the section changes. A help text holds no
// line break: only its start gets a ';', so the rest would land in the file as an uncommented
// line.
const std::vector<TSettingsKey> KEYS = {
    {"Settings", "ConsoleLogLevel", K::Integer, 0, 5, "3",
     "log threshold of the window, or headless of standard output (1 progress, 2 errors, 3 calls, 5 detail)"},
    {"Settings", "FileLogLevel", K::Integer, 0, 5, "3", "log threshold of the log file"},
    {"Settings", "LogFileNum", K::Integer, 0, INT_MAX, "0", "this run's log number, advanced at every start"},
    {"Settings", "LogKeepFiles", K::Integer, 0, INT_MAX, "0",
     "how many runs' log files a start keeps in logs/, this run's included; 0: all"},
    {"Settings", "LogFormat", K::Text, INT_MIN, INT_MAX, "text",
     "the log file's lines: text, or json (one JSON object a line)"},
    {"Settings", "webClientVersion", K::Text, INT_MIN, INT_MAX, "",
     "the browser client version the services expect; read anew after an edit"},
    {"Settings", "EnforceClientVersion", K::Switch, INT_MIN, INT_MAX, "off",
     "on: the API server refuses tokens of another client version than webClientVersion"},
    {"Settings", "AccessLog", K::Text, INT_MIN, INT_MAX, "",
     "a file (relative: in logs/) of one line per request in the combined format; empty: none"},
    {"Database", "Server", K::Text, INT_MIN, INT_MAX, "localhost",
     "the database server, or servers host[:port] separated by commas, tried in order"},
    {"Database", "Port", K::Integer, 0, 65535, "0", "0: the standard port 3306"},
    {"Database", "Database", K::Text, INT_MIN, INT_MAX, "quorndb", "the database name"},
    {"Database", "Username", K::Text, INT_MIN, INT_MAX, "qmxuser", "the database account"},
    {"Database", "Password", K::Text, INT_MIN, INT_MAX, "", "its password"},
    {"Database", "PoolSize", K::Integer, 0, INT_MAX, "0",
     "0: a connection per call; N: up to N open connections kept and lent to the calls"},
    {"Database", "PoolWaitMs", K::Integer, 0, INT_MAX, "5000",
     "milliseconds a call waits for a pooled connection"},
    {"Database", "ConnectTimeout", K::Integer, INT_MIN, INT_MAX, "15", "seconds to connect to one server"},
    {"Database", "ReadTimeout", K::Integer, INT_MIN, INT_MAX, "30",
     "seconds a query may wait for the server"},
    {"Database", "WriteTimeout", K::Integer, INT_MIN, INT_MAX, "30", "seconds a query may wait to be sent"},
    {"Database", "Tls", K::Text, INT_MIN, INT_MAX, "off",
     "off, preferred, or required (the certificate verified)"},
    {"Database", "TlsCa", K::Text, INT_MIN, INT_MAX, "",
     "the PEM file of the server certificate's CA; empty: the system's"},
    {"Http", "IoThreads", K::Integer, 0, INT_MAX, "0",
     "I/O threads; 0: one per CPU the process may use (affinity mask, cgroup cpu.max)"},
    {"Http", "MaxConcurrentCalls", K::Integer, 0, INT_MAX, "256",
     "operations each REST server runs at once; past it 503 with Retry-After"},
    {"Http", "MaxConnectionsPerAddress", K::Integer, 0, INT_MAX, "512",
     "open connections one client address (IPv6: /64) may hold"},
    {"Http", "ListenAddress", K::Text, INT_MIN, INT_MAX, "",
     "the one address to listen on; empty: every interface"},
    {"Http", "StaticCacheControl", K::Text, INT_MIN, INT_MAX, "",
     "the Cache-Control of the web app's files; empty: none"},
    {"Http", "CorsAllowedOrigins", K::Text, INT_MIN, INT_MAX, "*",
     "*: every origin; or origins separated by commas"},
    {"Http", "CorsMaxAge", K::Integer, INT_MIN, INT_MAX, "0",
     "seconds a browser may keep a preflight's answer; 0: not sent"},
    {"Http", "MetricsEnabled", K::Switch, INT_MIN, INT_MAX, "on", "off: no metrics endpoint"},
    {"Http", "TlsCertificate", K::Text, INT_MIN, INT_MAX, "",
     "for an https url: the PEM certificate (leaf, then chain), relative to the state folder"},
    {"Http", "TlsKey", K::Text, INT_MIN, INT_MAX, "",
     "its PEM private key (RSA or ECDSA), relative to the state folder"},
    {"Http", "StrictTransportSecurity", K::Text, INT_MIN, INT_MAX, "",
     "the Strict-Transport-Security value of every answer over TLS; empty: none"},
    {"Http", "HttpRedirectPort", K::Integer, 0, 65535, "0",
     "a plain http port that answers 308 to the https url; 0: none"},
    {"Security", "LoginFailuresPerMinute", K::Integer, INT_MIN, INT_MAX, "10",
     "login attempts a minute for one account before 429; 0 or less: no limit"},
    {"Security", "LoginFailuresPerAddressPerMinute", K::Integer, INT_MIN, INT_MAX, "100",
     "the same for one client address"},
    {"Security", "TokenCallsPerMinute", K::Integer, INT_MIN, INT_MAX, "30",
     "Logout and Refresh calls a minute for one account before 429; 0 or less: no limit"},
    {"Security", "TokenCallsPerAddressPerMinute", K::Integer, INT_MIN, INT_MAX, "300",
     "the same for one client address"},
    {"Security", "RevocationsRequired", K::Switch, INT_MIN, INT_MAX, "off",
     "on: the API server answers 503 until the token revocations have been read from the database"},
    {"Security", "TrustedProxies", K::Text, INT_MIN, INT_MAX, "",
     "addresses or ranges of the proxies in front, whose X-Forwarded-For names the client"},
    {"Security", "RefreshTokens", K::Switch, INT_MIN, INT_MAX, "off",
     "on: Login also sets a refresh-token cookie that AuthService/Refresh exchanges"},
    {"Security", "Sessions", K::Switch, INT_MIN, INT_MAX, "off",
     "on: every Login opens a session (user_sessions) whose end takes back all its tokens"},
    {"Security", "SessionMaxDays", K::Integer, INT_MIN, MAX_SESSION_MAX_DAYS, "30",
     "days a session refreshes from its Login; 0 or less: 30"},
    {"Security", "SessionIdleMinutes", K::Integer, 0, INT_MAX, "0",
     "minutes without use after which a session no longer refreshes; 0: no idle limit"},
    {"Security", "SessionsPerUser", K::Integer, INT_MIN, MAX_SESSIONS_PER_USER, "100",
     "rows of sessions one user keeps at most, the oldest going first; 0 or less: 100"},
    {"Security", "RefreshReuseGraceSeconds", K::Integer, 0, MAX_REFRESH_REUSE_GRACE_SECONDS, "10",
     "with Sessions on: seconds in which a refresh token used again gets the same answer"},
    {"Security", "AccessTokenMinutes", K::Integer, INT_MIN, MAX_ACCESS_TOKEN_MINUTES, "1440",
     "the lifetime of a token in minutes; 0 or less: 1440; at most a year"},
    {"Security", "PasswordHashMemoryMiB", K::Integer, 0, INT_MAX, "0",
     "MiB the Argon2id computations of logins may hold at once, 19 each; 0: a quarter of the usable "
     "memory, at most 1024"},
    {"Security", "PasswordHashQueueMs", K::Integer, INT_MIN, INT_MAX, "2000",
     "milliseconds a login waits for an Argon2id slot before it is answered 503; less than 0: 2000"},
    {"Security", "TokenAlgorithm", K::Text, INT_MIN, INT_MAX, "HS256",
     "how tokens are signed: HS256 (jwtTokenSecret), EdDSA or ES256 (a key of TokenKeyFolder)"},
    {"Security", "TokenKeyFolder", K::Text, INT_MIN, INT_MAX, "keys",
     "the folder of the private signing keys, relative to the state folder"},
    {"Security", "KeyPublishAheadMinutes", K::Integer, 0, INT_MAX, "15",
     "how long a rotated-in key is published before it signs"},
    {"Security", "TokenIssuer", K::Text, INT_MIN, INT_MAX, "",
     "the iss of new tokens, then required; empty: none"},
    {"Security", "TokenAudience", K::Text, INT_MIN, INT_MAX, "",
     "the aud of new tokens, then required; empty: none"},
};

} // namespace

const std::vector<TSettingsKey>& SettingsKeys() {
    return KEYS;
}

// Walks the table in order and compares both names, so a key name alone is not enough: "Port" is
// found under "Database" but not under "Http". The result points into the table, which outlives
// the call, and the caller does not free it.
const TSettingsKey* FindSettingsKey(const std::string& section, const std::string& keyName) {
    // Taken by reference, since the address of the entry is returned: a copy made by the loop
    // would leave the caller with a dangling pointer.
    for (const auto& key : KEYS)
        if (SameText(key.Section, section) && SameText(key.Key, keyName)) return &key;
    // Also the result for a known key under the wrong section, so callers test for null before
    // using it.
    return nullptr;
}

// Builds the file in one pass: an introduction, then for each entry a heading where the section
// changes, its help line and its commented-out assignment. The first entry thus gives a blank
// line, "[Settings]", its help after "; " and ";ConsoleLogLevel=3".
std::string ExampleSettingsText() {
    std::string text = "; The settings of brenmoorDataServer (man brenmoorDataServer). Every key is shown\n"
                       "; commented out with its default: remove the ';' before a key to set it.\n"
                       "; Section and key names ignore case; the first of a repeated key counts.\n"
                       "; --check-config reports unknown, repeated and malformed lines.\n";
    // The section last headed. It starts empty, which no entry's section is, so the first entry
    // gets its heading too.
    std::string section;
    for (const auto& key : KEYS) {
        // Compares the text, not the pointers, as one side is a std::string: equal names in
        // separate literals count as the same section.
        if (section != key.Section) {
            section = key.Section;
            // The heading is not commented out, so a key uncommented below it already lies in its
            // section.
            text += "\n[" + section + "]\n";
        }
        // The help has a space after its ';' and the assignment has none, so removing that one
        // character leaves a plain line such as "Port=0". An empty default gives ";Password=" with
        // nothing after the sign. The std::string around the help makes the whole chain string
        // concatenation, as two char pointers cannot be added.
        text += "; " + std::string(key.Help) + "\n;" + key.Key + "=" + key.Default + "\n";
    }
    return text;
}
