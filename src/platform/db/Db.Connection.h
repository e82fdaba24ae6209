#pragma once

#include "platform/os/Os.Exception.h"

#include <string>

struct st_mysql;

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

// One connection to a MySQL-protocol database server over MariaDB Connector/C.
// The settings are plain values applied at the next Connect; a connection is used by one thread at
// a time and never shared. Destroying it closes it.
class TDbConnection {
public:
    // The MySQL default port, used when the port setting is 0.
    static constexpr int DEFAULT_PORT = 3306;
    // How long a connection attempt may take before it gives up.
    static constexpr unsigned CONNECT_TIMEOUT_SECONDS = 15;

    TDbConnection() = default;
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;
    ~TDbConnection();

    // The provider stands for the client library; "MySQL" is the only one there is.
    std::string ProviderName = TMySQLProvider::ProviderName;
    // Never ask anyone for credentials: the settings are all there is.
    bool LoginPrompt = false;

    void SetDatabase(std::string value) { FDatabase = std::move(value); }
    // Empty or "localhost" reaches this machine over TCP at 127.0.0.1.
    void SetServer(std::string value) { FServer = std::move(value); }
    // 0 means DEFAULT_PORT.
    void SetPort(int value) { FPort = value; }
    void SetUsername(std::string value) { FUsername = std::move(value); }
    void SetPassword(std::string value) { FPassword = std::move(value); }

    const std::string& Database() const { return FDatabase; }
    const std::string& Server() const { return FServer; }
    int Port() const { return FPort; }
    const std::string& Username() const { return FUsername; }

    // Connects with the current settings (utf8mb4, CONNECT_TIMEOUT_SECONDS); nothing happens when
    // already connected. Raises EDatabaseError with the client library's message and leaves the
    // connection closed.
    void Connect();
    // Closes the connection; nothing happens when it is closed.
    void Disconnect();
    bool Connected() const { return FHandle != nullptr; }

    // The client library's handle for the query layer; null while closed.
    st_mysql* Handle() const { return FHandle; }

private:
    std::string FDatabase;
    std::string FServer;
    int FPort = 0;
    std::string FUsername;
    std::string FPassword;
    st_mysql* FHandle = nullptr;
};
