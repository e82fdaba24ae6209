#pragma once

#include <string>

class TIniEntries;

// The [Database] settings a connection is made with, handed as a value to what connects: the
// database modules (through the service that makes them), the token revocations' poller and the
// start-up checks. Taken from the settings snapshot at every start.
struct TDatabaseSettings {
    std::string Server; // one host, or a comma-separated list tried in turn
    int Port = 0;
    std::string Database;
    std::string Username;
    std::string Password;
    // Seconds; 0 or less: the connection's defaults.
    int ConnectTimeout = 0;
    int ReadTimeout = 0;
    int WriteTimeout = 0;
    // "off", "preferred" or "required", as written in the file, and the CA file (a relative path
    // is found under the state folder when there is one).
    std::string Tls;
    std::string TlsCa;
    // Open connections kept per set of connection settings; 0 or less: a connection per module.
    int PoolSize = 0;
    // How long a module waits for a free pooled connection, in milliseconds.
    int PoolWaitMs = 0;
};

// The [Database] settings of a snapshot.
TDatabaseSettings DatabaseSettingsOf(const TIniEntries& settings);
