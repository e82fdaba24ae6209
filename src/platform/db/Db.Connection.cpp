#include "platform/db/Db.Connection.h"

#include "platform/db/Db.Pool.h"
#include "platform/os/Os.Text.h"

#include <mysql.h>

#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <string>

namespace {

// The client library must be set up once before threads use it.
void EnsureLibraryInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (mysql_library_init(0, nullptr, nullptr) != 0)
            throw EDatabaseError("Unable to initialise the database client library");
    });
}

std::atomic<unsigned long long> connectFailures{0};
std::atomic<unsigned long long> statementRetries{0};

std::string_view Trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

unsigned CheckedPort(std::string_view text, int fallback) {
    int port = fallback;
    if (!text.empty()) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec != std::errc() || end != text.data() + text.size())
            throw EDatabaseError("Invalid database port " + std::string(text));
    }
    if (port < 0 || port > 65535) throw EDatabaseError("Invalid database port " + std::to_string(port));
    return port == 0 ? TDbConnection::DEFAULT_PORT : static_cast<unsigned>(port);
}

// Where the next connection to a server list starts: just after the entry that failed last. Never
// destroyed: worker threads may still connect while the process ends.
struct TRotation {
    std::mutex Mutex;
    std::map<std::string, size_t> Start;
};
TRotation& Rotation() {
    static auto* rotation = new TRotation;
    return *rotation;
}

size_t FirstToTry(const std::string& key) {
    auto& r = Rotation();
    std::lock_guard lock(r.Mutex);
    const auto it = r.Start.find(key);
    return it == r.Start.end() ? 0 : it->second;
}

void NoteFailed(const std::string& key, size_t index, size_t count) {
    auto& r = Rotation();
    std::lock_guard lock(r.Mutex);
    r.Start[key] = (index + 1) % count;
}

