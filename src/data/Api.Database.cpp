/*
 * Opens the connection while the module is being constructed, and runs a one-off statement on a
 * module that exists only for that call.
 */
#include "data/Api.Database.h"

#include "data/Data.Module.h"

TApiDatabase::TApiDatabase(const TDatabaseSettings& settings) {
    Connection.LoginPrompt = false;
    DataModuleCreate(settings);
}

void TApiDatabase::DataModuleCreate(const TDatabaseSettings& settings) {
    ConnectDataModule(Connection, "TApiDatabase.DataModuleCreate", settings);
}

void TApiDatabase::ExecSQL(const TDatabaseSettings& settings, const std::string& sql) {
    TApiDatabase db(settings);
    db.Query1.SetSQL(sql);
    db.Query1.ExecSQL();
}
