#pragma once

#include "data/Data.Settings.h"
#include "platform/db/Db.Connection.h"

#include <string>

// The database settings applied to a connection: database, server list, port, user name, password,
// timeouts and TLS; no pool.
void ApplyDatabaseSettings(TDbConnection& connection, const TDatabaseSettings& settings);

// What both database modules do when they are created: log the module's name at level 5, apply the
// database settings the module was given to the connection (database, server, port, user name,
// password, then timeouts and TLS) and connect, or, with a pool size above 0, borrow from the
// process's pool for these settings (the module's end gives the connection back). A failure is
// logged at level 2 as "--<name> -Error connecting to database: " and the client library's message,
// and absorbed: the connection stays closed and the next query retries. On a thread that must not
// wait (a TNoWaitScope is open) the module does not connect: the failure line is logged from what is
// known of the database (Data.Reachability.h) and the connection stays closed.
void ConnectDataModule(TDbConnection& connection, const std::string& moduleMethod,
                       const TDatabaseSettings& settings);
