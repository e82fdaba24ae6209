#pragma once

#include "data/Data.Settings.h"
#include "platform/db/Db.Connection.h"
#include "platform/db/Db.Query.h"

#include <string>

// The API service's database module: one connection and two general queries bound to it.
// Created by a service object for one call and freed with it; never shared between threads.
// Creating it connects with the settings given (a failure is logged and absorbed); freeing it
// closes the connection.
class TApiDatabase {
public:
    explicit TApiDatabase(const TDatabaseSettings& settings);
    TApiDatabase(const TApiDatabase&) = delete;
    TApiDatabase& operator=(const TApiDatabase&) = delete;

    // Declared first so that it outlives the queries that use it.
    TDbConnection Connection;
    TDbQuery Query1{&Connection};
    TMySQLProvider MySQLProvider1;
    TDbQuery Query2{&Connection};

    // Runs SQL, which opens no result, on Query1 of a temporary module with its own connection; the
    // module is freed in every case and a failure propagates.
    static void ExecSQL(const TDatabaseSettings& settings, const std::string& sql);

private:
    void DataModuleCreate(const TDatabaseSettings& settings);
};
