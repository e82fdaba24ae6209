#pragma once

#include "data/Data.Settings.h"
#include "platform/db/Db.Connection.h"
#include "platform/db/Db.Query.h"

// The authentication service's database module: one connection and the user lookup query.
// Created by a service object for one request and freed with it; never shared between threads.
// Creating it connects with the settings given (a failure is logged and absorbed, see
// ConnectDataModule); freeing it closes the query and the connection.
class TAuthDatabase {
public:
    explicit TAuthDatabase(const TDatabaseSettings& settings);
    ~TAuthDatabase();
    TAuthDatabase(const TAuthDatabase&) = delete;
    TAuthDatabase& operator=(const TAuthDatabase&) = delete;

    TDbConnection Connection;
    TMySQLProvider MySQLProvider1;
    // The user lookup; every use replaces its SQL text first.
    TDbQuery uqUser{&Connection};
    TDbField& uqUseruser_id;
    TDbField& uqUseruser_name;
    TDbField& uqUseruser_password;

private:
    void DataModuleCreate(const TDatabaseSettings& settings);
    void DataModuleDestroy();
};
