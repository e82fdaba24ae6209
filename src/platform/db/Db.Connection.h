#pragma once

#include "platform/os/Os.Exception.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct st_mysql;
struct st_mysql_stmt;

// A failure reported by the database client library (connecting, preparing, executing, fetching)
// or by the query layer itself. The message is the client library's text; it never holds the password.
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(std::string message) : Exception(std::move(message), "EDatabaseError") {}
};

// The provider component: it names the client library, "MySQL", that connections use.
struct TMySQLProvider {
    static constexpr const char* ProviderName = "MySQL";
};

// Whether a connection speaks TLS to the server: never, when the server offers it, or always (with
// the server's certificate verified; a server without TLS is refused).
enum class TDbTls { Off, Preferred, Required };

// One entry of a server list.
struct TDbServer {
    std::string Host;
    unsigned Port = 0;
    bool operator==(const TDbServer&) const = default;
};

// The servers named by a server setting: entries separated by commas, each "host", "host:port" or
// "[ipv6]:port"; a port given there wins over defaultPort (0 means the MySQL default port). An empty
// entry or "localhost" is this machine over TCP, 127.0.0.1. Raises EDatabaseError for a bad port.
std::vector<TDbServer> ParseServerList(std::string_view list, int defaultPort);

// How many connection attempts to a server have failed in this process (one per server tried).
unsigned long long DbConnectFailures();

// How many statements were run a second time on a fresh session because the first one was lost.
unsigned long long DbStatementRetries();

// One open session with the server: the client library's handle and, when it belongs to a pool,
// the statements prepared on it, kept for reuse. Destroying it closes the statements and the session.
struct TDbLink {
    TDbLink() = default;
    TDbLink(const TDbLink&) = delete;
    TDbLink& operator=(const TDbLink&) = delete;
    ~TDbLink();

    st_mysql* Handle = nullptr;
    // Prepared statements by their SQL text; empty unless KeepStatements.
    std::vector<std::pair<std::string, st_mysql_stmt*>> Statements;
    bool KeepStatements = false;
    // A statement failed because the session broke (lost, timed out): the link must not be reused.
    bool Failed = false;
    // The client error that broke it (0 while it works).
    unsigned FailedWith = 0;
    // The session served an earlier call (a pool lent it again): it may have broken since.
    bool Reused = false;
    // Which entry of the server list it is connected to.
    size_t ServerIndex = 0;
    // Something ran that may have changed the session's state: reset it before the next borrower.
    bool Dirty = false;
    std::chrono::steady_clock::time_point Opened;
    std::chrono::steady_clock::time_point LastUsed;

    // Closes the kept statements (the server forgets them) and empties the list.
    void CloseStatements();
};

class TDbPool;

// One connection to a MySQL-protocol database server over MariaDB Connector/C.
// The settings are plain values applied at the next Connect; a connection is used by one thread at
// a time and never shared. Destroying it closes it (or, with a pool, gives its session back).
class TDbConnection {
public:
    // The MySQL default port, used when the port setting is 0.
    static constexpr int DEFAULT_PORT = 3306;
    // How long a connection attempt may take before it gives up, unless set otherwise.
    static constexpr unsigned CONNECT_TIMEOUT_SECONDS = 15;
    // How long a read or a write on an open connection may wait, unless set otherwise.
    static constexpr unsigned READ_TIMEOUT_SECONDS = 30;
    static constexpr unsigned WRITE_TIMEOUT_SECONDS = 30;

    TDbConnection() = default;
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;
    ~TDbConnection();

    // The provider stands for the client library; "MySQL" is the only one there is.
    std::string ProviderName = TMySQLProvider::ProviderName;
    // Never ask anyone for credentials: the settings are all there is.
    bool LoginPrompt = false;

    void SetDatabase(std::string value) { FDatabase = std::move(value); }
    // A server list (see ParseServerList); empty or "localhost" reaches this machine over TCP at
    // 127.0.0.1. With several servers a connection tries them in order, starting after the last one
    // that failed.
    void SetServer(std::string value) { FServer = std::move(value); }
    // 0 means DEFAULT_PORT.
    void SetPort(int value) { FPort = value; }
    void SetUsername(std::string value) { FUsername = std::move(value); }
    void SetPassword(std::string value) { FPassword = std::move(value); }
    // Seconds; 0 keeps the default.
    void SetConnectTimeout(unsigned seconds) { FConnectTimeout = seconds ? seconds : CONNECT_TIMEOUT_SECONDS; }
    void SetReadTimeout(unsigned seconds) { FReadTimeout = seconds ? seconds : READ_TIMEOUT_SECONDS; }
    void SetWriteTimeout(unsigned seconds) { FWriteTimeout = seconds ? seconds : WRITE_TIMEOUT_SECONDS; }
    void SetTls(TDbTls value) { FTls = value; }
    // "off", "preferred" or "required" (any letter case); another text makes every Connect fail
    // with a message that names it.
    void SetTls(std::string_view text);
    // The CA certificates (PEM file) the server's certificate is verified against; empty: the system's.
    void SetTlsCa(std::string value) { FTlsCa = std::move(value); }
    // With a pool, Connect borrows a session from it and Disconnect gives it back; null: open and close.
    void SetPool(std::shared_ptr<TDbPool> pool) { FPool = std::move(pool); }

    const std::string& Database() const { return FDatabase; }
    const std::string& Server() const { return FServer; }
    int Port() const { return FPort; }
    const std::string& Username() const { return FUsername; }

    // Takes every setting of another connection (not its pool, not its session).
    void CopySettings(const TDbConnection& from);

    // Every setting that makes a session what it is, as one text (the password included: it stays in
    // memory, a pool's key).
    std::string SettingsKey() const;

    // Connects with the current settings (utf8mb4, the timeouts, TLS), or borrows a session from
    // the pool; nothing happens when already connected. Raises EDatabaseError with the client
    // library's message (or the pool's) and leaves the connection closed.
    void Connect();
    // Closes the connection (or gives its session back to the pool); nothing happens when closed.
    void Disconnect();
    bool Connected() const { return FLink != nullptr; }

    // The client library's handle for the query layer; null while closed.
    st_mysql* Handle() const { return FLink ? FLink->Handle : nullptr; }
    // The open session; null while closed.
    TDbLink* Link() const { return FLink.get(); }

    // Opens a new session with the current settings, trying the servers of the list in turn.
    std::unique_ptr<TDbLink> OpenLink() const;
    // Closes the broken session (it is never given back to a pool) and opens a fresh one in its
    // place; with a server list, the next connection starts after the server the broken one was on.
    // Raises EDatabaseError and leaves the connection closed when no server answers.
    void Reopen();

private:
    std::string FDatabase;
    std::string FServer;
    int FPort = 0;
    std::string FUsername;
    std::string FPassword;
    unsigned FConnectTimeout = CONNECT_TIMEOUT_SECONDS;
    unsigned FReadTimeout = READ_TIMEOUT_SECONDS;
    unsigned FWriteTimeout = WRITE_TIMEOUT_SECONDS;
    TDbTls FTls = TDbTls::Off;
    std::string FTlsError;
    std::string FTlsCa;
    std::shared_ptr<TDbPool> FPool;
    std::unique_ptr<TDbLink> FLink;
};
