#pragma once

#include <optional>
#include <string>

#include "data/Data.Settings.h"
#include "data/Data.TokenRevocations.h"
#include "platform/db/Db.Connection.h"
#include "platform/db/Db.Query.h"

// The user lookup of Login: at most one row of users by name; the name travels as :username.
inline constexpr const char* USER_LOOKUP =
    "SELECT user_id, user_name, user_password FROM users WHERE user_name = :username LIMIT 1";

// USER_LOOKUP joined with the user's row of user_states, if any (NULLs without one). Written
// without parentheses, so that it counts as a plain SELECT (LeavesSessionAlone, Db.SqlText) and a
// pooled session keeps its prepared statements afterwards.
inline constexpr const char* LOGIN_USER_LOOKUP =
    "SELECT users.user_id, user_name, user_password, disabled, tokens_valid_after FROM users "
    "LEFT JOIN user_states ON user_states.user_id = users.user_id WHERE user_name = :username LIMIT 1";

// What Login reads of a user: the row of users and its user_states (the defaults without one).
struct TLoginUser {
    long long Id = 0;
    std::string Name;
    std::string Password;
    TUserState State;
};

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
    // The user lookup with the user's state, for LookUpLoginUser.
    TDbQuery uqLoginUser{&Connection};

    // The user of that name and its state in one statement (one round trip), or nothing without
    // such a row. A database without user_states (not yet upgraded) is asked USER_LOOKUP on uqUser
    // instead, and the state is the defaults. With a pool, the session is given back afterwards (the
    // next query borrows one again). Raises EDatabaseError.
    std::optional<TLoginUser> LookUpLoginUser(const std::string& username);

private:
    void DataModuleCreate(const TDatabaseSettings& settings);
    void DataModuleDestroy();
};
