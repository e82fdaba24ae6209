/*
 * Connects a database module while it is constructed; the static ExecSQL builds such a module for
 * each statement.
 */
#include "data/Api.Database.h"

#include "data/Data.Module.h"

TApiDatabase::TApiDatabase() {
    Connection.LoginPrompt = false;
    DataModuleCreate();
}

void TApiDatabase::DataModuleCreate() {
    ConnectDataModule(Connection, "TApiDatabase.DataModuleCreate");
}

void TApiDatabase::ExecSQL(const std::string& SQL) {
    TApiDatabase db;
    db.Query1.SetSQL(SQL);
    db.Query1.ExecSQL();
}
