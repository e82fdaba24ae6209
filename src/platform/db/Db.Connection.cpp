#include "platform/db/Db.Connection.h"

#include <mysql.h>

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

} // namespace

TDbConnection::~TDbConnection() {
    Disconnect();
}

void TDbConnection::Connect() {
    if (FHandle) return;
    if (FPort < 0 || FPort > 65535) throw EDatabaseError("Invalid database port " + std::to_string(FPort));
    EnsureLibraryInitialised();
    MYSQL* handle = mysql_init(nullptr);
    if (!handle) throw EDatabaseError("Out of memory while creating a database connection");

    unsigned timeout = CONNECT_TIMEOUT_SECONDS;
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(handle, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    const std::string host = (FServer.empty() || FServer == "localhost") ? "127.0.0.1" : FServer;
    const unsigned port = FPort == 0 ? DEFAULT_PORT : static_cast<unsigned>(FPort);
    if (!mysql_real_connect(handle, host.c_str(), FUsername.c_str(), FPassword.c_str(),
                            FDatabase.empty() ? nullptr : FDatabase.c_str(), port, nullptr, 0)) {
        std::string message = mysql_error(handle);
        mysql_close(handle);
        throw EDatabaseError(std::move(message));
    }
    FHandle = handle;
}

void TDbConnection::Disconnect() {
    if (!FHandle) return;
    mysql_close(FHandle);
    FHandle = nullptr;
}
