/*
 * Copies the [Database] section of a settings snapshot into a plain TDatabaseSettings value, so
 * that the code that connects needs no access to the snapshot; values pass through unchecked, and
 * a new setting must be copied here too.
 */
#include "data/Data.Settings.h"

#include "common/Common.IniEntries.h"

TDatabaseSettings DatabaseSettingsOf(const TIniEntries& settings) {
    TDatabaseSettings database;
    database.Server = settings.dbServer();
    database.Port = settings.dbPort();
    database.Database = settings.dbDatabase();
    database.Username = settings.dbUsername();
    database.Password = settings.dbPassword();
    database.ConnectTimeout = settings.dbConnectTimeout();
    database.ReadTimeout = settings.dbReadTimeout();
    database.WriteTimeout = settings.dbWriteTimeout();
    database.Tls = settings.dbTls();
    database.TlsCa = settings.dbTlsCa();
    database.PoolSize = settings.dbPoolSize();
    database.PoolWaitMs = settings.dbPoolWaitMs();
    return database;
}
