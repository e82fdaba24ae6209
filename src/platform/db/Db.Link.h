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
    explicit EDatabaseError(std::string message, unsigned serverError = 0)
        : Exception(std::move(message), "EDatabaseError"), FServerError(serverError) {}
    // The server's error number of a failed statement (such as ER_LOCK_DEADLOCK, 1213); 0 for a
    // failure of the client library or of the query layer.
    unsigned ServerError() const { return FServerError; }

private:
    unsigned FServerError;
};

// Whether a session speaks TLS to the server: never, when the server offers it, or always (with
// the server's certificate verified; a server without TLS is refused).
enum class TDbTls { Off, Preferred, Required };

// One entry of a server list.
struct TDbServer {
    std::string Host;
    unsigned Port = 0;
    bool operator==(const TDbServer&) const = default;
};

// The MySQL default port, used when the port setting is 0.
inline constexpr int DB_DEFAULT_PORT = 3306;

// The servers named by a server setting: entries separated by commas, each "host", "host:port" or
// "[ipv6]:port"; a port given there wins over defaultPort (0 means the MySQL default port). An empty
// entry or "localhost" is this machine over TCP, 127.0.0.1. Raises EDatabaseError for a bad port.
std::vector<TDbServer> ParseServerList(std::string_view list, int defaultPort);

// How many connection attempts to a server have failed in this process (one per server tried).
unsigned long long DbConnectFailures();

// Everything a new session is opened with.
struct TDbLinkSettings {
    // How long a connection attempt may take before it gives up, unless set otherwise.
    static constexpr unsigned CONNECT_TIMEOUT_SECONDS = 15;
    // How long a read or a write on an open session may wait, unless set otherwise.
    static constexpr unsigned READ_TIMEOUT_SECONDS = 30;
    static constexpr unsigned WRITE_TIMEOUT_SECONDS = 30;

    std::string Database;
    // A server list (see ParseServerList).
    std::string Server;
    int Port = 0;
    std::string Username;
    std::string Password;
    unsigned ConnectTimeout = CONNECT_TIMEOUT_SECONDS;
    unsigned ReadTimeout = READ_TIMEOUT_SECONDS;
    unsigned WriteTimeout = WRITE_TIMEOUT_SECONDS;
    TDbTls Tls = TDbTls::Off;
    // The CA certificates (PEM file) the server's certificate is verified against; empty: the system's.
    std::string TlsCa;

    // Every setting as one text (the password included: it stays in memory, a pool's key).
    std::string Key() const;
};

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

    // Opens a new session (utf8mb4, the timeouts, TLS), trying the servers of the list in order from
    // the one after the last that failed. Raises EDatabaseError with the client library's messages
    // (one per server tried) when none answers.
    static std::unique_ptr<TDbLink> Open(const TDbLinkSettings& settings);
    // Notes that the session on this link broke, so that the next Open of the same server list
    // starts after its server.
    static void NoteBroken(const TDbLinkSettings& settings, const TDbLink& link);
};
