#pragma once

#include "platform/db/Db.Link.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The provider component: it names the client library, "MySQL", that connections use.
struct TMySQLProvider {
    static constexpr const char* ProviderName = "MySQL";
};

class TDbPool;

// One connection to a MySQL-protocol database server over MariaDB Connector/C.
// The settings are plain values applied at the next Connect; a connection is used by one thread at
// a time and never shared. Destroying it closes it (or, with a pool, gives its session back).
class TDbConnection {
public:
    // The MySQL default port, used when the port setting is 0.
    static constexpr int DEFAULT_PORT = DB_DEFAULT_PORT;

    TDbConnection() = default;
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;
    ~TDbConnection();

    // The provider stands for the client library; "MySQL" is the only one there is.
    std::string ProviderName = TMySQLProvider::ProviderName;
    // Never ask anyone for credentials: the settings are all there is.
    bool LoginPrompt = false;

    void SetDatabase(std::string value) { FSettings.Database = std::move(value); }
    // A server list (see ParseServerList); empty or "localhost" reaches this machine over TCP at
    // 127.0.0.1. With several servers a connection tries them in order, starting after the last one
    // that failed.
    void SetServer(std::string value) { FSettings.Server = std::move(value); }
    // 0 means DEFAULT_PORT.
    void SetPort(int value) { FSettings.Port = value; }
    void SetUsername(std::string value) { FSettings.Username = std::move(value); }
    void SetPassword(std::string value) { FSettings.Password = std::move(value); }
    // Seconds; 0 keeps the default.
    void SetConnectTimeout(unsigned seconds) {
        FSettings.ConnectTimeout = seconds ? seconds : TDbLinkSettings::CONNECT_TIMEOUT_SECONDS;
    }
    void SetReadTimeout(unsigned seconds) {
        FSettings.ReadTimeout = seconds ? seconds : TDbLinkSettings::READ_TIMEOUT_SECONDS;
    }
    void SetWriteTimeout(unsigned seconds) {
        FSettings.WriteTimeout = seconds ? seconds : TDbLinkSettings::WRITE_TIMEOUT_SECONDS;
    }
    void SetTls(TDbTls value) { FSettings.Tls = value; }
    // "off", "preferred" or "required" (any letter case); another text makes every Connect fail
    // with a message that names it.
    void SetTls(std::string_view text);
    // The CA certificates (PEM file) the server's certificate is verified against; empty: the system's.
    void SetTlsCa(std::string value) { FSettings.TlsCa = std::move(value); }
    // With a pool, Connect borrows a session from it and Disconnect gives it back; null: open and close.
    void SetPool(std::shared_ptr<TDbPool> pool) { FPool = std::move(pool); }

    const std::string& Database() const { return FSettings.Database; }
    const std::string& Server() const { return FSettings.Server; }
    int Port() const { return FSettings.Port; }
    const std::string& Username() const { return FSettings.Username; }
    // What the next session is opened with.
    const TDbLinkSettings& Settings() const { return FSettings; }

    // Takes every setting of another connection (not its pool, not its session).
    void CopySettings(const TDbConnection& from);

    // Connects with the current settings (utf8mb4, the timeouts, TLS), or borrows a session from
    // the pool; nothing happens when already connected. Raises EDatabaseError with the client
    // library's message (or the pool's) and leaves the connection closed.
    void Connect();
    // Closes the connection (or gives its session back to the pool); nothing happens when closed.
    void Disconnect();
    bool Connected() const { return FLink != nullptr; }
    // Whether Connect borrows from a pool (and Disconnect gives the session back to it).
    bool Pooled() const { return FPool != nullptr; }

    // The client library's handle for the query layer; null while closed.
    st_mysql* Handle() const { return FLink ? FLink->Handle : nullptr; }
    // The open session; null while closed.
    TDbLink* Link() const { return FLink.get(); }

    // Closes the broken session (it is never given back to a pool) and opens a fresh one in its
    // place; with a server list, the next connection starts after the server the broken one was on.
    // Raises EDatabaseError and leaves the connection closed when no server answers.
    void Reopen();

private:
    TDbLinkSettings FSettings;
    std::string FTlsError;
    std::shared_ptr<TDbPool> FPool;
    std::unique_ptr<TDbLink> FLink;
};
