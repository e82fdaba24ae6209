/*
 * Opens sessions through MariaDB Connector/C and decides which server of a list is tried first.
 * TDbLink::Open parses the list, sets up the library and goes round the servers once, with a new
 * handle for each attempt. Failed attempts, and broken sessions reported through NoteBroken, move
 * a start index that the whole process shares under a mutex. TDbLinkSettings::Key flattens the
 * settings into one text for comparing them.
 */
#include "platform/db/Db.Link.h"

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
    // When the set-up throws, call_once leaves the flag unset, so the next Open tries it again.
    std::call_once(once, [] {
        if (mysql_library_init(0, nullptr, nullptr) != 0)
            throw EDatabaseError("Unable to initialise the database client library");
    });
}

std::atomic<unsigned long long> gConnectFailures{0};

unsigned CheckedPort(std::string_view text, int fallback) {
    int port = fallback;
    if (!text.empty()) {
        // The number must fill the whole text: "33x" yields 33 but stops before the end and is
        // refused.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec != std::errc() || end != text.data() + text.size())
            throw EDatabaseError("Invalid database port " + std::string(text));
    }
    // The range check covers the fallback too, so a bad port setting also fails here; 0 from
    // either source becomes 3306.
    if (port < 0 || port > 65535) throw EDatabaseError("Invalid database port " + std::to_string(port));
    return port == 0 ? DB_DEFAULT_PORT : static_cast<unsigned>(port);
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

// Only the server list and port count, so connections that differ in user or database share what
// was learnt from a failure.
std::string RotationKey(const TDbLinkSettings& s) {
    return s.Server + "|" + std::to_string(s.Port);
}

size_t FirstToTry(const std::string& key) {
    auto& r = Rotation();
    // Held for the look-up only, not during a connection attempt, so a server that hangs does not
    // block other threads here.
    std::lock_guard lock(r.Mutex);
    const auto it = r.Start.find(key);
    return it == r.Start.end() ? 0 : it->second;
}

void NoteFailed(const std::string& key, size_t index, size_t count) {
    auto& r = Rotation();
    std::lock_guard lock(r.Mutex);
    // With 3 servers, a failure at index 2 stores (2 + 1) % 3 = 0, the front of the list again.
    r.Start[key] = (index + 1) % count;
}

// A new handle with the options of the settings, TLS included.
MYSQL* NewHandle(const TDbLinkSettings& s) {
    MYSQL* handle = mysql_init(nullptr);
    if (!handle) throw EDatabaseError("Out of memory while creating a database connection");
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    unsigned connectTimeout = s.ConnectTimeout, readTimeout = s.ReadTimeout, writeTimeout = s.WriteTimeout;
    mysql_optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(handle, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_optionsv(handle, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_optionsv(handle, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (s.Tls != TDbTls::Off) {
        // Any TLS option makes the client ask for TLS; only enforcement with verification refuses a
        // server that does not offer it.
        mysql_ssl_set(handle, nullptr, nullptr, s.TlsCa.empty() ? nullptr : s.TlsCa.c_str(), nullptr,
                      nullptr);
        if (s.Tls == TDbTls::Required) {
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
    ForEachListEntry(list, [&](std::string_view entry) {
        std::string_view host = entry, port;
        if (!entry.empty() && entry.front() == '[') {
            const size_t close = entry.find(']');
            if (close == std::string_view::npos)
                throw EDatabaseError("Invalid database server " + std::string(entry));
            // The brackets set the address's own colons apart: "[::1]:3307" gives host "::1" and
            // port "3307".
            host = entry.substr(1, close - 1);
            const std::string_view rest = entry.substr(close + 1);
            if (!rest.empty() && rest.front() != ':')
                throw EDatabaseError("Invalid database server " + std::string(entry));
            port = rest.empty() ? rest : rest.substr(1);
        } else if (const size_t colon = entry.find(':');
                   colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
            // Reached with exactly one colon; an entry with more, such as "::1", stays whole as a
            // bare IPv6 address on the default port.
            host = entry.substr(0, colon);
            port = entry.substr(colon + 1);
            if (port.empty()) throw EDatabaseError("Invalid database server " + std::string(entry));
        }
        host = TrimBlanks(host);
        servers.push_back({host.empty() || host == "localhost" ? "127.0.0.1" : std::string(host),
                           CheckedPort(TrimBlanks(port), defaultPort)});
        return true;
    });
    return servers;
}

unsigned long long DbConnectFailures() {
    return gConnectFailures.load(std::memory_order_relaxed);
}

std::string TDbLinkSettings::Key() const {
    // Each part as its length, ":" and its text, appended in place (asked for on every call of a
    // module that only reports what is known of the database).
    std::string key;
    key.reserve(Server.size() + Database.size() + Username.size() + Password.size() + TlsCa.size() + 64);
    // The length prefix keeps neighbouring parts distinct: "ab" then "c" gives "2:ab1:c", while
    // "a" then "bc" gives "1:a2:bc".
    auto text = [&key](std::string_view part) {
        char length[24];
        key.append(length, std::to_chars(length, length + sizeof length, part.size()).ptr);
        key += ':';
        key.append(part);
    };
    auto number = [&text](long long value) {
        char digits[24];
        text(std::string_view(
            digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)));
    };
    text(Server);
    number(Port);
    text(Database);
    text(Username);
    text(Password);
    number(ConnectTimeout);
    number(ReadTimeout);
    number(WriteTimeout);
    number(static_cast<int>(Tls));
    text(TlsCa);
    return key;
}

TDbLink::~TDbLink() {
    // Comes before mysql_close, while the session can still tell the server to drop the
    // statements.
    CloseStatements();
    if (Handle) mysql_close(Handle);
}

void TDbLink::CloseStatements() {
    for (auto& [sql, stmt] : Statements)
        mysql_stmt_close(stmt);
    // Emptied so that a later call, the destructor's included, does not close the same statements
    // twice.
    Statements.clear();
}

std::unique_ptr<TDbLink> TDbLink::Open(const TDbLinkSettings& s) {
    const auto servers = ParseServerList(s.Server, s.Port);
    EnsureLibraryInitialised();
    const std::string rotationKey = RotationKey(s);
    // A single server has no rotation, so the shared map is left alone.
    const size_t first = servers.size() > 1 ? FirstToTry(rotationKey) % servers.size() : 0;
    std::string messages;
    for (size_t n = 0; n < servers.size(); ++n) {
        // With 3 servers and first = 2 the order is 2, 0, 1, each tried once.
        const size_t index = (first + n) % servers.size();
        MYSQL* handle = NewHandle(s);
        if (mysql_real_connect(handle, servers[index].Host.c_str(), s.Username.c_str(), s.Password.c_str(),
                               s.Database.empty() ? nullptr : s.Database.c_str(), servers[index].Port,
                               nullptr, 0)) {
            auto link = std::make_unique<TDbLink>();
            link->Handle = handle;
            link->Opened = link->LastUsed = std::chrono::steady_clock::now();
            link->ServerIndex = index;
            return link;
        }
        gConnectFailures.fetch_add(1, std::memory_order_relaxed);
        if (servers.size() > 1) NoteFailed(rotationKey, index, servers.size());
        if (!messages.empty()) messages += "; ";
        // The error text belongs to the handle, so it is copied before mysql_close frees it.
        messages += mysql_error(handle);
        mysql_close(handle);
    }
    // After a full round of failures the stored start is back where the round began, unless
    // another thread moved it: from 0, the last failure at index 2 of 3 stores 0.
    throw EDatabaseError(std::move(messages));
}

void TDbLink::NoteBroken(const TDbLinkSettings& s, const TDbLink& link) {
    // The list is parsed again only for its length, which NoteFailed needs to wrap the index.
    const size_t count = ParseServerList(s.Server, s.Port).size();
    if (count > 1) NoteFailed(RotationKey(s), link.ServerIndex, count);
}