// A new handle with the options of the settings, TLS included.
MYSQL* NewHandle(unsigned connectTimeout, unsigned readTimeout, unsigned writeTimeout, TDbTls tls,
                 const std::string& tlsCa) {
    MYSQL* handle = mysql_init(nullptr);
    if (!handle) throw EDatabaseError("Out of memory while creating a database connection");
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(handle, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_optionsv(handle, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_optionsv(handle, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (tls != TDbTls::Off) {
        // Any TLS option makes the client ask for TLS; only enforcement with verification refuses a
        // server that does not offer it.
        mysql_ssl_set(handle, nullptr, nullptr, tlsCa.empty() ? nullptr : tlsCa.c_str(), nullptr, nullptr);
        if (tls == TDbTls::Required) {
            my_bool on = 1;
            mysql_optionsv(handle, MYSQL_OPT_SSL_ENFORCE, &on);
            mysql_optionsv(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
        }
    }
    return handle;
}

} // namespace

std::vector<TDbServer> ParseServerList(std::string_view list, int defaultPort) {
    std::vector<TDbServer> servers;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string_view entry =
            Trimmed(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        std::string_view host = entry, port;
        if (!entry.empty() && entry.front() == '[') {
            const size_t close = entry.find(']');
            if (close == std::string_view::npos) throw EDatabaseError("Invalid database server " + std::string(entry));
            host = entry.substr(1, close - 1);
            const std::string_view rest = entry.substr(close + 1);
            if (!rest.empty() && rest.front() != ':')
                throw EDatabaseError("Invalid database server " + std::string(entry));
            port = rest.empty() ? rest : rest.substr(1);
        } else if (const size_t colon = entry.find(':');
                   colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
            host = entry.substr(0, colon);
            port = entry.substr(colon + 1);
            if (port.empty()) throw EDatabaseError("Invalid database server " + std::string(entry));
        }
        host = Trimmed(host);
        servers.push_back({host.empty() || host == "localhost" ? "127.0.0.1" : std::string(host),
                           CheckedPort(Trimmed(port), defaultPort)});
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return servers;
}

unsigned long long DbConnectFailures() {
    return connectFailures.load(std::memory_order_relaxed);
}

unsigned long long DbStatementRetries() {
    return statementRetries.load(std::memory_order_relaxed);
}

TDbLink::~TDbLink() {
    CloseStatements();
    if (Handle) mysql_close(Handle);
}

void TDbLink::CloseStatements() {
    for (auto& [sql, stmt] : Statements)
        mysql_stmt_close(stmt);
    Statements.clear();
}

TDbConnection::~TDbConnection() {
    Disconnect();
}

void TDbConnection::CopySettings(const TDbConnection& from) {
    FDatabase = from.FDatabase;
    FServer = from.FServer;
    FPort = from.FPort;
    FUsername = from.FUsername;
    FPassword = from.FPassword;
    FConnectTimeout = from.FConnectTimeout;
    FReadTimeout = from.FReadTimeout;
    FWriteTimeout = from.FWriteTimeout;
    FTls = from.FTls;
    FTlsError = from.FTlsError;
    FTlsCa = from.FTlsCa;
}

std::string TDbConnection::SettingsKey() const {
    std::string key;
    for (const std::string& part :
         {FServer, std::to_string(FPort), FDatabase, FUsername, FPassword, std::to_string(FConnectTimeout),
          std::to_string(FReadTimeout), std::to_string(FWriteTimeout), std::to_string(static_cast<int>(FTls)),
          FTlsCa})
        key.append(std::to_string(part.size())).append(":").append(part);
    return key;
}

std::unique_ptr<TDbLink> TDbConnection::OpenLink() const {
    const auto servers = ParseServerList(FServer, FPort);
    EnsureLibraryInitialised();
    const std::string rotationKey = FServer + "|" + std::to_string(FPort); // as in Reopen
    const size_t first = servers.size() > 1 ? FirstToTry(rotationKey) % servers.size() : 0;
    std::string messages;
    for (size_t n = 0; n < servers.size(); ++n) {
        const size_t index = (first + n) % servers.size();
        MYSQL* handle = NewHandle(FConnectTimeout, FReadTimeout, FWriteTimeout, FTls, FTlsCa);
        if (mysql_real_connect(handle, servers[index].Host.c_str(), FUsername.c_str(), FPassword.c_str(),
                               FDatabase.empty() ? nullptr : FDatabase.c_str(), servers[index].Port, nullptr,
                               0)) {
            auto link = std::make_unique<TDbLink>();
            link->Handle = handle;
            link->Opened = link->LastUsed = std::chrono::steady_clock::now();
            link->ServerIndex = index;
            return link;
        }
        connectFailures.fetch_add(1, std::memory_order_relaxed);
        if (servers.size() > 1) NoteFailed(rotationKey, index, servers.size());
        if (!messages.empty()) messages += "; ";
        messages += mysql_error(handle);
        mysql_close(handle);
    }
    throw EDatabaseError(std::move(messages));
}

void TDbConnection::SetTls(std::string_view text) {
    FTlsError.clear();
    const std::string_view value = Trimmed(text);
    if (SameText(value, "off"))
        FTls = TDbTls::Off;
    else if (SameText(value, "preferred"))
        FTls = TDbTls::Preferred;
    else if (SameText(value, "required"))
        FTls = TDbTls::Required;
    else
        FTlsError = "Invalid database TLS setting \"" + std::string(text) + "\" (off, preferred or required)";
}

void TDbConnection::Connect() {
    if (FLink) return;
    if (!FTlsError.empty()) throw EDatabaseError(FTlsError);
    FLink = FPool ? FPool->Borrow(*this) : OpenLink();
}

void TDbConnection::Reopen() {
    statementRetries.fetch_add(1, std::memory_order_relaxed);
    if (FLink) {
        const size_t count = ParseServerList(FServer, FPort).size();
        if (count > 1) NoteFailed(FServer + "|" + std::to_string(FPort), FLink->ServerIndex, count);
    }
    if (FPool) {
        FLink = FPool->Replace(std::move(FLink), *this);
        return;
    }
    FLink.reset();
    FLink = OpenLink();
}

void TDbConnection::Disconnect() {
    if (!FLink) return;
    if (FPool)
        FPool->GiveBack(std::move(FLink));
    else
        FLink.reset();
}
