#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "common/Common.Ini.h"
#include "data/Data.Settings.h"
#include "support/TestDatabase.h"
#include "support/TestSnapshot.h"

// Writes the settings file beside the running executable so that it reaches the test database (or
// the given port or database instead), with the extra text appended, and loads it into TestIniEntries.
inline void UseTestSettings(const std::string& extra = "", int port = 0, const std::string& database = "") {
    WriteTestSettings(GetIniFileName(), extra, port, database);
    LoadTestIniEntries();
}

// The database settings of the loaded snapshot, as the start-up hands them to what connects.
inline TDatabaseSettings TestDatabaseSettings() {
    return DatabaseSettingsOf(*TestIniEntries);
}

// The database's own number for the session of a connection.
inline std::string SessionId(TDbConnection& connection) {
    return AdminQuery(connection, "SELECT CONNECTION_ID()");
}

// True when the database still has a session with that number; waits up to two seconds for a
// closed session to go away.
inline bool SessionAlive(TDbConnection& monitor, const std::string& id) {
    for (int i = 0; i < 200; ++i) {
        if (AdminQuery(monitor, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id) ==
            "0")
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
